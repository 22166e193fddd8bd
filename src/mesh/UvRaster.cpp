#include "mesh/UvRaster.h"

#include "mesh/ParallelFor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsln {
namespace {

// Material of index positions that no sub-mesh claims: no texture set selects them.
constexpr uint32_t kUnclaimed = 0xFFFFFFFFu;

// Triangles are binned into square tiles of the grid and each tile is drawn into a small scratch
// copy that stays in cache, then written out once. Drawing straight into the full planes walks a
// new page of every plane on each texel row and is bound by address translation, not arithmetic.
constexpr int kTile = 128;
constexpr size_t kTileTexels = size_t(kTile) * kTile;

// Tiles drawn by one thread in a row before it takes the next chunk: a 1024 canvas (64 tiles)
// spreads over several threads, a 256 one stays on the calling thread.
constexpr size_t kTilesPerChunk = 8;

// Outputs at least this large are written with streaming stores, which skip reading the
// destination into the cache first; smaller ones are likely read again soon by the caller.
constexpr size_t kStreamingTexels = size_t(256) * 256;

// Rows of scan rectangles at least this wide are narrowed to the columns the triangle can reach
// before testing texels; narrower rows are cheaper to test whole.
constexpr int kSpanWidth = 8;

struct Rect
{
    int col0, col1, row0, row1; // inclusive
};

// A triangle in texel space, with edge functions scaled by the winding so that inside means all
// three are >= 0 and s_k / |area2| is the barycentric coordinate of corner k.
struct Setup
{
    double x0, y0, x1, y1, x2, y2;
    double a0, b0, a1, b1, a2, b2;
    double ia0, ia1, ia2; // 1 / a_k, or 0 where a_k is 0
    double invArea;
    double t0, t1, t2; // rim thresholds: half a texel outside each edge line; 0 without the rim
    Rect rect;
};

// Corners, scan rectangle and edge functions; false when the triangle marks nothing at all.
bool setupTriangle(const Mesh::Vertex& v0, const Mesh::Vertex& v1, const Mesh::Vertex& v2, int n, bool rim,
                   Setup& s)
{
    // Texel-space corners in double: a centre that lies exactly on a shared edge must test as
    // inside for both triangles, which single precision does not hold.
    const double scale = double(n);
    s.x0 = double(v0.uv[0]) * scale;
    s.y0 = double(v0.uv[1]) * scale;
    s.x1 = double(v1.uv[0]) * scale;
    s.y1 = double(v1.uv[1]) * scale;
    s.x2 = double(v2.uv[0]) * scale;
    s.y2 = double(v2.uv[1]) * scale;
    if (!std::isfinite(s.x0 + s.y0 + s.x1 + s.y1 + s.x2 + s.y2))
        return false;
    const double area2 = (s.y0 - s.y2) * (s.x2 - s.x1) + (s.y1 - s.y2) * (s.x0 - s.x2);
    if (!(std::abs(area2) >= 1e-8))
        return false; // degenerate in UV: marks nothing, not even the rim

    const double minX = std::min({s.x0, s.x1, s.x2}), maxX = std::max({s.x0, s.x1, s.x2});
    const double minY = std::min({s.y0, s.y1, s.y2}), maxY = std::max({s.y0, s.y1, s.y2});
    const double last = double(n - 1);
    double c0, c1, r0, r1;
    if (rim) {
        // The grown triangle reaches past its bounds near acute corners; one texel of margin
        // around the rounded bounds limits it.
        c0 = std::max(0.0, std::floor(minX) - 1.0);
        c1 = std::min(last, std::ceil(maxX) + 1.0);
        r0 = std::max(0.0, std::floor(minY) - 1.0);
        r1 = std::min(last, std::ceil(maxY) + 1.0);
    } else {
        // Only centres inside the bounds can be covered.
        c0 = std::max(0.0, std::ceil(minX - 0.5));
        c1 = std::min(last, std::floor(maxX - 0.5));
        r0 = std::max(0.0, std::ceil(minY - 0.5));
        r1 = std::min(last, std::floor(maxY - 0.5));
    }
    if (c0 > c1 || r0 > r1)
        return false;
    s.rect = {int(c0), int(c1), int(r0), int(r1)};

    const double sign = area2 > 0.0 ? 1.0 : -1.0;
    s.invArea = 1.0 / std::abs(area2);
    s.a0 = sign * (s.y1 - s.y2);
    s.b0 = sign * (s.x2 - s.x1);
    s.a1 = sign * (s.y2 - s.y0);
    s.b1 = sign * (s.x0 - s.x2);
    s.a2 = sign * (s.y0 - s.y1);
    s.b2 = sign * (s.x1 - s.x0);
    if (s.rect.col1 - s.rect.col0 >= kSpanWidth) { // only wide rows are narrowed
        s.ia0 = s.a0 != 0.0 ? 1.0 / s.a0 : 0.0;
        s.ia1 = s.a1 != 0.0 ? 1.0 / s.a1 : 0.0;
        s.ia2 = s.a2 != 0.0 ? 1.0 / s.a2 : 0.0;
    }
    // Barycentric >= -0.5 * edge length / |area2| is at most half a texel outside that edge. Without
    // the rim the thresholds are 0, so that the row spans below bound the covered texels.
    auto length = [](double dx, double dy) { return std::sqrt(dx * dx + dy * dy); };
    s.t0 = rim ? -0.5 * std::max(length(s.x1 - s.x2, s.y1 - s.y2), 1e-6) : 0.0;
    s.t1 = rim ? -0.5 * std::max(length(s.x2 - s.x0, s.y2 - s.y0), 1e-6) : 0.0;
    s.t2 = rim ? -0.5 * std::max(length(s.x0 - s.x1, s.y0 - s.y1), 1e-6) : 0.0;
    const double g0 = s.t0 * s.invArea, g1 = s.t1 * s.invArea, g2 = s.t2 * s.invArea;
    if (rim && std::max({-g0, -g1, -g2}) <= 1e3) {
        // The rim region is the triangle grown to its thresholds; its corners sit at barycentrics
        // (1 - g_j - g_k, g_j, g_k) and rotations. Scanning only the rows and columns around it
        // (with a little slack, every texel still tested exactly) skips most of the margin. Slivers,
        // whose grown corners lie far out and carry large rounding, keep the whole rectangle.
        const double w[3][3] = {{1.0 - g1 - g2, g1, g2}, {g0, 1.0 - g0 - g2, g2}, {g0, g1, 1.0 - g0 - g1}};
        double gx0 = 0.0, gx1 = 0.0, gy0 = 0.0, gy1 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double x = w[k][0] * s.x0 + w[k][1] * s.x1 + w[k][2] * s.x2;
            const double y = w[k][0] * s.y0 + w[k][1] * s.y1 + w[k][2] * s.y2;
            gx0 = k == 0 ? x : std::min(gx0, x);
            gx1 = k == 0 ? x : std::max(gx1, x);
            gy0 = k == 0 ? y : std::min(gy0, y);
            gy1 = k == 0 ? y : std::max(gy1, y);
        }
        constexpr double kSlack = 1e-6;
        s.rect.col0 = int(std::max(double(s.rect.col0), std::ceil(gx0 - 0.5 - kSlack)));
        s.rect.col1 = int(std::min(double(s.rect.col1), std::floor(gx1 - 0.5 + kSlack)));
        s.rect.row0 = int(std::max(double(s.rect.row0), std::ceil(gy0 - 0.5 - kSlack)));
        s.rect.row1 = int(std::min(double(s.rect.row1), std::floor(gy1 - 0.5 + kSlack)));
        if (s.rect.col0 > s.rect.col1 || s.rect.row0 > s.rect.row1)
            return false;
    }
    return true;
}

