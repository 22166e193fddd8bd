// The bake renderer's ray-cast passes against CPU evaluations of the same rays: the projection bakes
// (world normal, tangent normal, curvature, high-poly ID) through the hierarchy walk of the mesh
// library, ambient occlusion and thickness by brute force over the fixture's triangles; split,
// refused and tiled hierarchies; no NaN from zero normals.
#include "BakeTestUtil.h"

#include "bake/MeshNameMatch.h"
#include "mesh/BvhBuilder.h"
#include "mesh/CurvatureBuilder.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <bit>

namespace tsln::render {
namespace {

using test::BakeGlTest;
using test::Vec3;

// The tests set a low poly, and where needed a high poly, on the shared `bake` renderer, build a
// G-buffer view of the low poly, dispatch a pass into a fresh target and compare the target texel
// by texel. Expected values are either known in closed form or come from the CPU helpers below,
// which start from the positions and normals of that same view, so both sides trace the same rays.
// Meshes have to be set before a dispatch, and the name table is prepared after both of them.
// Meshes, storage limit and rays per draw stay on the renderer until they are set again.
class BakeRayCastGlTest : public BakeGlTest
{
protected:
    // Tangent-normal inputs over the view into a fresh target, with the cage of the projection tests.
    BakeRenderer::NormalInputs normalInputs(const GBufferBuilder::View& view, uint8_t yConvention,
                                            uint8_t ignoreBackfaces)
    {
        BakeRenderer::NormalInputs in;
        fillCommon(in, view, target(GL_RGBA16F, view.resolution));
        in.worldTangent = view.worldTangentTex;
        // A fraction of the box diagonal, not a length. It has to reach past the high surfaces of
        // these tests, which lie at most 0.02 from the low plane.
        in.cageOffset = 0.03f;
        in.yConvention = yConvention;
        in.ignoreBackfaces = ignoreBackfaces;
        return in;
    }
};

constexpr float kPi = 3.14159265358979f;

// ---- Fixtures ---------------------------------------------------------------------------------

// An axis-aligned rectangle at height z with UV = (x, y), wound to face +Z (or -Z), every corner
// given `normal` (the face normal when null).
void appendRect(Mesh& mesh, float x0, float y0, float x1, float y1, float z, bool up, const float* normal = nullptr)
{
    // Corners run counter-clockwise seen from +Z, starting at (x0, y0), so triangles 0-1-2 and
    // 0-2-3 face up.
    const float p[4][3] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    const float uv[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Remembers where this rectangle starts, so that a given normal overwrites its own vertices
    // and leaves earlier rectangles in the mesh alone.
    const size_t first = mesh.vertices.size();
    if (up) {
        test::appendTriangle(mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        test::appendTriangle(mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    } else {
        // Swapping the last two corners of both triangles turns the winding and with it the
        // facing. Each UV moves with its corner, so UV = (x, y) still holds.
        test::appendTriangle(mesh, p[0], p[2], p[1], uv[0], uv[2], uv[1]);
        test::appendTriangle(mesh, p[0], p[3], p[2], uv[0], uv[3], uv[2]);
    }
    // Only the shading normal changes here. The winding stays, so a ray still sees the rectangle
    // as front- or back-facing by its geometry while the bake returns the given normal.
    if (normal) {
        for (size_t v = first; v < mesh.vertices.size(); ++v)
            std::copy_n(normal, 3, mesh.vertices[v].normal);
    }
}

// Closes a mesh whose triangles were appended part by part, naming the parts.
std::shared_ptr<const Mesh> named(std::shared_ptr<Mesh> mesh, const std::vector<uint32_t>& triangleParts,
                                  const std::vector<std::string>& names)
{
    // The parts come from this call, so names can be given only after it. `triangleParts` holds
    // one part index per triangle, for example {0, 0, 1, 1} for two rectangles; an empty list is
    // used for meshes of a single part.
    test::finishMesh(*mesh, triangleParts);
    // Stops at the shorter of the two lists: surplus names are dropped and parts without a name
    // keep the one they have.
    for (size_t i = 0; i < mesh->subMeshes.size() && i < names.size(); ++i)
        mesh->subMeshes[i].name = names[i];
    return mesh;
}

// A wavy height field over the unit square facing +Z, with smooth normals from its gradient.
std::shared_ptr<const Mesh> makeBumpyField(int cells, float amplitude)
{
    auto mesh = std::make_shared<Mesh>();
    auto height = [&](float x, float y) { return amplitude * std::sin(2 * kPi * x) * std::cos(3 * kPi * y); };
    auto normalAt = [&](float x, float y) {
        // Partial derivatives of `height`. The normal of z = h(x, y) is (-dh/dx, -dh/dy, 1)
        // normalised; at the origin with amplitude 0.04 the slope in x is 0.04 * 2 * pi = 0.251,
        // which gives a normal along (-0.251, 0, 1). A change to `height` needs the same change
        // here.
        const float dx = amplitude * 2 * kPi * std::cos(2 * kPi * x) * std::cos(3 * kPi * y);
        const float dy = -amplitude * 3 * kPi * std::sin(2 * kPi * x) * std::sin(3 * kPi * y);
        return test::normalized({-dx, -dy, 1.0f});
    };
    // Corners are computed from their grid indices, so neighbouring cells get bit-identical
    // positions along a shared edge and no ray can slip between them because of rounding.
    auto corner = [&](int i, int j, float p[3], float uv[2]) {
        uv[0] = float(i) / float(cells);
        uv[1] = float(j) / float(cells);
        p[0] = uv[0];
        p[1] = uv[1];
        p[2] = height(uv[0], uv[1]);
    };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            float p[4][3], uv[4][2];
            corner(i, j, p[0], uv[0]);
            corner(i + 1, j, p[1], uv[1]);
            corner(i + 1, j + 1, p[2], uv[2]);
            corner(i, j + 1, p[3], uv[3]);
            test::appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
            test::appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        }
    // Normals are evaluated from the position, so vertices repeated at the same corner by
    // different triangles get the same normal and the shading is smooth across cells.
    for (Mesh::Vertex& v : mesh->vertices) {
        const Vec3 n = normalAt(v.position[0], v.position[1]);
        std::copy(n.begin(), n.end(), v.normal);
    }
    test::finishMesh(*mesh);
    return mesh;
}

// A flat square grid at z = 0 with UV = position, real tangents, in one part named `name`.
std::shared_ptr<const Mesh> makeLowPlane(const std::string& name = "part0")
{
    auto mesh = std::make_shared<Mesh>();
    const float origin[3] = {0, 0, 0}, u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    // The grid runs along +X and +Y from the origin, so its tangent frame coincides with the world
    // axes. Tests rely on that when they expect the same encoding in tangent space and world
    // space.
    test::appendGrid(*mesh, origin, u, v, 4);
    test::assignTriangleTangents(*mesh);
    return named(mesh, {}, {name});
}

// ---- CPU references ---------------------------------------------------------------------------

float radicalInverse(uint32_t i)
{
    // Mirrors the 32 bits of the index and scales by 2 to the power -32, which gives a fraction: 1
    // becomes 0.5, 2 becomes 0.25 and 3 becomes 0.75. Index 0 gives 0, so the first ray of a set
    // runs straight along the axis.
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b)
        r |= ((i >> b) & 1u) << (31 - b);
    return float(r) * 2.3283064365386963e-10f;
}

// The cage projection through the mesh library's walk (nearest front-face hit), accepted within
// twice the cage.
BvhBuilder::TraceHit cpuProjection(const BvhBuilder::Result& bvh, Vec3 p, Vec3 n, float cage)
{
    Ray ray;
    // The ray starts one cage length outside the surface and runs back through it, so it can find
    // high-poly detail above as well as below the low poly. `n` must have unit length, since `t`
    // is compared with the cage as a distance.
    ray.origin = test::add(p, test::scale(n, cage));
    ray.direction = test::scale(n, -1.0f);
    BvhBuilder::TraceHit hit = BvhBuilder::trace(bvh, ray);
    // A range of twice the cage ends one cage length below the surface. With a cage of 0.04, a
    // surface 0.01 above the texel is met at t = 0.03 and one 0.01 below it at t = 0.05; anything
    // past 0.08 is a miss. The check applies to the one hit the walk returned, and no further one
    // is looked for.
    if (hit.hit && (hit.t <= 1e-4f || hit.t > 2.0f * cage))
        hit.hit = false;
    return hit;
}

// Settings of the CPU reference, in the units of the pass inputs: `maxDistance` is a length in
// mesh units, `cageOffset` and `minOccluder` are fractions of the box diagonal, and `spread` is
// the full cone angle in degrees.
struct AoSettings
{
    int samples = 16;
    // 0 gives ambient occlusion, 1 gives thickness.
    int mode = 0;
    float maxDistance = 1.0f;
    float cageOffset = 0.0f;
    bool ignoreBackfaces = false;
    float spread = 180.0f;
    // Not read by the reference function itself. The caller turns it into the self-hit distance
    // when rays start from a baked world normal, and uses `cageOffset` for that in the other
    // cases.
    float minOccluder = 0.0f;
};

// Ambient occlusion or thickness of one texel by brute force over every triangle of `traced`; hits
// nearer than the self-hit distance (at least 0.001 of the box diagonal) are ignored.
// `triGroup` gives each triangle's group (empty: no group filter), `texelGroup` the texel's.
float cpuAoThickness(const Mesh& traced, const std::vector<uint32_t>& triGroup, uint32_t texelGroup, Vec3 origin,
                     Vec3 n, float selfHit, float diagonal, const AoSettings& s)
{
    // The helper axis must not be parallel to `n`, or the cross product would vanish and the frame
    // would be undefined. Y serves until the normal is within about 2.6 degrees of it, then X
    // takes over.
    const Vec3 aux = std::abs(n[1]) < 0.999f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 b = test::normalized(test::cross(aux, n));
    // Needs no normalising, being the cross product of two perpendicular unit vectors. The order
    // of the products fixes where phi = 0 points, so changing it turns the whole ray pattern
    // around the normal.
    const Vec3 t = test::cross(n, b);
    const int samples = std::max(1, s.samples);
    // Even with a self-hit distance of 0 this floor keeps a ray from counting the surface it
    // starts on.
    selfHit = std::max(selfHit, 0.001f * diagonal);
    // The radius of the sampling disc. A spread of 180 gives 1 and covers the full hemisphere; a
    // spread of 0 is raised to 1 degree and gives sin(0.5 degrees) = 0.0087, almost a single
    // direction.
    const float sinHalf = std::sin(std::clamp(s.spread, 1.0f, 180.0f) * 0.5f * kPi / 180.0f);
    float sum = 0.0f;
    for (int i = 0; i < samples; ++i) {
        const float phi = 2 * kPi * float(i) / float(samples);
        // The square root spreads points evenly over the disc. Lifting them onto the sphere
        // through `z` then makes the directions cosine-weighted around `n`, which is why the sum
        // further down needs no weight per ray.
        const float r = sinHalf * std::sqrt(radicalInverse(uint32_t(i)));
        // The clamp to 0 guards the square root against a slightly negative value when rounding
        // pushes `r` past 1.
        const float z = std::sqrt(std::max(0.0f, 1 - r * r));
        const Vec3 d = test::add(test::add(test::scale(t, r * std::cos(phi)), test::scale(b, r * std::sin(phi))),
                                 test::scale(n, z));
        // Starting at the maximum distance means that a ray without a hit adds the full distance
        // in thickness mode.
        float nearest = s.maxDistance;
        bool any = false;
        for (size_t tri = 0; tri * 3 < traced.indices.size(); ++tri) {
            const auto corner = [&](int c) { return test::vec3(traced.vertices[traced.indices[tri * 3 + c]].position); };
            float hitT = 0.0f, det = 0.0f;
            if (!test::bakeRayTriangle(origin, d, corner(0), corner(1), corner(2), s.maxDistance, hitT, det))
                continue;
            // Rejecting a triangle only skips that triangle, so an occluder farther along the same
            // ray still counts. A negative determinant marks a triangle met from behind.
            if (hitT < selfHit || (s.ignoreBackfaces && det < 0.0f))
                continue;
            // The filter applies only when both sides have groups. `triGroup` is indexed by
            // triangle, so a list that isn't empty needs an entry for every triangle of `traced`.
            if (texelGroup != kNoMeshGroup && !triGroup.empty() && triGroup[tri] != texelGroup)
                continue;
            any = true;
            nearest = std::min(nearest, hitT);
        }
        sum += s.mode == 0 ? (any ? 1.0f : 0.0f) : nearest;
    }
    // Occlusion is the share of free rays: 6 blocked rays out of 24 give 0.75. Thickness is the
    // mean distance over the range: a mean of 0.6 with a maximum of 3 gives 0.2.
    return s.mode == 0 ? 1.0f - sum / float(samples) : std::clamp(sum / float(samples) / s.maxDistance, 0.0f, 1.0f);
}

// The nearest two-sided hit of any triangle of `mesh` along the ray within `limit`; -1 for none.
float cpuNearestTwoSided(const Mesh& mesh, Vec3 o, Vec3 d, float limit)
{
    // A negative value means that nothing was hit yet. It can't be confused with a hit, since `t`
    // is a distance along the ray.
    float best = -1.0f;
    for (size_t tri = 0; tri * 3 < mesh.indices.size(); ++tri) {
        const auto corner = [&](int c) { return test::vec3(mesh.vertices[mesh.indices[tri * 3 + c]].position); };
        float t = 0.0f, det = 0.0f;
        // After the first hit the search range shrinks to the best distance, so later triangles
        // are accepted only if they are no farther. `det` is left unread, which makes the test
        // two-sided.
        if (test::bakeRayTriangle(o, d, corner(0), corner(1), corner(2), best < 0 ? limit : best, t, det))
            best = t;
    }
    return best;
}

float diagonalOf(const BakeRenderer::SurfaceInputs& in)
{
    // The length to which cage offsets and self-hit distances are relative, taken from the box the
    // pass itself receives, so that reference and pass scale alike.
    return test::length({in.boxExtent[0], in.boxExtent[1], in.boxExtent[2]});
}

// ---- Projection bakes -------------------------------------------------------------------------

TEST_F(BakeRayCastGlTest, WorldNormalOfASphereBakedAgainstItselfIsItsNormalisedPosition)
{
    const int res = 32;
    auto sphere = test::makeUvSphere(1.0f, 24, 12);
    // No high poly is set, so the rays trace the low poly itself and hit the surface they were
    // sent from.
    bake->setLowPolyMesh(sphere);
    const GBufferBuilder::View view = gbufferOf(sphere, res);
    BakeRenderer::WorldNormalInputs in;
    fillCommon(in, view, target(GL_RGBA16F, res));
    in.cageOffset = 0.01f;
    ASSERT_TRUE(bake->dispatchWorldNormal(in));
    const std::vector<float> got = readRgba(in.target, res);
    savePng(got, res, QStringLiteral("bake_sphere_world_normal.png"));
    int checked = 0;
    for (int i = 0; i < res * res; ++i) {
        if (!covered(view, i))
            continue;
        // On a unit sphere around the origin a vertex normal equals its position. Interpolating
        // both over a facet with the same weights gives the same vector, so normalising the
        // position yields the shading normal even inside a flat triangle.
        const Vec3 expect = test::normalized(cpuPos(view, i));
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(got[size_t(i) * 4 + k], expect[k] * 0.5f + 0.5f, 4e-3f) << "texel " << i;
        ++checked;
    }
    // Guards against a view with little or no coverage, in which case the loop would skip its
    // checks and the test would pass without testing much.
    EXPECT_GT(checked, res * res / 2);
}

TEST_F(BakeRayCastGlTest, WorldNormalOfABumpyHighPolyMatchesTheCpuWalk)
{
    const int res = 32;
    auto low = makeLowPlane();
    auto high = makeBumpyField(24, 0.04f);
    bake->setLowPolyMesh(low);
    bake->setHighPolyMesh(high);
    const GBufferBuilder::View view = gbufferOf(low, res);
    BakeRenderer::WorldNormalInputs in;
    fillCommon(in, view, target(GL_RGBA16F, res));
    // The cage has to be wider than the amplitude of 0.04, or rays would start below the crests of
    // the field and miss them.
    in.cageOffset = 0.05f;
    ASSERT_TRUE(bake->dispatchWorldNormal(in));
    const std::vector<float> got = readRgba(in.target, res);

    const BvhBuilder::Result bvh = BvhBuilder::build(*high, nullptr, false, false);
    // Applies the pass's lower bound of 0.001 as well as its scaling by the diagonal. The
    // reference must use the same cage, because the cage decides which hits are accepted.
    const float cage = std::max(in.cageOffset, 0.001f) * diagonalOf(in);
    int hits = 0, checked = 0;
    for (int i = 0; i < res * res; ++i) {
        if (!covered(view, i))
            continue;
        const Vec3 n = test::normalized(cpuNormal(view, i));
        const BvhBuilder::TraceHit hit = cpuProjection(bvh, cpuPos(view, i), n, cage);
        // Without a hit the pass falls back to the low-poly normal.
        Vec3 expect = n;
        if (hit.hit) {
            const BvhBuilder::Tri& tri = bvh.tris[hit.entry];
            // The three vertex normals of the hit triangle weighted by the barycentrics in the
            // same order, then normalised, since a blend of unit vectors is shorter than 1.
            expect = test::normalized(test::add(test::add(test::scale(test::vec3(tri.n0), hit.barycentric[0]),
                                                          test::scale(test::vec3(tri.n1), hit.barycentric[1])),
                                                test::scale(test::vec3(tri.n2), hit.barycentric[2])));
            ++hits;
        }
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(got[size_t(i) * 4 + k], expect[k] * 0.5f + 0.5f, 3e-3f) << "texel " << i << " axis " << k;
        ++checked;
    }
    // A single miss would show that the fallback was compared instead of a high-poly normal.
    EXPECT_EQ(hits, checked) << "every texel lies under the bumps";
}

// Tilt of the high surface, the Y convention, ignore-backfaces with a nearer back-facing quad, and
// match by name with two low and two high parts.
TEST_F(BakeRayCastGlTest, TangentNormalTable)
{
    const int res = 16;
    // With an angle of 0.3 radians, s is about 0.296 and c about 0.955, so `tiltX` encodes as
    // (0.648, 0.5, 0.978). The opposite tilt gives 0.352 in red, far outside the tolerance.
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    const float tiltX[3] = {s, 0, c}, tiltY[3] = {0, s, c}, tiltNegX[3] = {-s, 0, c};
    // Low: two halves "a_low" (x < 0.5) and "b_low".
    auto lowMesh = std::make_shared<Mesh>();
    // Two separate rectangles instead of one grid, so each half can be a part of its own with the
    // border at x = 0.5.
    appendRect(*lowMesh, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, true);
    appendRect(*lowMesh, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f, true);
    test::assignTriangleTangents(*lowMesh);
    auto low = named(lowMesh, {0, 0, 1, 1}, {"a_low", "b_low"});

    struct Expect {
        Vec3 left, right; // encoded normal of texels with x < 0.5 and x > 0.5
    };
    auto enc = [](const float* n) { return Vec3{n[0] * 0.5f + 0.5f, n[1] * 0.5f + 0.5f, n[2] * 0.5f + 0.5f}; };
    struct Case {
        const char* what;
        // A function rather than a mesh, so the geometry of a case is built when its turn comes.
        std::function<std::shared_ptr<const Mesh>()> high;
        uint8_t yConvention;
        uint8_t ignoreBackfaces;
        bool match;
        Expect expect;
    };
    // The face normal of a rectangle wound downwards, which is what a hit on the back-facing quad
    // returns. It encodes as (0.5, 0.5, 0).
    const float down[3] = {0, 0, -1};
    const Case cases[] = {
        {"tilt about y", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltX);
             return named(m, {}, {"x"});
         }, 0, 0, false, {enc(tiltX), enc(tiltX)}},
        {"tilt about x", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltY);
             return named(m, {}, {"x"});
         }, 0, 0, false, {enc(tiltY), enc(tiltY)}},
        {"tilt about x, DirectX", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltY);
             // The other Y convention mirrors green around 0.5: 0.648 becomes 1 - 0.648 = 0.352.
             // Red and blue stay the same.
             return named(m, {}, {"x"});
         }, 1, 0, false, {{0.5f, 1.0f - (s * 0.5f + 0.5f), c * 0.5f + 0.5f}, {0.5f, 1.0f - (s * 0.5f + 0.5f), c * 0.5f + 0.5f}}},
        {"nearer back-facing quad is hit", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, -0.01f, true, tiltX);
             // Rays travel down from the cage, so they meet this quad at 0.02 before the one at
             // -0.01, and from behind, because it also faces down.
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.02f, false);
             return named(m, {}, {"x"});
         }, 0, 0, false, {enc(down), enc(down)}},
        {"ignore backfaces skips it", [&] {
             auto m = std::make_shared<Mesh>();
             // The same geometry as in the case before, so the flag alone decides between the two
             // quads.
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, -0.01f, true, tiltX);
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.02f, false);
             return named(m, {}, {"x"});
         }, 0, 1, false, {enc(tiltX), enc(tiltX)}},
        {"unmatched: the upper part everywhere", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltX);
             // Part "b_high" lies completely under "a_high". Without matching it stays hidden in
             // both halves.
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, -0.01f, true, tiltNegX);
             return named(m, {0, 0, 1, 1}, {"a_high", "b_high"});
         }, 0, 0, false, {enc(tiltX), enc(tiltX)}},
        {"match by name: each half its own part", [&] {
             auto m = std::make_shared<Mesh>();
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltX);
             appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, -0.01f, true, tiltNegX);
             // Texels of the right half belong to "b" and have to pass through the nearer surface
             // of "a" at 0.01 to reach their own at -0.01.
             return named(m, {0, 0, 1, 1}, {"a_high", "b_high"});
         }, 0, 0, true, {enc(tiltX), enc(tiltNegX)}},
    };
    const GBufferBuilder::View view = gbufferOf(low, res);
    // Tells for each texel which low-poly part it belongs to. Low poly and view are the same in
    // every case, so one plane serves the whole table.
    const GLuint groupPlane = gbuffer->ensureGroupPlane(0);
    bake->setLowPolyMesh(low);
    for (const Case& cs : cases) {
        bake->setHighPolyMesh(cs.high());
        // Repeated after each new high poly, because the table relates the part names of both
        // meshes and would otherwise describe the high poly of the case before.
        bake->prepareGroupLut("_low", "_high");
        BakeRenderer::NormalInputs in = normalInputs(view, cs.yConvention, cs.ignoreBackfaces);
        in.matchByName = cs.match;
        in.groupPlane = groupPlane;
        ASSERT_TRUE(bake->dispatchNormal(in)) << cs.what;
        const std::vector<float> got = readRgba(in.target, res);
        if (cs.match)
            savePng(got, res, QStringLiteral("bake_name_matched_normal.png"));
        for (int i = 0; i < res * res; ++i) {
            if (!covered(view, i))
                continue;
            const float x = cpuPos(view, i)[0];
            // With 16 texels across a unit square, the centres beside the border lie at 0.469 and
            // 0.531. Both are within 0.05 of it, so the two middle columns are left out.
            if (std::abs(x - 0.5f) < 0.05f)
                continue; // the seam between the halves
            const Vec3& e = x < 0.5f ? cs.expect.left : cs.expect.right;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(got[size_t(i) * 4 + k], e[k], 3e-3f) << cs.what << " texel " << i << " channel " << k;
        }
    }

    // A group plane naming a part the table does not have (it comes from another mesh, or wrapped)
    // restricts nothing: the upper high part everywhere, although part 0 ("a") lies below it.
    auto swapped = std::make_shared<Mesh>();
    // The heights are swapped against the table above: "a" is now the lower part. If an unknown
    // index were treated as part 0, rays would pass the upper surface and return 0.648 in red
    // instead of 0.352.
    appendRect(*swapped, -0.5f, -0.5f, 1.5f, 1.5f, -0.01f, true, tiltX);
    appendRect(*swapped, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, tiltNegX);
    bake->setHighPolyMesh(named(swapped, {0, 0, 1, 1}, {"a_high", "b_high"}));
    bake->prepareGroupLut("_low", "_high");
    // Index 7 lies outside the table, since the low poly has two parts.
    std::vector<uint16_t> foreign(size_t(res) * res, 7);
    const GLuint foreignPlane = target(GL_R16UI, res);
    // An integer texture can't be filtered linearly. With a linear filter it would count as
    // incomplete and reading it would not give the stored index.
    gl()->glTextureParameteri(foreignPlane, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl()->glTextureParameteri(foreignPlane, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    test::writeTight(gl(), foreignPlane, res, res, GL_RED_INTEGER, GL_UNSIGNED_SHORT, foreign.data());
    BakeRenderer::NormalInputs in;
    fillCommon(in, view, target(GL_RGBA16F, res));
    in.worldTangent = view.worldTangentTex;
    in.cageOffset = 0.03f;
    in.matchByName = true;
    in.groupPlane = foreignPlane;
    ASSERT_TRUE(bake->dispatchNormal(in));
    const std::vector<float> got = readRgba(in.target, res);
    for (int i = 0; i < res * res; ++i) {
        if (covered(view, i)) {
            // Red is enough, because the two high surfaces differ only in the sign of x.
            ASSERT_NEAR(got[size_t(i) * 4], tiltNegX[0] * 0.5f + 0.5f, 3e-3f) << "texel " << i;
        }
    }
}

// A pass asked for right after a hierarchy was begun on the worker (a new high poly, a replaced one,
// another smoothing, another low poly) traces the meshes now set: it waits for their build, and
// never traces the low poly or the earlier high poly in their place. The high surface's normals are
// tilted from case to case, so a pass that traced anything else gives another encoding.
TEST_F(BakeRayCastGlTest, APassRightAfterAHierarchyIsBegunTracesTheMeshesNowSet)
{
    const int res = 16;
    // A tilt of 4 degrees moves the encoded channel by sin(4 degrees) / 2 = 0.035, more than ten
    // times the tolerance used below. Blue moves by only about 0.001, so it is red or green that
    // tells the surfaces apart.
    const float a = 4.0f * kPi / 180.0f;
    // In this test `tiltX` and `tiltNegX` lean along y and `tiltY` leans along x, unlike the
    // vectors of the same names in the table test.
    const float up[3] = {0, 0, 1}, tiltX[3] = {0, -std::sin(a), std::cos(a)},
                tiltNegX[3] = {0, std::sin(a), std::cos(a)}, tiltY[3] = {std::sin(a), 0, std::cos(a)};
    const auto highOf = [](const float* normal) {
        auto m = std::make_shared<Mesh>();
        appendRect(*m, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, normal);
        return named(m, {}, {"x"});
    };
    const auto low = makeLowPlane();
    struct Case
    {
        const char* what;
        const float* before; // the high poly's normal before the change (null: no high poly)
        // Starts the change without waiting for it, so the dispatch that follows can find the
        // build still running.
        std::function<void()> change;
        const float* expect;
        uint8_t yConvention;
        uint8_t ignoreBackfaces;
    };
    // The two flags vary from case to case to cover their combinations. Neither changes which
    // surface is hit, as the high surface faces the rays in all cases that have one. Changed
    // smoothing and an equal low plane must leave the high-poly normal as it was.
    const Case cases[] = {
        {"high poly begun", nullptr, [&] { bake->beginHighPolyMesh(highOf(tiltX)); }, tiltX, 0, 0},
        {"high poly replaced", tiltX, [&] { bake->beginHighPolyMesh(highOf(tiltNegX)); }, tiltNegX, 1, 1},
        {"smoothing changed", tiltY, [&] { bake->beginCurvatureSmoothing(2); }, tiltY, 0, 1},
        {"low poly replaced", tiltNegX, [&] { bake->beginLowPolyMesh(makeLowPlane()); }, tiltNegX, 1, 0},
        {"high poly dropped", tiltX, [&] { bake->beginHighPolyMesh(nullptr); }, up, 0, 0},
    };
    const GBufferBuilder::View view = gbufferOf(low, res);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // Brings the renderer back to a finished, known state, since the earlier case may have
        // left another smoothing, another low poly or no high poly behind.
        bake->setLowPolyMesh(low);
        bake->ensureCurvatureSmoothing(0);
        bake->setHighPolyMesh(cs.before ? highOf(cs.before) : nullptr);
        cs.change();

        const BakeRenderer::NormalInputs normal = normalInputs(view, cs.yConvention, cs.ignoreBackfaces);
        // The first pass after the change, and so the one that has to wait for the build. The
        // world-normal pass then runs on the hierarchy that is already in place.
        ASSERT_TRUE(bake->dispatchNormal(normal));
        BakeRenderer::WorldNormalInputs world;
        fillCommon(world, view, target(GL_RGBA16F, res));
        world.cageOffset = 0.03f;
        ASSERT_TRUE(bake->dispatchWorldNormal(world));
        // Once a pass has drawn, no build may be left pending; otherwise the pass could have drawn
        // from an older hierarchy.
        EXPECT_FALSE(bake->hierarchiesBuilding());

        // The low plane's tangent frame is the world axes.
        const float* h = cs.expect;
        // Convention 1 flips green. For a y of 0.070 the value is 0.535 with convention 0 and
        // 0.465 with convention 1.
        const float green = cs.yConvention == 0 ? h[1] * 0.5f + 0.5f : 0.5f - h[1] * 0.5f;
        const Vec3 tangentSpace = {h[0] * 0.5f + 0.5f, green, h[2] * 0.5f + 0.5f};
        // World normals take no part in the Y convention, so green isn't flipped here.
        const Vec3 worldSpace = {h[0] * 0.5f + 0.5f, h[1] * 0.5f + 0.5f, h[2] * 0.5f + 0.5f};
        const std::vector<float> gotNormal = readRgba(normal.target, res);
        const std::vector<float> gotWorld = readRgba(world.target, res);
        int checked = 0;
        for (int i = 0; i < res * res; ++i) {
            if (!covered(view, i))
                continue;
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(gotNormal[size_t(i) * 4 + k], tangentSpace[k], 3e-3f)
                    << "normal, texel " << i << " channel " << k;
                ASSERT_NEAR(gotWorld[size_t(i) * 4 + k], worldSpace[k], 3e-3f)
                    << "world normal, texel " << i << " channel " << k;
            }
            ++checked;
        }
        EXPECT_GT(checked, res * res / 2);
    }
}

