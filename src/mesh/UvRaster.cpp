#include "mesh/UvRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tsln {
namespace {

// Material of index positions that no sub-mesh claims: no texture set selects them.
constexpr uint32_t kUnclaimed = 0xFFFFFFFFu;

template <class T>
T* resetPlane(std::vector<T>* plane, size_t count, int byte)
{
    if (!plane)
        return nullptr;
    plane->resize(count);
    std::memset(plane->data(), byte, count * sizeof(T));
    return plane->data();
}

inline void interpolate(float* dst, const float* a0, const float* a1, const float* a2, float l0, float l1,
                        float l2, int components)
{
    for (int k = 0; k < components; ++k)
        dst[k] = l0 * a0[k] + l1 * a1[k] + l2 * a2[k];
}

inline void normalizeIfLong(float* v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 1e-20f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

} // namespace

void computeUvRaster(const Mesh& mesh, int resolution, int materialIndex, const UvRasterOutputs& outputs)
{
    if (resolution <= 0)
        return;
    const int n = resolution;
    const size_t texels = size_t(n) * size_t(n);

    uint8_t* coverage = resetPlane(outputs.coverageMask, texels, 0);
    uint8_t* conservative = resetPlane(outputs.conservativeMask, texels, 0);
    float* worldPos = resetPlane(outputs.worldPos, texels * 4, 0);
    float* worldNormal = resetPlane(outputs.worldNormal, texels * 4, 0);
    float* worldTangent = resetPlane(outputs.worldTangent, texels * 4, 0);
    float* vertexColor = resetPlane(outputs.vertexColor, texels * 4, 0);
    uint16_t* subMeshIds = resetPlane(outputs.subMeshIds, texels, 0xFF);

    const size_t indexCount = mesh.indices.size();
    const size_t triangleCount = indexCount / 3;
    if (triangleCount == 0)
        return;

    // A triangle belongs to the last sub-mesh whose index range holds its first index. The whole
    // 32-bit material index is compared, so sets beyond 255 never pick up each other's triangles.
    const bool selectMaterial = materialIndex >= 0;
    const uint32_t wanted = selectMaterial ? uint32_t(materialIndex) : 0u;
    std::vector<uint32_t> triangleMaterial;
    std::vector<uint16_t> triangleSubMesh;
    if (selectMaterial)
        triangleMaterial.assign(triangleCount, kUnclaimed);
    if (subMeshIds)
        triangleSubMesh.assign(triangleCount, kNoSubMesh);
    if (selectMaterial || subMeshIds) {
        for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
            const Mesh::SubMesh& sub = mesh.subMeshes[s];
            const uint64_t first = sub.firstIndex;
            const uint64_t end = std::min<uint64_t>(first + sub.indexCount, indexCount);
            if (first >= end)
                continue;
            const size_t tBegin = size_t((first + 2) / 3);
            const size_t tEnd = std::min(triangleCount, size_t((end + 2) / 3));
            for (size_t t = tBegin; t < tEnd; ++t) {
                if (selectMaterial)
                    triangleMaterial[t] = sub.materialIndex;
                if (subMeshIds)
                    triangleSubMesh[t] = uint16_t(s); // 16-bit plane: ordinals wrap past 65535
            }
        }
    }

    const bool wantsAttributes = worldPos || worldNormal || worldTangent || vertexColor;
    const Mesh::Vertex* vertices = mesh.vertices.data();
    const uint32_t* indices = mesh.indices.data();
    const double scale = double(n);
    const double last = double(n - 1);