// One tile's worth of every requested plane, laid out kTile texels per row.
struct TileScratch
{
    std::vector<uint8_t> coverage, conservative;
    std::vector<float> pos, normal, tangent, color;
    std::vector<uint16_t> subMesh;

    explicit TileScratch(const UvRasterOutputs& o)
    {
        if (o.coverageMask)
            coverage.resize(kTileTexels);
        if (o.conservativeMask)
            conservative.resize(kTileTexels);
        if (o.worldPos || o.worldPosHalf)
            pos.resize(kTileTexels * 4);
        if (o.worldNormal || o.worldNormalHalf)
            normal.resize(kTileTexels * 4);
        if (o.worldTangent)
            tangent.resize(kTileTexels * 4);
        if (o.vertexColor)
            color.resize(kTileTexels * 4);
        if (o.subMeshIds)
            subMesh.resize(kTileTexels);
    }

    void clear()
    {
        std::fill(coverage.begin(), coverage.end(), uint8_t(0));
        std::fill(conservative.begin(), conservative.end(), uint8_t(0));
        for (std::vector<float>* plane : {&pos, &normal, &tangent, &color})
            std::fill(plane->begin(), plane->end(), 0.0f);
        std::fill(subMesh.begin(), subMesh.end(), kNoSubMesh);
    }
};