// Curvature interpolated at the walk's hit: 0.5 on a plane, bright and uniform on a sphere, bright
// edges on a cube.
TEST_F(BakeRayCastGlTest, CurvatureMatchesTheCpuInterpolationAtTheHit)
{
    const int res = 32;
    struct Case {
        const char* what;
        std::shared_ptr<const Mesh> mesh;
        // Checks on the picture as a whole, independent of the reference: if pass and reference
        // shared an error in sign or scale, the texel comparison would still succeed but the mean
        // would leave its range.
        float minMean, maxMean; // bounds of the covered mean
    };
    const Case cases[] = {
        {"plane", makeLowPlane(), 0.499f, 0.501f},
        {"sphere", test::makeUvSphere(1.0f, 24, 12), 0.55f, 1.0f},
        {"cube", test::makeTwoMaterialCube(), 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        bake->setLowPolyMesh(c.mesh);
        const GBufferBuilder::View view = gbufferOf(c.mesh, res);
        BakeRenderer::CurvatureInputs in;
        fillCommon(in, view, target(GL_R16, res));
        in.cageOffset = 0.01f;
        ASSERT_TRUE(bake->dispatchCurvature(in)) << c.what;
        const std::vector<float> got = readRgba(in.target, res);

        // Both the vertex curvature and the hierarchy are built on the CPU with no smoothing
        // steps, and the values are handed to the build so that `triCurv` holds three of them for
        // each triangle.
        const std::vector<float> curvature = CurvatureBuilder::computePerVertex(*c.mesh, 0);
        const BvhBuilder::Result bvh = BvhBuilder::build(*c.mesh, &curvature, false, false);
        const float cage = std::max(in.cageOffset, 0.001f) * diagonalOf(in);
        double sum = 0.0;
        // Starting at opposite ends of the range lets the first covered texel set both values.
        float lo = 1.0f, hi = 0.0f;
        int count = 0;
        for (int i = 0; i < res * res; ++i) {
            if (!covered(view, i))
                continue;
            const BvhBuilder::TraceHit hit =
                cpuProjection(bvh, cpuPos(view, i), test::normalized(cpuNormal(view, i)), cage);
            // A miss counts as zero curvature, which encodes to the neutral 0.5.
            float value = 0.0f;
            if (hit.hit) {
                const auto& k = bvh.triCurv[hit.entry];
                value = k[0] * hit.barycentric[0] + k[1] * hit.barycentric[1] + k[2] * hit.barycentric[2];
            }
            // Maps -0.4 to 0, 0 to 0.5 and 0.4 to 1, and cuts off anything beyond. A curvature of
            // 0.2 gives 0.6 / 0.8 = 0.75.
            const float expect = std::clamp((value + 0.4f) / 0.8f, 0.0f, 1.0f);
            ASSERT_NEAR(got[size_t(i) * 4], expect, 2e-3f) << c.what << " texel " << i;
            sum += got[size_t(i) * 4];
            lo = std::min(lo, got[size_t(i) * 4]);
            hi = std::max(hi, got[size_t(i) * 4]);
            ++count;
        }
        // Stops the test before the division below if no texel was covered.
        ASSERT_GT(count, 0);
        const double mean = sum / count;
        EXPECT_GE(mean, c.minMean) << c.what;
        EXPECT_LE(mean, c.maxMean) << c.what;
        if (std::string(c.what) == "sphere") {
            EXPECT_LT(hi - lo, 0.1f) << "a sphere is uniformly curved";
        }
        if (std::string(c.what) == "cube") {
            EXPECT_GT(hi, 0.5f + 0.05f) << "cube edges are brighter than its flat faces";
        }
    }
}

// Each texel takes the material colour of the high-poly triangle under it; texels whose ray finds
// nothing stay transparent.
TEST_F(BakeRayCastGlTest, HighPolyIdTakesTheHitTrianglesMaterialColour)
{
    const int res = 32;
    auto low = test::makeTwoMaterialCube();
    // A copy, since the low poly must keep all its faces for the view while the high poly loses
    // one.
    auto highMesh = std::make_shared<Mesh>(*low);
    // Without the +X face (triangles 0 and 1, in the first texture set), its texels find nothing.
    highMesh->indices.erase(highMesh->indices.begin(), highMesh->indices.begin() + 6);
    // The first part loses the six removed indices and the second begins six earlier. Without both
    // steps the parts would no longer match the index list, and triangles would take the wrong
    // material colour.
    highMesh->subMeshes[0].indexCount -= 6;
    highMesh->subMeshes[1].firstIndex -= 6;
    std::shared_ptr<const Mesh> high = highMesh;
    bake->setLowPolyMesh(low);
    bake->setHighPolyMesh(high);
    const GBufferBuilder::View view = gbufferOf(low, res);
    BakeRenderer::ColorIdHighPolyInputs in;
    fillCommon(in, view, target(GL_RGBA16F, res));
    ASSERT_TRUE(bake->dispatchColorIdHighPoly(in));
    const std::vector<float> got = readRgba(in.target, res);

    const BvhBuilder::Result bvh = BvhBuilder::build(*high, nullptr, true, false);
    // No cage offset is set for this pass, so the lower bound of 0.001 applies. Such a short ray
    // ends just below the surface, so texels of the removed face can't reach the opposite side of
    // the cube.
    const float cage = 0.001f * diagonalOf(in);
    int misses = 0, hits = 0;
    for (int i = 0; i < res * res; ++i) {
        if (!covered(view, i))
            continue;
        const BvhBuilder::TraceHit hit =
            cpuProjection(bvh, cpuPos(view, i), test::normalized(cpuNormal(view, i)), cage);
        const float* g = got.data() + size_t(i) * 4;
        if (!hit.hit) {
            ++misses;
            // All four channels must be exactly 0. An untouched target holds -1, so this also
            // shows that the pass wrote the texel.
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(g[k], 0.0f) << "texel " << i;
            continue;
        }
        ++hits;
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(g[k], bvh.triColor[hit.entry][size_t(k)], 1e-3f) << "texel " << i;
        ASSERT_EQ(g[3], 1.0f);
    }
    EXPECT_GT(misses, 0);
    // Only one face of the cube was removed, so more rays must hit than miss.
    EXPECT_GT(hits, misses);
}

// ---- Ambient occlusion and thickness -----------------------------------------------------------

TEST_F(BakeRayCastGlTest, AmbientOcclusionOfOpenShapesIsOne)
{
    const int res = 32;
    auto plane = makeLowPlane();
    auto cube = test::makeTwoMaterialCube();
    // A ray that leaves the surface of a flat or convex shape on its outer side can't meet it
    // again, so both meshes must come out fully open. The cast gives both list entries the same
    // type.
    for (const auto& mesh : {plane, std::shared_ptr<const Mesh>(cube)}) {
        bake->setLowPolyMesh(mesh);
        const GBufferBuilder::View view = gbufferOf(mesh, res);
        BakeRenderer::AOThicknessInputs in;
        fillCommon(in, view, target(GL_R16, res));
        in.sampleCount = 32;
        // Longer than the shapes are wide, so that a wrong hit on any side of the cube would be
        // within range and show up.
        in.maxDistance = 10.0f;
        ASSERT_TRUE(bake->dispatchAOThickness(in));
        const std::vector<float> got = readRgba(in.target, res);
        if (mesh == cube)
            savePng(got, res, QStringLiteral("bake_cube_ao.png"));
        // Exact comparison: a single blocked ray out of 32 would already lower the value to 0.969.
        // Uncovered texels must be written as 0.
        for (int i = 0; i < res * res; ++i)
            ASSERT_EQ(got[size_t(i) * 4], covered(view, i) ? 1.0f : 0.0f) << "texel " << i;
    }
}

// A plane under a second plane: AO against the same rays traced by brute force, over the facing of
// the upper plane, ignore-backfaces, the world-normal origin rule, spread, max distance and
// same-name self-occlusion.
TEST_F(BakeRayCastGlTest, AmbientOcclusionUnderAPlaneMatchesBruteForce)
{
    const int res = 24;
    auto low = makeLowPlane("a_low");
    auto makeHigh = [](bool upperFacesDown, const char* upperName) {
        auto m = std::make_shared<Mesh>();
        // The high poly contains a copy of the low plane at z = 0, so rays start on a traced
        // surface and the self-hit distance is put to use.
        appendRect(*m, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, true);
        // The occluder hangs 0.25 above the plane and covers only its middle, so texels near the
        // border see more of the open sky than those in the centre.
        appendRect(*m, 0.2f, 0.2f, 0.8f, 0.8f, 0.25f, !upperFacesDown);
        return named(m, {0, 0, 1, 1}, {"a_high", upperName});
    };
    struct Case {
        const char* what;
        bool upperFacesDown;
        const char* upperName;
        AoSettings s;
        // Feeds a baked world normal to the pass, which changes the ray direction, the origin and
        // the self-hit distance.
        bool worldNormal;
        bool sameName;
        float expectMin; // every covered texel at least this (1 where nothing may occlude)
    };
    AoSettings base;
    base.samples = 24;
    base.maxDistance = 2.0f;
    AoSettings ignoring = base;
    ignoring.ignoreBackfaces = true;
    // A spread of 0 is raised to 1 degree, so the rays are nearly parallel and texels under the
    // occluder are almost fully dark.
    AoSettings narrow = base;
    narrow.spread = 0.0f;
    // A range of 0.2 ends before the occluder at 0.25 even for a ray going straight up, so nothing
    // may darken.
    AoSettings shortRange = base;
    shortRange.maxDistance = 0.2f;
    AoSettings withCage = base;
    withCage.cageOffset = 0.02f;
    withCage.minOccluder = 0.001f;
    // Seen from below, an upper plane that faces up shows its back, so ignoring back faces leaves
    // nothing to hit and the minimum is 1. With same-name occlusion "a_high.001" still belongs to
    // "a_low" despite its number, while "b_high" doesn't.
    const Case cases[] = {
        {"upper facing down", true, "a_high.001", base, false, false, 0.0f},
        {"upper facing down, ignore backfaces", true, "a_high.001", ignoring, false, false, 0.0f},
        {"upper facing up", false, "a_high.001", base, false, false, 0.0f},
        {"upper facing up, ignore backfaces", false, "a_high.001", ignoring, false, false, 1.0f},
        {"world-normal origin", true, "a_high.001", withCage, true, false, 0.0f},
        {"spread 0 is 1 degree", true, "a_high.001", narrow, false, false, 0.0f},
        {"max distance below the gap", true, "a_high.001", shortRange, false, false, 1.0f},
        {"same name only, other part", true, "b_high", base, false, true, 1.0f},
        {"same name only, same part", true, "a_high.001", base, false, true, 0.0f},
    };
    bake->setLowPolyMesh(low);
    const GBufferBuilder::View view = gbufferOf(low, res);
    const GLuint groupPlane = gbuffer->ensureGroupPlane(0);
    for (const Case& c : cases) {
        auto high = makeHigh(c.upperFacesDown, c.upperName);
        bake->setHighPolyMesh(high);
        bake->prepareGroupLut("_low", "_high");
        BakeRenderer::AOThicknessInputs in;
        fillCommon(in, view, target(GL_R16, res));
        in.sampleCount = c.s.samples;
        in.maxDistance = c.s.maxDistance;
        in.cageOffset = c.s.cageOffset;
        in.ignoreBackfaces = c.s.ignoreBackfaces;
        in.spreadDegrees = c.s.spread;
        in.minOccluder = c.s.minOccluder;
        in.selfOcclusion = c.sameName ? 1 : 0;
        in.groupPlane = groupPlane;
        // Stays empty unless the case uses the world-normal bake, and is read only in that case.
        std::vector<float> worldNormal;
        if (c.worldNormal) {
            BakeRenderer::WorldNormalInputs wn;
            fillCommon(wn, view, target(GL_RGBA16F, res));
            // The same offset as `cageOffset` of that case, so the normal and the ray origin come
            // from the same projection.
            wn.cageOffset = 0.02f;
            ASSERT_TRUE(bake->dispatchWorldNormal(wn));
            in.worldNormalBake = wn.target;
            worldNormal = readRgba(wn.target, res);
        }
        ASSERT_TRUE(bake->dispatchAOThickness(in)) << c.what;
        const std::vector<float> got = readRgba(in.target, res);

        const auto [lowGroups, highGroups] = buildMeshGroupLut({"a_low"}, {"a_high", c.upperName}, "_low", "_high");
        // Each of the two rectangles has two triangles, so each part's group appears twice, in the
        // order in which `makeHigh` appended them.
        const std::vector<uint32_t> triGroups{highGroups[0], highGroups[0], highGroups[1], highGroups[1]};
        // Without the same-name rule the texel gets no group, which turns the filter of the
        // reference off.
        const uint32_t texelGroup = c.sameName ? lowGroups[0] : kNoMeshGroup;
        const float diagonal = diagonalOf(in);
        int occluded = 0;
        for (int i = 0; i < res * res; ++i) {
            if (!covered(view, i))
                continue;
            const Vec3 p = cpuPos(view, i);
            const Vec3 lowN = test::normalized(cpuNormal(view, i));
            Vec3 n = lowN, origin = p;
            float selfHit = c.s.cageOffset * diagonal;
            if (c.worldNormal) {
                // Maps the stored range 0 to 1 back to -1 to 1. The values went through a
                // half-float texture, so the length is restored afterwards.
                n = test::normalized({worldNormal[size_t(i) * 4] * 2 - 1, worldNormal[size_t(i) * 4 + 1] * 2 - 1,
                                      worldNormal[size_t(i) * 4 + 2] * 2 - 1});
                const float cage = std::max(c.s.cageOffset, 0.001f) * diagonal;
                // Looks for the high surface along the low-poly normal, from one cage above to one
                // cage below the texel, and accepts either facing.
                const float t = cpuNearestTwoSided(*high, test::add(p, test::scale(lowN, cage)),
                                                   test::scale(lowN, -1.0f), 2 * cage);
                if (t >= 0.0f && t < 2 * cage)
                    origin = test::add(p, test::scale(lowN, cage - t));
                // With the origin on the high surface the cage is no longer a fitting self-hit
                // distance, so the minimum occluder distance takes its place.
                selfHit = c.s.minOccluder * diagonal;
            }
            const float expect = cpuAoThickness(*high, triGroups, texelGroup, origin, n, selfHit, diagonal, c.s);
            const float value = got[size_t(i) * 4];
            // One ray of the set may fall on the other side of the occluder's edge because of
            // rounding. With 24 rays that is worth 1 / 24 = 0.042, and the rest covers the storage
            // format.
            ASSERT_NEAR(value, expect, 1.0f / float(c.s.samples) + 2e-3f) << c.what << " texel " << i;
            ASSERT_GE(value, c.expectMin - 2e-3f) << c.what << " texel " << i;
            occluded += value < 0.999f;
        }
        if (c.expectMin < 1.0f) {
            // Shows that the occluder really darkened some texels; a result of 1 everywhere would
            // mean that the case tests nothing.
            EXPECT_GT(occluded, 0) << c.what;
        }
    }
}

// Thickness of a slab: the mean distance to the opposite side over the max distance.
TEST_F(BakeRayCastGlTest, ThicknessOfASlabMatchesBruteForce)
{
    const int res = 32;
    auto slab = std::make_shared<Mesh>(*test::makeTwoMaterialCube());
    // Scaling along one axis keeps the faces of the cube perpendicular to the axes, so their
    // normals remain correct without being recomputed.
    for (Mesh::Vertex& v : slab->vertices)
        v.position[2] *= 0.25f;
    // Closes the mesh again after its vertices moved, and states the parts again: eight triangles
    // in the first, four in the second.
    test::finishMesh(*slab, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
    std::shared_ptr<const Mesh> mesh = slab;
    bake->setLowPolyMesh(mesh);
    const GBufferBuilder::View view = gbufferOf(mesh, res);
    AoSettings s;
    s.mode = 1;
    s.samples = 16;
    s.maxDistance = 3.0f;
    BakeRenderer::AOThicknessInputs in;
    fillCommon(in, view, target(GL_R16, res));
    in.mode = 1;
    in.sampleCount = s.samples;
    in.maxDistance = s.maxDistance;
    ASSERT_TRUE(bake->dispatchAOThickness(in));
    const std::vector<float> got = readRgba(in.target, res);
    for (int i = 0; i < res * res; ++i) {
        if (!covered(view, i))
            continue;
        // Thickness rays go inwards, so the normal is negated. They meet the far sides from
        // behind, and therefore back faces must count. The self-hit distance of 0 is raised to the
        // lower bound inside the function.
        const float expect = cpuAoThickness(*mesh, {}, kNoMeshGroup, cpuPos(view, i),
                                            test::scale(test::normalized(cpuNormal(view, i)), -1.0f), 0.0f,
                                            diagonalOf(in), s);
        ASSERT_NEAR(got[size_t(i) * 4], expect, 2e-3f) << "texel " << i;
    }
}

// ---- Large hierarchies, tiles and zero normals -------------------------------------------------

// A storage limit of a few kilobytes makes a small sphere take the split and refused paths: the
// split bake equals the unsplit one texel for texel, a refused side draws nothing, and a refused
// high poly is never replaced by the low poly. Tiny tiles give the same bake as one draw.
TEST_F(BakeRayCastGlTest, SplitTiledAndRefusedHierarchies)
{
    const int res = 24;
    auto sphere = test::makeUvSphere(1.0f, 24, 12); // 528 triangles, 50 KB of triangle records
    const GBufferBuilder::View view = gbufferOf(sphere, res);
    auto bakeBoth = [&](std::vector<float>& ao, std::vector<float>& normal) {
        BakeRenderer::AOThicknessInputs in;
        fillCommon(in, view, target(GL_RGBA16F, res));
        in.sampleCount = 8;
        in.maxDistance = 3.0f;
        // Mode 1 makes this a thickness bake, so the vectors called `ao` hold thickness. On a
        // closed sphere the inward rays have something to hit, whereas outward rays would give 1
        // everywhere.
        in.mode = 1;
        BakeRenderer::WorldNormalInputs wn;
        fillCommon(wn, view, target(GL_RGBA16F, res));
        wn.cageOffset = 0.01f;
        // If the first pass is refused the second isn't dispatched, so its target stays as it was
        // created.
        const bool drawn = bake->dispatchAOThickness(in) && bake->dispatchWorldNormal(wn);
        ao = readRgba(in.target, res);
        normal = readRgba(wn.target, res);
        return drawn;
    };
    bake->setLowPolyMesh(sphere);
    std::vector<float> aoWhole, normalWhole;
    ASSERT_TRUE(bakeBoth(aoWhole, normalWhole));
    // Without a limit all 528 triangles fit into one chunk.
    EXPECT_EQ(bake->lowPolySet().trisPerChunk, 528);

    bake->setStorageBlockLimit(20000); // 208 records per chunk: three chunks
    bake->setLowPolyMesh(sphere);
    ASSERT_TRUE(bake->lowPolySet().usable());
    // A record takes 96 bytes: 20000 / 96 gives 208 whole records, and 528 triangles fill two
    // chunks and 112 records of a third. Hence the third buffer exists and the fourth is 0.
    EXPECT_EQ(bake->lowPolySet().trisPerChunk, 208);
    EXPECT_NE(bake->lowPolySet().tris[2], 0u);
    EXPECT_EQ(bake->lowPolySet().tris[3], 0u);
    std::vector<float> aoSplit, normalSplit;
    ASSERT_TRUE(bakeBoth(aoSplit, normalSplit));
    // Compared without tolerance: the chunks only change where a record is stored, so each ray
    // must find the same hit and compute the same value.
    EXPECT_EQ(aoSplit, aoWhole);
    EXPECT_EQ(normalSplit, normalWhole);

    bake->setStorageBlockLimit(0);
    // The limit takes effect when a mesh is set, so the low poly is set again to get back to a
    // single chunk.
    bake->setLowPolyMesh(sphere);
    // With 8 rays per texel the budget of 40 rays is worth 5 texels, and the largest square tile
    // within it is 2 x 2. The target of 24 texels is then 12 tiles wide.
    bake->setRaysPerDraw(8 * 5); // 5 texels per draw: 2 x 2 tiles
    std::vector<float> aoTiled, normalTiled;
    ASSERT_TRUE(bakeBoth(aoTiled, normalTiled));
    EXPECT_EQ(aoTiled, aoWhole);
    EXPECT_EQ(normalTiled, normalWhole);
    // Ends the tiling so the remaining bakes are drawn whole again.
    bake->setRaysPerDraw(0);

    // Has to exist before the mesh is set, since the warning is logged during that call.
    test::LogCapture log;
    // 10000 / 96 gives 104 records per chunk, and 528 / 104 rounds up to 6.
    bake->setStorageBlockLimit(10000); // six chunks would be needed
    bake->setLowPolyMesh(sphere);
    EXPECT_TRUE(bake->lowPolyRefused());
    EXPECT_FALSE(bake->lowPolySet().usable());
    EXPECT_EQ(log.warningCount(QStringLiteral("low-poly hierarchy of 528 triangles refused")), 1);
    std::vector<float> aoRefused, normalRefused;
    EXPECT_FALSE(bakeBoth(aoRefused, normalRefused));
    // Fresh targets are filled with -1, a value no bake writes, so it proves that the refused pass
    // left every texel alone.
    EXPECT_TRUE(std::all_of(aoRefused.begin(), aoRefused.end(), [](float v) { return v == -1.0f; }));

    // A high poly that is refused while the low poly fits: nothing is traced in its place.
    bake->setStorageBlockLimit(0);
    bake->setLowPolyMesh(sphere);
    // Lowered only after the low poly was set: the low poly keeps its whole hierarchy while the
    // high poly, although the same sphere, is refused.
    bake->setStorageBlockLimit(10000);
    bake->setHighPolyMesh(sphere);
    EXPECT_TRUE(bake->highPolyRefused());
    EXPECT_FALSE(bake->lowPolyRefused());
    BakeRenderer::NormalInputs normal;
    fillCommon(normal, view, target(GL_RGBA16F, res));
    EXPECT_FALSE(bake->dispatchNormal(normal));
    const std::vector<float> untouched = readRgba(normal.target, res);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](float v) { return v == -1.0f; }));
    // With the high poly gone the low poly is traced again, and the very same inputs that were
    // refused before are now drawn.
    bake->setHighPolyMesh(nullptr);
    EXPECT_FALSE(bake->highPolyRefused());
    EXPECT_TRUE(bake->dispatchNormal(normal));
}

