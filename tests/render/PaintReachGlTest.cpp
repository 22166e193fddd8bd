// Each dab drawing only the triangles and texels it can reach paints exactly what the whole-mesh
// draw paints: the same batches go through the paint renderer with and without the mesh's reach,
// and every target, accumulation and snapshot must come back byte for byte, or the test names the
// first dab and texel that differ. Meshes with triangles far larger and far smaller than the
// brush, islands apart in UV beside each other in the world, UVs stacked on one another and
// touching the texture's border; every deposit path, stamp shape and gate, at 8 to 64 texels.
#include "PaintTestRig.h"

#include "render/MeshPaintBvh.h"
#include "render/PaintReach.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QColor>
#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tsln::test {
namespace {

using render::PaintReach;

struct MeshCase
{
    const char* name;
    std::function<std::shared_ptr<Mesh>()> make;
    int32_t set = 0;
};

// A unit square whose 2 x 2 quarters sit in the world side by side but in UV in crossed cells, two
// of them reaching the border of the texture: every edge between quarters is a seam.
std::shared_ptr<Mesh> seamedSquare()
{
    auto mesh = std::make_shared<Mesh>();
    const float cells[4][2] = {{0.5f, 0.5f}, {0.0f, 0.5f}, {0.55f, 0.0f}, {0.0f, 0.02f}};
    for (int q = 0; q < 4; ++q) {
        const float x0 = float(q % 2) * 0.5f, y0 = float(q / 2) * 0.5f;
        const float p[4][3] = {{x0, y0, 0}, {x0 + 0.5f, y0, 0}, {x0 + 0.5f, y0 + 0.5f, 0}, {x0, y0 + 0.5f, 0}};
        const float u0 = cells[q][0], v0 = cells[q][1], s = 0.45f + 0.05f * float(q % 2);
        const float uv[4][2] = {{u0, v0}, {u0 + s, v0}, {u0 + s, v0 + s}, {u0, v0 + s}};
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    }
    finishMesh(*mesh);
    return mesh;
}

// Two quads of the unit square, 0.05 apart in depth, both over the whole UV square.
std::shared_ptr<Mesh> stackedQuads()
{
    auto mesh = std::make_shared<Mesh>();
    const float axisU[3] = {1, 0, 0}, axisV[3] = {0, 1, 0};
    for (float z : {0.0f, 0.05f}) {
        const float origin[3] = {0, 0, z};
        appendGrid(*mesh, origin, axisU, axisV, 1);
    }
    finishMesh(*mesh);
    return mesh;
}

// Left half two large triangles, right half a fine grid, and two triangles no bound holds for: a
// sliver and one whose UVs lie on a line.
std::shared_ptr<Mesh> mixedSquare()
{
    auto mesh = std::make_shared<Mesh>();
    const float p[4][3] = {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {0, 1, 0}};
    const float uv[4][2] = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}};
    appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
    appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    const float origin[3] = {0.5f, 0, 0}, axisU[3] = {0.5f, 0, 0}, axisV[3] = {0, 1, 0};
    const size_t gridStart = mesh->vertices.size();
    appendGrid(*mesh, origin, axisU, axisV, 16);
    for (size_t i = gridStart; i < mesh->vertices.size(); ++i)
        mesh->vertices[i].uv[0] = 0.5f + 0.5f * mesh->vertices[i].uv[0];
    const float sliver[3][3] = {{0.1f, 0.2f, 0}, {0.9f, 0.8f, 0}, {0.1f, 0.21f, 0}};
    const float sliverUv[3][2] = {{0.6f, 0.1f}, {0.95f, 0.9f}, {0.6f, 0.1005f}};
    appendTriangle(*mesh, sliver[0], sliver[1], sliver[2], sliverUv[0], sliverUv[1], sliverUv[2]);
    const float line[3][3] = {{0.2f, 0.7f, 0}, {0.3f, 0.75f, 0}, {0.25f, 0.9f, 0}};
    const float lineUv[3][2] = {{0.05f, 0.9f}, {0.2f, 0.95f}, {0.35f, 1.0f}};
    appendTriangle(*mesh, line[0], line[1], line[2], lineUv[0], lineUv[1], lineUv[2]);
    finishMesh(*mesh);
    return mesh;
}