template <class T> T* dataOrNull(std::vector<T>& v)
{
    return v.empty() ? nullptr : v.data();
}

// Writes the interpolated attributes of one covered texel. Interpolation is l0 a0 + l1 a1 + l2 a2
// in single precision; normals and tangents are divided by their length when it exceeds 1e-20.
#if defined(__SSE2__)
class AttributeWriter
{
public:
    AttributeWriter(const Mesh::Vertex& v0, const Mesh::Vertex& v1, const Mesh::Vertex& v2)
        : tangentSign_(v0.tangent[3])
    {
        // Each load reads four floats of the 64-byte vertex; the fourth lane is replaced on output.
        const Mesh::Vertex* v[3] = {&v0, &v1, &v2};
        for (int k = 0; k < 3; ++k) {
            pos_[k] = _mm_loadu_ps(v[k]->position);
            normal_[k] = _mm_loadu_ps(v[k]->normal);
            tangent_[k] = _mm_loadu_ps(v[k]->tangent);
            color_[k] = _mm_loadu_ps(v[k]->color);
        }
    }

    void write(float l0, float l1, float l2, float* pos, float* normal, float* tangent, float* color) const
    {
        const __m128 w0 = _mm_set1_ps(l0), w1 = _mm_set1_ps(l1), w2 = _mm_set1_ps(l2);
        if (pos)
            _mm_storeu_ps(pos, withW(blend(w0, w1, w2, pos_), 1.0f));
        if (normal || tangent) {
            // Both lengths in one square root and one division.
            __m128 nrm = blend(w0, w1, w2, normal_), tan = blend(w0, w1, w2, tangent_);
            const __m128 sqN = _mm_mul_ps(nrm, nrm), sqT = _mm_mul_ps(tan, tan);
            const __m128 xy = _mm_unpacklo_ps(sqN, sqT); // xN xT yN yT
            const __m128 zw = _mm_unpackhi_ps(sqN, sqT); // zN zT wN wT
            const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(xy, _mm_movehl_ps(xy, xy)), zw));
            // Scale 1/len where len > 1e-20 and 1 elsewhere, selected without a branch so that
            // nothing waits on the square root.
            const __m128 longEnough = _mm_cmpgt_ps(len, _mm_set1_ps(1e-20f));
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 inv =
                _mm_or_ps(_mm_and_ps(longEnough, _mm_div_ps(one, len)), _mm_andnot_ps(longEnough, one));
            nrm = _mm_mul_ps(nrm, _mm_shuffle_ps(inv, inv, _MM_SHUFFLE(0, 0, 0, 0)));
            tan = _mm_mul_ps(tan, _mm_shuffle_ps(inv, inv, _MM_SHUFFLE(1, 1, 1, 1)));
            if (normal)
                _mm_storeu_ps(normal, withW(nrm, 1.0f));
            if (tangent)
                _mm_storeu_ps(tangent, withW(tan, tangentSign_));
        }
        if (color)
            _mm_storeu_ps(color, blend(w0, w1, w2, color_));
    }

