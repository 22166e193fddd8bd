#include "mesh/MikkTSpace.h"

#include "mesh/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <system_error>
#include <vector>

namespace tsln::MikkTSpace {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Lengths and areas at or below this count as zero (as small as a float can be while still normal).
constexpr float kTiny = std::numeric_limits<float>::min();

struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// Unit vector, or the input unchanged when it is too short to normalise.
Vec3 normalizedOrSame(Vec3 a)
{
    const float len = length(a);
    return len > kTiny ? (1.0f / len) * a : a;
}

// Removes the component along the unit (or zero) normal n.
Vec3 projectOntoPlane(Vec3 v, Vec3 n) { return v - dot(n, v) * n; }

// A tangent for a corner whose UVs give no direction: the coordinate axis least aligned with the
// normal, made perpendicular to it. Depends on the normal alone, so equal corners agree.
Vec3 fallbackTangent(Vec3 n)
{
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (!(ax + ay + az > kTiny))
        return {1.0f, 0.0f, 0.0f};
    Vec3 axis{1.0f, 0.0f, 0.0f};
    if (ay < ax && ay <= az)
        axis = {0.0f, 1.0f, 0.0f};
    else if (az < ax && az < ay)
        axis = {0.0f, 0.0f, 1.0f};
    const Vec3 t = normalizedOrSame(projectOntoPlane(axis, n));
    return length(t) > 0.5f ? t : Vec3{1.0f, 0.0f, 0.0f};
}

// What the generator reads of one triangle corner. -0 is stored as +0 so that bitwise equality is
// value equality when welding.
struct Corner
{
    float position[3];
    float normal[3];
    float uv[2];
};
static_assert(sizeof(Corner) == 32);

struct Triangle
{
    int face = 0;
    uint8_t vert[3] = {0, 0, 0}; // corner numbers within the face
    Vec3 tangent;                // direction of increasing u, unit or zero
    bool orientPreserving = true;
    bool noUvDirection = false;   // zero UV area: joins its neighbours' handedness
    bool degenerate = false;      // two corners are the same welded vertex
    uint8_t alreadyWritten = 0;   // bit k: corner k was written by the other half of its quad
};

float clean(float v) { return v + 0.0f; } // turns -0 into +0

void readCorner(const Context* context, int face, int vert, Corner& c)
{
    const Interface& fn = *context->interface;
    fn.getPosition(context, c.position, face, vert);
    fn.getNormal(context, c.normal, face, vert);
    fn.getTexCoord(context, c.uv, face, vert);
    for (float& v : c.position)
        v = clean(v);
    for (float& v : c.normal)
        v = clean(v);
    for (float& v : c.uv)
        v = clean(v);
}

float distanceSquared(const float a[3], const float b[3])
{
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

uint64_t hashCorner(const Corner& c)
{
    uint32_t words[8];
    std::memcpy(words, &c, sizeof(words));
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (uint32_t w : words) {
        h ^= w;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

// Items per chunk of the parallel stages: small meshes stay on the calling thread.
constexpr size_t kGrain = 8192;

// Gives every corner the id of the first corner with bitwise the same position, normal and UV.
// Corners are split by the top bits of their hash into parts welded on their own: equal corners
// share a part, and each part is walked in corner order, so the ids do not depend on the threads.
std::vector<uint32_t> weldCorners(const std::vector<Corner>& corners, int threads)
{
    const size_t count = corners.size();
    std::vector<uint64_t> hashes(count);
    constexpr int kPartBits = 5;
    constexpr size_t kParts = size_t(1) << kPartBits;
    auto partOf = [](uint64_t h) { return size_t(h >> (64 - kPartBits)); };
    // Corners listed part by part, in corner order within each part: counted and placed per block
    // of corners, blocks in order.
    const size_t blocks = std::max<size_t>(1, std::min<size_t>(256, count / kGrain));
    std::vector<size_t> placed(blocks * kParts + 1, 0); // [block][part] counts, then start offsets
    auto blockRange = [&](size_t b) { return std::pair(count * b / blocks, count * (b + 1) / blocks); };
    parallelFor(blocks, 1, threads, [&](size_t firstBlock, size_t endBlock) {
        for (size_t b = firstBlock; b < endBlock; ++b) {
            const auto [begin, end] = blockRange(b);
            for (size_t c = begin; c < end; ++c) {
                hashes[c] = hashCorner(corners[c]);
                ++placed[b * kParts + partOf(hashes[c])];
            }
        }
    });
    std::vector<size_t> partStart(kParts + 1, 0);
    size_t running = 0;
    for (size_t part = 0; part < kParts; ++part) {
        partStart[part] = running;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t n = placed[b * kParts + part];
            placed[b * kParts + part] = running;
            running += n;
        }
    }
    partStart[kParts] = running;
    std::vector<uint32_t> byPart(count);
    parallelFor(blocks, 1, threads, [&](size_t firstBlock, size_t endBlock) {
        for (size_t b = firstBlock; b < endBlock; ++b) {
            const auto [begin, end] = blockRange(b);
            for (size_t c = begin; c < end; ++c)
                byPart[placed[b * kParts + partOf(hashes[c])]++] = uint32_t(c);
        }
    });

    std::vector<uint32_t> ids(count);
    parallelFor(kParts, count < kGrain ? kParts : 1, threads, [&](size_t firstPart, size_t endPart) {
        for (size_t part = firstPart; part < endPart; ++part) {
            const size_t members = partStart[part + 1] - partStart[part];
            size_t tableSize = 16;
            while (tableSize < members * 2)
                tableSize <<= 1;
            const size_t mask = tableSize - 1;
            std::vector<uint32_t> table(tableSize, kNone);
            for (size_t k = partStart[part]; k < partStart[part + 1]; ++k) {
                const uint32_t c = byPart[k];
                const uint64_t h = hashes[c];
                for (size_t slot = size_t(h) & mask;; slot = (slot + 1) & mask) {
                    const uint32_t other = table[slot];
                    if (other == kNone) {
                        table[slot] = c;
                        ids[c] = c;
                        break;
                    }
                    if (hashes[other] == h && std::memcmp(&corners[other], &corners[c], sizeof(Corner)) == 0) {
                        ids[c] = other;
                        break;
                    }
                }
            }
        }
    });
    return ids;
}

void setupTriangle(Triangle& tri, const Corner* c)
{
    const Vec3 p0{c[0].position[0], c[0].position[1], c[0].position[2]};
    const Vec3 p1{c[1].position[0], c[1].position[1], c[1].position[2]};
    const Vec3 p2{c[2].position[0], c[2].position[1], c[2].position[2]};
    const float s1 = c[1].uv[0] - c[0].uv[0], t1 = c[1].uv[1] - c[0].uv[1];
    const float s2 = c[2].uv[0] - c[0].uv[0], t2 = c[2].uv[1] - c[0].uv[1];
    const float signedArea = s1 * t2 - t1 * s2; // twice the UV area
    const Vec3 d1 = p1 - p0, d2 = p2 - p0;
    // dP/du scaled by the signed area; the sign of the area restores its direction.
    const Vec3 os = t2 * d1 - t1 * d2;
    tri.orientPreserving = signedArea > 0.0f;
    tri.noUvDirection = !(std::fabs(signedArea) > kTiny);
    const float len = length(os);
    if (!tri.noUvDirection && len > kTiny)
        tri.tangent = ((tri.orientPreserving ? 1.0f : -1.0f) / len) * os;
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t c)
{
    while (parent[c] != c) {
        parent[c] = parent[parent[c]];
        c = parent[c];
    }
    return c;
}

void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b)
{
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a == b)
        return;
    // The smaller corner number becomes the root, so groups do not depend on the order of unions.
    if (a < b)
        parent[b] = a;
    else
        parent[a] = b;
}

uint32_t nextCorner(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
uint32_t prevCorner(uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; }

// Corners of good triangles grouped by welded vertex (compressed rows), so that the triangles
// around one vertex can be walked across their shared edges.
struct Incidence
{
    std::vector<uint32_t> offsets; // per welded id (ids are corner numbers), into corners
    std::vector<uint32_t> corners;
};

Incidence buildIncidence(const std::vector<uint32_t>& ids, const std::vector<Triangle>& tris)
{
    Incidence inc;
    const size_t count = ids.size();
    inc.offsets.assign(count + 1, 0);
    for (size_t c = 0; c < count; ++c)
        if (!tris[c / 3].degenerate)
            ++inc.offsets[ids[c] + 1];
    std::partial_sum(inc.offsets.begin(), inc.offsets.end(), inc.offsets.begin());
    inc.corners.resize(inc.offsets.back());
    std::vector<uint32_t> fill(inc.offsets.begin(), inc.offsets.end() - 1);
    for (size_t c = 0; c < count; ++c)
        if (!tris[c / 3].degenerate)
            inc.corners[fill[ids[c]]++] = uint32_t(c);
    return inc;
}

// Calls f(c, c2) for every pair of corners at one welded vertex whose triangles share the edge
// leaving c (c -> next(c) in one triangle, the reverse in the other), for the welded vertices in
// [firstVertex, endVertex).
template <typename F>
void forEachEdgeNeighbour(const Incidence& inc, const std::vector<uint32_t>& ids, size_t firstVertex,
                          size_t endVertex, F&& f)
{
    std::vector<std::pair<uint32_t, uint32_t>> byPrev; // (welded id before the corner, corner)
    for (size_t v = firstVertex; v < endVertex; ++v) {
        const uint32_t* begin = inc.corners.data() + inc.offsets[v];
        const uint32_t* end = inc.corners.data() + inc.offsets[v + 1];
        const size_t n = size_t(end - begin);
        if (n < 2)
            continue;
        if (n <= 16) {
            for (const uint32_t* a = begin; a != end; ++a) {
                const uint32_t want = ids[nextCorner(*a)];
                for (const uint32_t* b = begin; b != end; ++b)
                    if (b != a && ids[prevCorner(*b)] == want)
                        f(*a, *b);
            }
            continue;
        }
        byPrev.clear();
        for (const uint32_t* a = begin; a != end; ++a)
            byPrev.emplace_back(ids[prevCorner(*a)], *a);
        std::sort(byPrev.begin(), byPrev.end());
        for (const uint32_t* a = begin; a != end; ++a) {
            const uint32_t want = ids[nextCorner(*a)];
            auto it = std::lower_bound(byPrev.begin(), byPrev.end(), std::pair<uint32_t, uint32_t>(want, 0));
            for (; it != byPrev.end() && it->first == want; ++it)
                if (it->second != *a)
                    f(*a, it->second);
        }
    }
}

template <typename F>
void forEachEdgeNeighbour(const Incidence& inc, const std::vector<uint32_t>& ids, F&& f)
{
    forEachEdgeNeighbour(inc, ids, 0, inc.offsets.size() - 1, f);
}

// Triangles whose UVs give no direction take the handedness of the first neighbour reached
// (breadth first from every triangle that has one, in triangle order).
void spreadOrientation(std::vector<Triangle>& tris, const Incidence& inc, const std::vector<uint32_t>& ids)
{
    bool any = false;
    for (const Triangle& t : tris)
        any = any || (t.noUvDirection && !t.degenerate);
    if (!any)
        return;
    // Edge neighbours per corner in compressed rows: the triangles across c -> next(c).
    std::vector<uint32_t> offsets(ids.size() + 1, 0);
    forEachEdgeNeighbour(inc, ids, [&](uint32_t a, uint32_t) { ++offsets[a + 1]; });
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    std::vector<uint32_t> neighbours(offsets.back());
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    forEachEdgeNeighbour(inc, ids, [&](uint32_t a, uint32_t b) { neighbours[fill[a]++] = b / 3; });
    std::vector<uint8_t> known(tris.size());
    std::vector<uint32_t> queue;
    for (size_t t = 0; t < tris.size(); ++t) {
        known[t] = !tris[t].noUvDirection && !tris[t].degenerate;
        if (known[t])
            queue.push_back(uint32_t(t));
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t t = queue[head];
        for (uint32_t c = t * 3; c < t * 3 + 3; ++c) {
            for (uint32_t k = offsets[c]; k < offsets[c + 1]; ++k) {
                const uint32_t other = neighbours[k];
                if (known[other] || tris[other].degenerate)
                    continue;
                known[other] = 1;
                tris[other].orientPreserving = tris[t].orientPreserving;
                queue.push_back(other);
            }
        }
    }
    // Islands without any UV direction: right-handed.
    for (size_t t = 0; t < tris.size(); ++t)
        if (!known[t])
            tris[t].orientPreserving = true;
}

Vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }

// Reads the corners of every face with 3 or 4 corners into triangles (a quad as two), in face order.
bool readTriangles(const Context* context, std::vector<Triangle>& tris, std::vector<Corner>& corners)
{
    const Interface& fn = *context->interface;
    const int faceCount = fn.getNumFaces(context);
    if (faceCount <= 0)
        return true;
    // Where each face's corners start.
    std::vector<size_t> faceStart(size_t(faceCount) + 1, 0);
    parallelFor(size_t(faceCount), kGrain, context->threads, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            const int n = fn.getNumVerticesOfFace(context, int(f));
            faceStart[f + 1] = n == 3 ? 3 : n == 4 ? 6 : 0;
        }
    });
    std::partial_sum(faceStart.begin(), faceStart.end(), faceStart.begin());
    if (faceStart.back() >= size_t(kNone))
        return false;
    corners.resize(faceStart.back());
    tris.resize(faceStart.back() / 3);

    parallelFor(size_t(faceCount), kGrain, context->threads, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            const size_t first = faceStart[f], span = faceStart[f + 1] - first;
            if (span == 0)
                continue; // not a triangle or quad
            const int n = span == 6 ? 4 : 3;
            Corner face[4];
            for (int v = 0; v < n; ++v)
                readCorner(context, int(f), v, face[v]);
            static constexpr uint8_t kTri[3][3] = {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}};
            static constexpr uint8_t kQuadAlt[2][3] = {{0, 1, 3}, {1, 2, 3}};
            int parts = 1;
            const uint8_t(*order)[3] = kTri;
            if (n == 4) {
                parts = 2;
                order = kTri + 1;
                // Split along the shorter diagonal in UV, as the method does; on a tie, the shorter
                // one in space, and 0-2 when both tie.
                const float u02[3] = {face[0].uv[0] - face[2].uv[0], face[0].uv[1] - face[2].uv[1], 0.0f};
                const float u13[3] = {face[1].uv[0] - face[3].uv[0], face[1].uv[1] - face[3].uv[1], 0.0f};
                const float uv02 = dot(vec(u02), vec(u02)), uv13 = dot(vec(u13), vec(u13));
                bool use13 = uv13 < uv02;
                if (uv13 == uv02)
                    use13 = distanceSquared(face[1].position, face[3].position)
                            < distanceSquared(face[0].position, face[2].position);
                if (use13)
                    order = kQuadAlt;
            }
            for (int p = 0; p < parts; ++p) {
                Triangle& tri = tris[first / 3 + size_t(p)];
                tri.face = int(f);
                for (int k = 0; k < 3; ++k) {
                    tri.vert[k] = order[p][k];
                    corners[first + size_t(p) * 3 + size_t(k)] = face[order[p][k]];
                    if (p == 1)
                        for (int j = 0; j < 3; ++j)
                            if (order[0][j] == order[1][k])
                                tri.alreadyWritten |= uint8_t(1u << k);
                }
            }
        }
    });
    return true;
}