    for (size_t t = 0; t < triangleCount; ++t) {
        if (selectMaterial && triangleMaterial[t] != wanted)
            continue;
        const Mesh::Vertex& v0 = vertices[indices[3 * t]];
        const Mesh::Vertex& v1 = vertices[indices[3 * t + 1]];
        const Mesh::Vertex& v2 = vertices[indices[3 * t + 2]];
        // Texel-space corners in double: a centre that lies exactly on a shared edge must test as
        // inside for both triangles, which single precision does not hold.
        const double x0 = double(v0.uv[0]) * scale, y0 = double(v0.uv[1]) * scale;
        const double x1 = double(v1.uv[0]) * scale, y1 = double(v1.uv[1]) * scale;
        const double x2 = double(v2.uv[0]) * scale, y2 = double(v2.uv[1]) * scale;
        if (!std::isfinite(x0 + y0 + x1 + y1 + x2 + y2))
            continue;
        const double area2 = (y0 - y2) * (x2 - x1) + (y1 - y2) * (x0 - x2);
        if (!(std::abs(area2) >= 1e-8))
            continue; // degenerate in UV: marks nothing, not even the rim

        // Edge functions scaled by the winding, so that inside means all three are >= 0 and
        // s_k / |area2| is the barycentric coordinate of corner k.
        const double sign = area2 > 0.0 ? 1.0 : -1.0;
        const double invArea = 1.0 / std::abs(area2);
        const double a0 = sign * (y1 - y2), b0 = sign * (x2 - x1);
        const double a1 = sign * (y2 - y0), b1 = sign * (x0 - x2);
        const double a2 = sign * (y0 - y1), b2 = sign * (x1 - x0);

        const double minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
        const double minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
        double c0, c1, r0, r1;
        double t0 = 0.0, t1 = 0.0, t2 = 0.0;
        if (conservative) {
            // The grown triangle reaches past its bounds near acute corners; one texel of margin
            // around the rounded bounds limits it.
            c0 = std::max(0.0, std::floor(minX) - 1.0);
            c1 = std::min(last, std::ceil(maxX) + 1.0);
            r0 = std::max(0.0, std::floor(minY) - 1.0);
            r1 = std::min(last, std::ceil(maxY) + 1.0);
            // Half a texel outside an edge line: barycentric >= -0.5 * edge length / |area2|.
            t0 = -0.5 * std::max(std::hypot(x1 - x2, y1 - y2), 1e-6);
            t1 = -0.5 * std::max(std::hypot(x2 - x0, y2 - y0), 1e-6);
            t2 = -0.5 * std::max(std::hypot(x0 - x1, y0 - y1), 1e-6);
        } else {
            // Only centres inside the bounds can be covered.
            c0 = std::max(0.0, std::ceil(minX - 0.5));
            c1 = std::min(last, std::floor(maxX - 0.5));
            r0 = std::max(0.0, std::ceil(minY - 0.5));
            r1 = std::min(last, std::floor(maxY - 0.5));
        }
        if (c0 > c1 || r0 > r1)
            continue;
        const int colBegin = int(c0), colEnd = int(c1), rowBegin = int(r0), rowEnd = int(r1);
        const uint16_t subMesh = subMeshIds ? triangleSubMesh[t] : kNoSubMesh;

        for (int r = rowBegin; r <= rowEnd; ++r) {
            const double py = double(r) + 0.5;
            const double row0 = b0 * (py - y2), row1 = b1 * (py - y2), row2 = b2 * (py - y1);
            const size_t rowBase = size_t(r) * size_t(n);
            for (int c = colBegin; c <= colEnd; ++c) {
                const double px = double(c) + 0.5;
                const double s0 = a0 * (px - x2) + row0;
                const double s1 = a1 * (px - x2) + row1;
                const double s2 = a2 * (px - x1) + row2;
                const size_t i = rowBase + size_t(c);
                if (s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0) {
                    if (coverage)
                        coverage[i] = 255;
                    if (conservative)
                        conservative[i] = 255;
                    if (subMeshIds)
                        subMeshIds[i] = subMesh;
                    if (!wantsAttributes)
                        continue;
                    const float l0 = float(s0 * invArea);
                    const float l1 = float(s1 * invArea);
                    const float l2 = 1.0f - l0 - l1;
                    if (worldPos) {
                        float* dst = worldPos + 4 * i;
                        interpolate(dst, v0.position, v1.position, v2.position, l0, l1, l2, 3);
                        dst[3] = 1.0f;
                    }
                    if (worldNormal) {
                        float* dst = worldNormal + 4 * i;
                        interpolate(dst, v0.normal, v1.normal, v2.normal, l0, l1, l2, 3);
                        normalizeIfLong(dst);
                        dst[3] = 1.0f;
                    }
                    if (worldTangent) {
                        float* dst = worldTangent + 4 * i;
                        interpolate(dst, v0.tangent, v1.tangent, v2.tangent, l0, l1, l2, 3);
                        normalizeIfLong(dst);
                        dst[3] = v0.tangent[3];
                    }
                    if (vertexColor)
                        interpolate(vertexColor + 4 * i, v0.color, v1.color, v2.color, l0, l1, l2, 4);
                } else if (conservative && s0 >= t0 && s1 >= t1 && s2 >= t2) {
                    conservative[i] = 255;
                }
            }
        }
    }
}

} // namespace tsln