private:
    static __m128 blend(__m128 w0, __m128 w1, __m128 w2, const __m128* a)
    {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, a[0]), _mm_mul_ps(w1, a[1])), _mm_mul_ps(w2, a[2]));
    }

    // (v.x, v.y, v.z, w)
    static __m128 withW(__m128 v, float w)
    {
        const __m128 zw = _mm_shuffle_ps(v, _mm_set_ss(w), _MM_SHUFFLE(0, 0, 2, 2));
        return _mm_shuffle_ps(v, zw, _MM_SHUFFLE(2, 0, 1, 0));
    }

    __m128 pos_[3], normal_[3], tangent_[3], color_[3];
    float tangentSign_;
};
#else
class AttributeWriter
{
public:
    AttributeWriter(const Mesh::Vertex& v0, const Mesh::Vertex& v1, const Mesh::Vertex& v2)
        : v_{&v0, &v1, &v2}
    {
    }

    void write(float l0, float l1, float l2, float* pos, float* normal, float* tangent, float* color) const
    {
        auto blend = [&](float* dst, size_t offset, int components) {
            for (int k = 0; k < components; ++k)
                dst[k] = l0 * at(0, offset)[k] + l1 * at(1, offset)[k] + l2 * at(2, offset)[k];
        };
        if (pos) {
            blend(pos, offsetof(Mesh::Vertex, position), 3);
            pos[3] = 1.0f;
        }
        if (normal) {
            blend(normal, offsetof(Mesh::Vertex, normal), 3);
            normalize(normal);
            normal[3] = 1.0f;
        }
        if (tangent) {
            blend(tangent, offsetof(Mesh::Vertex, tangent), 3);
            normalize(tangent);
            tangent[3] = v_[0]->tangent[3];
        }
        if (color)
            blend(color, offsetof(Mesh::Vertex, color), 4);
    }

private:
    const float* at(int corner, size_t offset) const
    {
        return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(v_[corner]) + offset);
    }

    static void normalize(float* v)
    {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 1e-20f) {
            const float inv = 1.0f / len;
            v[0] *= inv;
            v[1] *= inv;
            v[2] *= inv;
        }
    }

    const Mesh::Vertex* v_[3];
};
#endif

// The tiles a triangle's scan rectangle can touch: its UV bounds widened by two texels, which covers
// the rim's extra texel and any rounding. A superset is enough; drawing clips exactly.
struct TileRange
{
    int32_t col0, col1, row0, row1;
};

bool tileRangeOf(const Mesh::Vertex& v0, const Mesh::Vertex& v1, const Mesh::Vertex& v2, int n,
                 TileRange& out)
{
    const double scale = double(n);
    const double x0 = double(std::min({v0.uv[0], v1.uv[0], v2.uv[0]})) * scale - 2.0;
    const double x1 = double(std::max({v0.uv[0], v1.uv[0], v2.uv[0]})) * scale + 2.0;
    const double y0 = double(std::min({v0.uv[1], v1.uv[1], v2.uv[1]})) * scale - 2.0;
    const double y1 = double(std::max({v0.uv[1], v1.uv[1], v2.uv[1]})) * scale + 2.0;
    const double last = double(n - 1);
    if (!(x1 >= 0.0 && y1 >= 0.0 && x0 <= last && y0 <= last))
        return false; // outside the grid, or not a number
    out.col0 = int(std::max(x0, 0.0)) / kTile;
    out.col1 = int(std::min(x1, last)) / kTile;
    out.row0 = int(std::max(y0, 0.0)) / kTile;
    out.row1 = int(std::min(y1, last)) / kTile;
    return true;
}

// How many binned triangles ahead the corners are fetched (their indices twice as far).
constexpr size_t kPrefetchAhead = 4;