// Every stage below either works item by item or on the corners of one welded vertex at a time
// (groups never span welded vertices, and each vertex's corners are listed in corner order), so the
// result is the same to the bit whatever the number of threads.
bool generate(const Context* context)
{
    const Interface& fn = *context->interface;
    const int threads = context->threads;
    std::vector<Triangle> tris;
    std::vector<Corner> corners;
    if (!readTriangles(context, tris, corners))
        return false;
    if (tris.empty())
        return true;

    const std::vector<uint32_t> ids = weldCorners(corners, threads);
    parallelFor(tris.size(), kGrain, threads, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            const uint32_t a = ids[t * 3], b = ids[t * 3 + 1], c = ids[t * 3 + 2];
            tris[t].degenerate = a == b || b == c || a == c;
            setupTriangle(tris[t], &corners[t * 3]);
        }
    });

    const Incidence inc = buildIncidence(ids, tris);
    const size_t vertexCount = inc.offsets.size() - 1;
    spreadOrientation(tris, inc, ids);

    // Groups: corners of one welded vertex joined across shared edges when their handedness agrees.
    std::vector<uint32_t> parent(corners.size());
    std::iota(parent.begin(), parent.end(), 0u);
    parallelFor(vertexCount, kGrain, threads, [&](size_t begin, size_t end) {
        forEachEdgeNeighbour(inc, ids, begin, end, [&](uint32_t a, uint32_t b) {
            if (tris[a / 3].orientPreserving == tris[b / 3].orientPreserving)
                unite(parent, a, b);
        });
    });

    // Angle-weighted triangle tangent of each corner, projected onto the corner's normal.
    std::vector<Vec3> weighted(corners.size());
    parallelFor(corners.size(), kGrain, threads, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            const Triangle& tri = tris[c / 3];
            if (tri.degenerate)
                continue;
            const Vec3 n = normalizedOrSame(vec(corners[c].normal));
            const Vec3 p = vec(corners[c].position);
            const Vec3 e1 = normalizedOrSame(projectOntoPlane(vec(corners[prevCorner(uint32_t(c))].position) - p, n));
            const Vec3 e2 = normalizedOrSame(projectOntoPlane(vec(corners[nextCorner(uint32_t(c))].position) - p, n));
            // A corner with a zero-length edge (zero-area triangle) has no angle and adds nothing.
            const bool hasAngle = dot(e1, e1) > 0.5f && dot(e2, e2) > 0.5f;
            const float angle = hasAngle ? std::acos(std::clamp(dot(e1, e2), -1.0f, 1.0f)) : 0.0f;
            weighted[c] = angle * normalizedOrSame(projectOntoPlane(tri.tangent, n));
        }
    });
    // Summed per group in corner order, each welded vertex's groups on one thread.
    std::vector<Vec3> sums(corners.size());
    std::vector<uint32_t> rootOf(corners.size(), kNone);
    parallelFor(vertexCount, kGrain, threads, [&](size_t begin, size_t end) {
        for (uint32_t k = inc.offsets[begin]; k < inc.offsets[end]; ++k) {
            const uint32_t c = inc.corners[k];
            const uint32_t root = findRoot(parent, c);
            rootOf[c] = root;
            sums[root] = sums[root] + weighted[c];
        }
    });

    // Final tangents; corners of degenerate triangles copy the first good corner of their vertex.
    std::vector<Vec3> tangents(corners.size());
    parallelFor(corners.size(), kGrain, threads, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            if (tris[c / 3].degenerate)
                continue;
            const Vec3 sum = sums[rootOf[c]];
            const float len = length(sum);
            tangents[c] = len > kTiny ? (1.0f / len) * sum : fallbackTangent(normalizedOrSame(vec(corners[c].normal)));
        }
    });
    parallelFor(corners.size(), kGrain, threads, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            const Triangle& tri = tris[c / 3];
            float sign = tri.orientPreserving ? 1.0f : -1.0f;
            Vec3 t = tangents[c];
            if (tri.degenerate) {
                const uint32_t id = ids[c];
                if (inc.offsets[id] < inc.offsets[id + 1]) {
                    const uint32_t good = inc.corners[inc.offsets[id]];
                    t = tangents[good];
                    sign = tris[good / 3].orientPreserving ? 1.0f : -1.0f;
                } else {
                    t = fallbackTangent(normalizedOrSame(vec(corners[c].normal)));
                    sign = 1.0f;
                }
            }
            if (tri.alreadyWritten & (1u << (c % 3)))
                continue;
            const float out[3] = {t.x, t.y, t.z};
            fn.setTSpaceBasic(context, out, sign, tri.face, tri.vert[c % 3]);
        }
    });
    return true;
}

} // namespace

bool genTangSpaceDefault(const Context* context)
{
    if (!context || !context->interface)
        return false;
    const Interface& fn = *context->interface;
    if (!fn.getNumFaces || !fn.getNumVerticesOfFace || !fn.getPosition || !fn.getNormal || !fn.getTexCoord
        || !fn.setTSpaceBasic)
        return false;
    try {
        return generate(context);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace tsln::MikkTSpace