void PrintTo(const MeshCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<MeshCase> meshCases()
{
    return {
        {"LargeQuad", [] { return makeQuad(); }},
        {"FineGrid", [] { return makePlaneGrid(24); }},
        {"Seams", seamedSquare},
        {"StackedUvs", stackedQuads},
        {"Mixed", mixedSquare},
        {"CubeSet0", makeTwoMaterialCube, 0},
        {"CubeSet1", makeTwoMaterialCube, 1},
    };
}

struct BatchCase
{
    const char* name;
    bool brush = false;
    bool uvSpace = false;
    int stampKind = 0;
    bool erase = false;
    int smudge = -1; // -1 none, else the carry
    bool smooth = false;
    bool cullAndOcclude = false;
    bool gates = false; // selection, island mask and stencil
    int falloff = 0;
    float hardness = 0.4f;
    const TargetFormat* format = &kRgba8;
};

void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<BatchCase> batchCases()
{
    std::vector<BatchCase> cases;
    auto add = [&](const char* name, auto edit) {
        BatchCase c;
        c.name = name;
        edit(c);
        cases.push_back(c);
    };
    add("AirbrushCircles", [](BatchCase&) {});
    add("BrushCircles", [](BatchCase& c) { c.brush = true; });
    add("BrushEraserCulledAndOccluded", [](BatchCase& c) { c.brush = c.erase = c.cullAndOcclude = true; });
    add("SmudgeWithCarry", [](BatchCase& c) { c.brush = true; c.smudge = 1; });
    add("Blend", [](BatchCase& c) { c.brush = true; c.smudge = 0; c.format = &kRg8; });
    add("BoxSmoothInIslands", [](BatchCase& c) { c.brush = c.smooth = c.gates = true; });
    add("SquareStampsAirbrush", [](BatchCase& c) { c.stampKind = 1; });
    add("HexagonStampsBrush", [](BatchCase& c) { c.stampKind = 2; c.brush = true; });
    add("AlphaStampWithABrightBorder", [](BatchCase& c) { c.stampKind = 3; c.cullAndOcclude = true; });
    add("UvCirclesAirbrush", [](BatchCase& c) { c.uvSpace = true; c.format = &kRg8; });
    add("UvSquaresBrush", [](BatchCase& c) { c.uvSpace = true; c.stampKind = 1; c.brush = true; });
    add("GatedAirbrush", [](BatchCase& c) { c.gates = true; });
    add("GatedBrushSrgb", [](BatchCase& c) { c.gates = c.brush = true; c.format = &kSrgb8Alpha8; });
    add("ConstantHardEdge", [](BatchCase& c) { c.falloff = 5; c.hardness = 1.0f; });
    return cases;
}

// Dabs scattered over the mesh's box and a little past it, some swept, of very different sizes;
// UV centres reach past the texture's border.
std::vector<DabInstance> scatter(const Mesh& mesh, int size, uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float extent = std::max(mesh.boundsMax[0] - mesh.boundsMin[0], mesh.boundsMax[1] - mesh.boundsMin[1]);
    std::vector<DabInstance> dabs(static_cast<size_t>(count));
    for (DabInstance& d : dabs) {
        for (int k = 0; k < 3; ++k) {
            const float lo = mesh.boundsMin[k] - 0.05f * extent, hi = mesh.boundsMax[k] + 0.05f * extent;
            d.currWorldPos[k] = uniform(lo, hi);
            d.prevWorldPos[k] = d.currWorldPos[k];
        }
        if (uniform(0.0f, 1.0f) < 0.5f)
            for (int k = 0; k < 2; ++k)
                d.prevWorldPos[k] += uniform(-0.15f, 0.15f) * extent;
        d.radius3D = uniform(0.02f, 0.3f) * extent;
        d.radiusPx = d.radius3D / extent * float(size) * uniform(0.5f, 1.5f);
        d.uv[0] = uniform(-0.08f, 1.08f);
        d.uv[1] = uniform(-0.08f, 1.08f);
        d.radiusUV = uniform(0.03f, 0.3f);
        d.rotation = uniform(0.0f, 3.0f);
        d.opacity = uniform(0.3f, 1.0f);
        d.dragDirX = uniform(-1.0f, 1.0f);
        d.dragDirY = uniform(-1.0f, 1.0f);
        d.smudgeStrength = 0.8f;
    }
    return dabs;
}

std::vector<Texel> pattern(int size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Texel> texels(size_t(size) * size_t(size));
    for (Texel& t : texels)
        for (float& c : t)
            c = float(byte(rng)) / 255.0f;
    return texels;
}

// Bytes of level 0 as stored, read without conversion.
std::vector<uint8_t> storedBytes(QOpenGLFunctions_4_5_Core* gl, GLuint texture, int size)
{
    std::vector<uint8_t> bytes(size_t(size) * size_t(size) * 16);
    GLuint view = 0;
    GLint format = 0;
    gl->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // sRGB storage is read through a plain view, so the bytes come back undecoded.
    if (format == GL_SRGB8_ALPHA8) {
        gl->glGenTextures(1, &view);
        gl->glTextureView(view, GL_TEXTURE_2D, texture, GL_RGBA8, 0, 1, 0, 1);
    }
    gl->glGetTextureImage(view ? view : texture, 0, GL_RGBA, GL_FLOAT, GLsizei(bytes.size()), bytes.data());
    if (view)
        gl->glDeleteTextures(1, &view);
    return bytes;
}

// Where two read-backs first differ, or an empty text.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int size)
{
    for (size_t i = 0; i < a.size(); i += 16)
        if (std::memcmp(&a[i], &b[i], 16) != 0) {
            const size_t texel = i / 16;
            const float* x = reinterpret_cast<const float*>(&a[i]);
            const float* y = reinterpret_cast<const float*>(&b[i]);
            return "texel (" + std::to_string(texel % size_t(size)) + ", " + std::to_string(texel / size_t(size)) +
                   "): " + std::to_string(x[0]) + " " + std::to_string(x[1]) + " " + std::to_string(x[2]) + " " +
                   std::to_string(x[3]) + " whole mesh vs " + std::to_string(y[0]) + " " + std::to_string(y[1]) +
                   " " + std::to_string(y[2]) + " " + std::to_string(y[3]) + " reached";
        }
    return {};
}

class PaintReachGlTest : public GlTest, public ::testing::WithParamInterface<std::tuple<MeshCase, BatchCase>>
{
protected:
    struct Run
    {
        std::vector<uint8_t> target, accum, snapshot;
    };

    // The batch's first `count` dabs from the same start, through the whole mesh or the reach.
    Run paint(PaintRig& rig, const PaintReach* reach, int size, const std::vector<DabInstance>& dabs, size_t count)
    {
        const MeshCase& m = std::get<0>(GetParam());
        const BatchCase& b = std::get<1>(GetParam());
        const std::vector<Texel> start = pattern(size, 7);
        const GLuint target = rig.makeTarget(*b.format, size, start);
        const GLuint snapshot = b.brush ? rig.makeTarget(*b.format, size, start, false) : 0;
        const GLuint accum = b.brush ? rig.makeFloatTexture(GL_R8, size, std::vector<float>(size_t(size * size), 0.0f))
                                     : 0;
        std::vector<DabInstance> batch(dabs.begin(), dabs.begin() + long(count));
        PaintRenderer::PaintInputs in = rig.inputs(target, size, batch);
        in.mesh = rig.mesh.get();
        in.setIndex = m.set;
        in.reach = reach;
        in.color = {0.9f, 0.35f, 0.1f, 1.0f};
        in.hardness = b.hardness;
        in.falloffPreset = b.falloff;
        in.doMasking = b.brush;
        in.snapshotTex = snapshot;
        in.maskAccumTex = accum;
        in.erase = b.erase;
        in.smudge = b.smudge >= 0;
        in.smudgeCarry = uint8_t(std::max(b.smudge, 0));
        in.smooth = b.smooth;
        in.smoothRadius = 2;
        in.backfaceCull = in.depthOcclusion = b.cullAndOcclude;
        in.stampKind = b.stampKind;
        in.brushAlphaTex = b.stampKind == 3 ? m_alpha : 0;
        in.useUvDistance = b.uvSpace;
        if (b.gates) {
            in.useSelection = true;
            in.selectionTex = rig.makeFloatTexture(GL_R8, size, gradient(size, 0));
            in.useIslandMask = true;
            in.islandMaskTex = rig.makeFloatTexture(GL_R8, size, gradient(size, 1));
            in.useStencil = true;
        }
        if (reach) {
            // Only what the reach plans is drawn apart from the whole mesh; a batch it leaves to
            // the whole-mesh draw compares that draw with itself.
            render::DabFootprint footprint;
            footprint.uvSpace = in.useUvDistance;
            footprint.stampKind = in.stampKind;
            footprint.size = in.size;
            render::ReachPlan plan;
            m_planned = reach->plan(in.mesh, in.indexCount, in.setIndex, footprint, in.dabs, in.dabCount, plan);
        }
        rig.paint.dispatchPaint(in);
        Run run;
        run.target = storedBytes(gl(), target, size);
        if (b.brush) {
            run.accum = storedBytes(gl(), accum, size);
            run.snapshot = storedBytes(gl(), snapshot, size);
        }
        return run;
    }

    // A soft gate that opens along x (axis 0) or y (axis 1), shut on the first fifth.
    static std::vector<float> gradient(int size, int axis)
    {
        std::vector<float> values(size_t(size) * size_t(size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const float t = float(axis == 0 ? x : y) / float(size);
                values[size_t(y * size + x)] = std::clamp((t - 0.2f) * 2.0f, 0.0f, 1.0f);
            }
        return values;
    }

    static std::string compare(const Run& whole, const Run& reached, int size)
    {
        for (const auto& [name, a, b] : {std::tuple{"target", &whole.target, &reached.target},
                                         std::tuple{"accumulation", &whole.accum, &reached.accum},
                                         std::tuple{"snapshot", &whole.snapshot, &reached.snapshot}}) {
            const std::string d = firstDifference(*a, *b, size);
            if (!d.empty())
                return std::string(name) + " " + d;
        }
        return {};
    }

    void makeStamps(PaintRig& rig)
    {
        // An alpha image bright to its border: a stamp texel just past the footprint's edge, where
        // the edge band still covers, deposits.
        std::vector<Texel> alpha(16 * 16);
        for (int i = 0; i < 16 * 16; ++i)
            alpha[size_t(i)] = {0.6f + 0.02f * float(i % 16), 0.9f, 0.7f, 1.0f};
        m_alpha = rig.makeTarget(kRgba8, 16, alpha);
        QImage stencil(8, 8, QImage::Format_RGBA8888);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                stencil.setPixelColor(x, y, QColor(x * 30, 200, y * 30, 120 + 16 * x));
        rig.paint.setStencilTexture(stencil);
    }

    GLuint m_alpha = 0;
    bool m_planned = false; // whether the last batch painted through the reach was planned
};

TEST_P(PaintReachGlTest, ReachedDabsPaintWhatTheWholeMeshPaints)
{
    const MeshCase& m = std::get<0>(GetParam());
    PaintRig rig(gl());
    rig.setMesh(m.make());
    makeStamps(rig);
    render::MeshPaintBvh bvh;
    bvh.build(*rig.mesh);
    render::PaintReach reach;
    reach.build(rig.mesh, bvh);
    ASSERT_FALSE(reach.empty());

    for (int size : {8, 16, 32, 64}) {
        rig.paint.setStencilParams(float(size) * 0.4f, float(size) * 0.6f, 1.2f, 0.3f, float(size) * 0.5f,
                                   float(size) * 0.4f, float(size), float(size));
        rig.prepass(size);
        const std::vector<DabInstance> dabs = scatter(*rig.mesh, size, 11u + uint32_t(size), 12);
        const Run whole = paint(rig, nullptr, size, dabs, dabs.size());
        const Run reached = paint(rig, &reach, size, dabs, dabs.size());
        // Every mesh here is fine enough in UV at 64 texels for the reach to plan its dabs.
        if (size == 64)
            EXPECT_TRUE(m_planned) << "the reach left the batch to the whole-mesh draw: nothing was compared";
        const std::string difference = compare(whole, reached, size);
        if (difference.empty())
            continue;
        // Name the first dab whose prefix of the batch differs.
        size_t dab = 1;
        while (dab < dabs.size() && compare(paint(rig, nullptr, size, dabs, dab), paint(rig, &reach, size, dabs, dab),
                                            size)
                                        .empty())
            ++dab;
        ADD_FAILURE() << size << " texels, dab " << dab - 1 << ": " << difference;
    }
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Cases, PaintReachGlTest,
                         ::testing::Combine(::testing::ValuesIn(meshCases()), ::testing::ValuesIn(batchCases())),
                         [](const ::testing::TestParamInfo<std::tuple<MeshCase, BatchCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace tsln::test