// Zero vertex normals on the high poly take the hit triangle's face normal; a zero G-buffer normal
// takes each pass's no-hit value. No pass writes NaN.
TEST_F(BakeRayCastGlTest, ZeroNormalsGiveNoNaN)
{
    const int res = 16;
    auto low = makeLowPlane();
    auto highMesh = std::make_shared<Mesh>();
    const float zero[3] = {0, 0, 0};
    appendRect(*highMesh, -0.5f, -0.5f, 1.5f, 1.5f, 0.01f, true, zero);
    auto high = named(highMesh, {}, {"x"});
    bake->setLowPolyMesh(low);
    bake->setHighPolyMesh(high);
    const GBufferBuilder::View view = gbufferOf(low, res);

    BakeRenderer::WorldNormalInputs wn;
    fillCommon(wn, view, target(GL_RGBA16F, res));
    wn.cageOffset = 0.03f;
    ASSERT_TRUE(bake->dispatchWorldNormal(wn));
    BakeRenderer::NormalInputs tn;
    fillCommon(tn, view, target(GL_RGBA16F, res));
    tn.worldTangent = view.worldTangentTex;
    tn.cageOffset = 0.03f;
    ASSERT_TRUE(bake->dispatchNormal(tn));
    const std::vector<float> world = readRgba(wn.target, res), tangent = readRgba(tn.target, res);
    for (int i = 0; i < res * res; ++i) {
        if (!covered(view, i))
            continue;
        // The face normal is +Z and encodes the same in both spaces, since the tangent frame of
        // the low plane is the world axes.
        const Vec3 up{0.5f, 0.5f, 1.0f};
        for (int k = 0; k < 3; ++k) {
            ASSERT_NEAR(world[size_t(i) * 4 + k], up[k], 2e-3f) << "texel " << i;
            ASSERT_NEAR(tangent[size_t(i) * 4 + k], up[k], 2e-3f) << "texel " << i;
        }
    }

    // A hand-made G-buffer whose covered texels have a zero normal and tangent.
    std::vector<float> zeros(size_t(res) * res * 4, 0.0f), ones(size_t(res) * res, 1.0f);
    const GLuint zeroNormal = target(GL_RGBA16F, res, 0.0f);
    // Marks every texel as covered, so the checks below can go over the whole target.
    const GLuint mask = target(GL_R8, res, 1.0f);
    auto common = [&](BakeRenderer::SurfaceInputs& in, GLenum format) {
        // Has to come first, as it fills all common inputs from the view. Normal and mask are then
        // replaced, while the other inputs stay those of the real view.
        fillCommon(in, view, target(format, res));
        in.worldNormal = zeroNormal;
        in.uvMask = mask;
    };
    BakeRenderer::WorldNormalInputs w;
    common(w, GL_RGBA16F);
    BakeRenderer::NormalInputs n;
    common(n, GL_RGBA16F);
    n.worldTangent = zeroNormal;
    BakeRenderer::CurvatureInputs cv;
    common(cv, GL_RGBA16F);
    BakeRenderer::ColorIdHighPolyInputs id;
    common(id, GL_RGBA16F);
    BakeRenderer::AOThicknessInputs ao;
    common(ao, GL_RGBA16F);
    ASSERT_TRUE(bake->dispatchWorldNormal(w));
    ASSERT_TRUE(bake->dispatchNormal(n));
    ASSERT_TRUE(bake->dispatchCurvature(cv));
    ASSERT_TRUE(bake->dispatchColorIdHighPoly(id));
    ASSERT_TRUE(bake->dispatchAOThickness(ao));
    struct Expect {
        const char* what;
        GLuint tex;
        float value[4];
    };
    // The neutral value of each pass: a zero vector encodes to grey, the tangent normal is flat,
    // curvature is 0.5, the ID is transparent and occlusion is fully open.
    const Expect expects[] = {
        {"world normal", w.target, {0.5f, 0.5f, 0.5f, 1.0f}}, {"tangent normal", n.target, {0.5f, 0.5f, 1.0f, 1.0f}},
        {"curvature", cv.target, {0.5f, 0.5f, 0.5f, 1.0f}},   {"high-poly ID", id.target, {0, 0, 0, 0}},
        {"ambient occlusion", ao.target, {1, 1, 1, 1}},
    };
    for (const Expect& e : expects) {
        const std::vector<float> got = readRgba(e.tex, res);
        // Goes over all four channels of every texel. A NaN fails too, because no comparison with
        // it is true.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], e.value[i % 4], 2e-3f) << e.what << " value " << i;
    }
}

} // namespace
} // namespace tsln::render