inline void prefetch(const void* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// ceil and floor of a value already clamped to a small range of texel columns.
inline int ceilSmall(double x)
{
    const int i = int(x);
    return double(i) < x ? i + 1 : i;
}

inline int floorSmall(double x)
{
    const int i = int(x);
    return double(i) > x ? i - 1 : i;
}

// Draws one triangle into the part of its scan rectangle that falls inside the tile.
void drawInTile(const Setup& s, const Mesh::Vertex& v0, const Mesh::Vertex& v1, const Mesh::Vertex& v2,
                uint16_t subMeshId, const Rect& tile, TileScratch& scratch)
{
    uint8_t* coverage = dataOrNull(scratch.coverage);
    uint8_t* conservative = dataOrNull(scratch.conservative);
    float* worldPos = dataOrNull(scratch.pos);
    float* worldNormal = dataOrNull(scratch.normal);
    float* worldTangent = dataOrNull(scratch.tangent);
    float* vertexColor = dataOrNull(scratch.color);
    uint16_t* subMeshIds = dataOrNull(scratch.subMesh);
    const bool wantsAttributes = worldPos || worldNormal || worldTangent || vertexColor;
    const AttributeWriter attributes(v0, v1, v2);

    const int rectBegin = std::max(s.rect.col0, tile.col0), rectEnd = std::min(s.rect.col1, tile.col1);
    const int rowBegin = std::max(s.rect.row0, tile.row0), rowEnd = std::min(s.rect.row1, tile.row1);
    for (int r = rowBegin; r <= rowEnd; ++r) {
        const double py = double(r) + 0.5;
        const double row0 = s.b0 * (py - s.y2), row1 = s.b1 * (py - s.y2), row2 = s.b2 * (py - s.y1);
        int colBegin = rectBegin, colEnd = rectEnd;
        if (rectEnd - rectBegin >= kSpanWidth) {
            // The columns whose centres can pass all three edge tests on this row, widened a little
            // so that rounding never drops a texel; every texel in the span is still tested exactly.
            double lo = double(rectBegin) - 1.0, hi = double(rectEnd) + 2.0;
            bool empty = false;
            auto limit = [&](double a, double inverseA, double rowTerm, double xRef, double threshold) {
                if (a > 0.0)
                    lo = std::max(lo, xRef + (threshold - rowTerm) * inverseA);
                else if (a < 0.0)
                    hi = std::min(hi, xRef + (threshold - rowTerm) * inverseA);
                else if (rowTerm < threshold)
                    empty = true;
            };
            limit(s.a0, s.ia0, row0, s.x2, s.t0);
            limit(s.a1, s.ia1, row1, s.x2, s.t1);
            limit(s.a2, s.ia2, row2, s.x1, s.t2);
            if (empty)
                continue;
            constexpr double kSlack = 1e-6;
            const double span0 =
                std::clamp(lo - 0.5 - kSlack, double(rectBegin) - 1.0, double(rectEnd) + 1.0);
            const double span1 =
                std::clamp(hi - 0.5 + kSlack, double(rectBegin) - 1.0, double(rectEnd) + 1.0);
            colBegin = std::max(rectBegin, ceilSmall(span0));
            colEnd = std::min(rectEnd, floorSmall(span1));
        }
        const size_t rowBase = size_t(r - tile.row0) * kTile - size_t(tile.col0);
        for (int c = colBegin; c <= colEnd; ++c) {
            const double px = double(c) + 0.5;
            const double s0 = s.a0 * (px - s.x2) + row0;
            const double s1 = s.a1 * (px - s.x2) + row1;
            const double s2 = s.a2 * (px - s.x1) + row2;
            const size_t i = rowBase + size_t(c);
            if (s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0) {
                if (coverage)
                    coverage[i] = 255;
                if (conservative)
                    conservative[i] = 255;
                if (subMeshIds)
                    subMeshIds[i] = subMeshId;
                if (!wantsAttributes)
                    continue;
                const float l0 = float(s0 * s.invArea);
                const float l1 = float(s1 * s.invArea);
                const float l2 = 1.0f - l0 - l1;
                attributes.write(l0, l1, l2, worldPos ? worldPos + 4 * i : nullptr,
                                 worldNormal ? worldNormal + 4 * i : nullptr,
                                 worldTangent ? worldTangent + 4 * i : nullptr,
                                 vertexColor ? vertexColor + 4 * i : nullptr);
            } else if (conservative && s0 >= s.t0 && s1 >= s.t1 && s2 >= s.t2) {
                conservative[i] = 255;
            }
        }
    }
}

// Copies `count` elements of a tile row into the output row.
template <class T> void writeRow(T* dst, const T* src, size_t count, bool streaming)
{
    const size_t bytes = count * sizeof(T);
#if defined(__SSE2__)
    if (streaming && (reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
        auto* d = reinterpret_cast<__m128i*>(dst);
        const auto* s = reinterpret_cast<const __m128i*>(src);
        const size_t blocks = bytes / 16;
        for (size_t b = 0; b < blocks; ++b)
            _mm_stream_si128(d + b, _mm_loadu_si128(s + b));
        std::memcpy(reinterpret_cast<uint8_t*>(dst) + blocks * 16,
                    reinterpret_cast<const uint8_t*>(src) + blocks * 16, bytes - blocks * 16);
        return;
    }
#endif
    (void)streaming;
    std::memcpy(dst, src, bytes);
}

template <class T>
void writeTile(std::vector<T>* out, const std::vector<T>& scratch, int components, const Rect& tile, int n,
               bool streaming)
{
    if (!out)
        return;
    const size_t width = size_t(tile.col1 - tile.col0 + 1) * size_t(components);
    for (int r = tile.row0; r <= tile.row1; ++r) {
        T* dst = out->data() + (size_t(r) * size_t(n) + size_t(tile.col0)) * size_t(components);
        const T* src = scratch.data() + size_t(r - tile.row0) * kTile * size_t(components);
        writeRow(dst, src, width, streaming);
    }
}

// Converts a tile's float rows into the half-float plane, row by row through qFloatToFloat16, so that
// the halves are those a conversion of the whole float plane gives.
void writeTileHalves(std::vector<qfloat16>* out, const std::vector<float>& scratch, const Rect& tile, int n)
{
    if (!out)
        return;
    const size_t width = size_t(tile.col1 - tile.col0 + 1) * 4;
    for (int r = tile.row0; r <= tile.row1; ++r) {
        qfloat16* dst = out->data() + (size_t(r) * size_t(n) + size_t(tile.col0)) * 4;
        const float* src = scratch.data() + size_t(r - tile.row0) * kTile * 4;
        qFloatToFloat16(dst, src, qsizetype(width));
    }
}

} // namespace

void computeUvRaster(const Mesh& mesh, int resolution, int materialIndex, const UvRasterOutputs& outputs)
{
    if (resolution <= 0)
        return;
    const int n = resolution;
    const size_t texels = size_t(n) * size_t(n);
    // Every texel is written below, tile by tile; resize only.
    for (std::vector<uint8_t>* mask : {outputs.coverageMask, outputs.conservativeMask})
        if (mask)
            mask->resize(texels);
    for (std::vector<float>* plane :
         {outputs.worldPos, outputs.worldNormal, outputs.worldTangent, outputs.vertexColor})
        if (plane)
            plane->resize(texels * 4);
    for (std::vector<qfloat16>* plane : {outputs.worldPosHalf, outputs.worldNormalHalf})
        if (plane)
            plane->resize(texels * 4);
    if (outputs.subMeshIds)
        outputs.subMeshIds->resize(texels);

    const size_t indexCount = mesh.indices.size();
    const size_t triangleCount = indexCount / 3;

    // A triangle belongs to the last sub-mesh whose index range holds its first index. The whole
    // 32-bit material index is compared, so sets beyond 255 never pick up each other's triangles.
    const bool selectMaterial = materialIndex >= 0;
    const uint32_t wanted = selectMaterial ? uint32_t(materialIndex) : 0u;
    std::vector<uint32_t> triangleMaterial;
    std::vector<uint16_t> triangleSubMesh;
    if (selectMaterial)
        triangleMaterial.assign(triangleCount, kUnclaimed);
    if (outputs.subMeshIds)
        triangleSubMesh.assign(triangleCount, kNoSubMesh);
    if (triangleCount > 0 && (selectMaterial || outputs.subMeshIds)) {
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
                if (outputs.subMeshIds)
                    triangleSubMesh[t] = uint16_t(s); // 16-bit plane: ordinals wrap past 65535
            }
        }
    }

    const bool rim = outputs.conservativeMask != nullptr;
    const Mesh::Vertex* vertices = mesh.vertices.data();
    const uint32_t* indices = mesh.indices.data();
    auto corners = [&](size_t t) {
        return std::array<const Mesh::Vertex*, 3>{&vertices[indices[3 * t]], &vertices[indices[3 * t + 1]],
                                                  &vertices[indices[3 * t + 2]]};
    };

    // Bin the selected triangles by the tiles their scan rectangles touch, keeping index order
    // inside each tile so that the last covering triangle still writes the attributes.
    const int tilesPerRow = n / kTile + (n % kTile != 0 ? 1 : 0);
    const size_t tileCount = size_t(tilesPerRow) * size_t(tilesPerRow);
    std::vector<std::vector<uint32_t>> bins(tileCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (selectMaterial && triangleMaterial[t] != wanted)
            continue;
        const auto v = corners(t);
        TileRange tiles;
        if (!tileRangeOf(*v[0], *v[1], *v[2], n, tiles))
            continue;
        for (int tr = tiles.row0; tr <= tiles.row1; ++tr)
            for (int tc = tiles.col0; tc <= tiles.col1; ++tc)
                bins[size_t(tr) * tilesPerRow + tc].push_back(uint32_t(t));
    }

    // Tiles are independent: each is drawn from its own bin into a scratch of its own thread, so
    // the planes are the same whatever thread draws which tile.
    const bool streaming = texels >= kStreamingTexels;
    parallelFor(tileCount, kTilesPerChunk, 0, [&](size_t firstTile, size_t endTile) {
        TileScratch scratch(outputs);
        Setup s{};
        for (size_t k = firstTile; k < endTile; ++k) {
            const int tr = int(k / size_t(tilesPerRow));
            const int tc = int(k % size_t(tilesPerRow));
            const Rect tile = {tc * kTile, std::min(n, (tc + 1) * kTile) - 1, tr * kTile,
                               std::min(n, (tr + 1) * kTile) - 1};
            scratch.clear();
            const std::vector<uint32_t>& binned = bins[k];
            const size_t end = binned.size();
            for (size_t b = 0; b < end; ++b) {
                // Binned triangles jump around the mesh: fetch ahead of use.
                if (b + 2 * kPrefetchAhead < end)
                    prefetch(&indices[3 * size_t(binned[b + 2 * kPrefetchAhead])]);
                if (b + kPrefetchAhead < end) {
                    const uint32_t* next = &indices[3 * size_t(binned[b + kPrefetchAhead])];
                    prefetch(&vertices[next[0]]);
                    prefetch(&vertices[next[1]]);
                    prefetch(&vertices[next[2]]);
                }
                const size_t t = binned[b];
                const auto v = corners(t);
                if (!setupTriangle(*v[0], *v[1], *v[2], n, rim, s))
                    continue;
                drawInTile(s, *v[0], *v[1], *v[2], outputs.subMeshIds ? triangleSubMesh[t] : kNoSubMesh, tile,
                           scratch);
            }
            writeTile(outputs.coverageMask, scratch.coverage, 1, tile, n, streaming);
            writeTile(outputs.conservativeMask, scratch.conservative, 1, tile, n, streaming);
            writeTile(outputs.worldPos, scratch.pos, 4, tile, n, streaming);
            writeTile(outputs.worldNormal, scratch.normal, 4, tile, n, streaming);
            writeTileHalves(outputs.worldPosHalf, scratch.pos, tile, n);
            writeTileHalves(outputs.worldNormalHalf, scratch.normal, tile, n);
            writeTile(outputs.worldTangent, scratch.tangent, 4, tile, n, streaming);
            writeTile(outputs.vertexColor, scratch.color, 4, tile, n, streaming);
            writeTile(outputs.subMeshIds, scratch.subMesh, 1, tile, n, streaming);
        }
#if defined(__SSE2__)
        // Streaming stores of this thread are ordered before the planes are read on another.
        if (streaming)
            _mm_sfence();
#endif
    });
}

} // namespace tsln
