// A stroke across a UV seam, through whole renderer frames: beside every seam edge the texel that
// filtering reads past the island edge must carry what the surface holds across the seam, so the two
// sides meet on the model while the stroke paints and after it ends.
#include "render/GlTextureTestUtil.h"
#include "RendererTestTarget.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include "mesh/SeamSourceMap.h"
#include "model/Project.h"
#include "render/facade/Renderer.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace tsln::render {
namespace {

constexpr int kRes = 128;
constexpr int kView = 192;
constexpr uint32_t kLayer = 1;

// The UV sphere cut at two meridians into two islands side by side, so that its seams at longitude 0
// and 180 degrees each join two islands.
std::shared_ptr<Mesh> makeTwoIslandSphere()
{
    std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, 24, 12);
    for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
        // Reaches the corners through the indices and edits them in place, which relies on each
        // vertex belonging to one triangle only; a shared one would be remapped twice.
        Mesh::Vertex* corners[3] = {&mesh->vertices[mesh->indices[t]], &mesh->vertices[mesh->indices[t + 1]],
                                    &mesh->vertices[mesh->indices[t + 2]]};
        // Decided for the whole triangle by its largest u. A triangle that merely touches u = 0.5
        // from the left has a maximum of exactly 0.5 and stays in the left island, so no triangle
        // is torn across the gap.
        const bool east = std::max({corners[0]->uv[0], corners[1]->uv[0], corners[2]->uv[0]}) > 0.5f;
        for (Mesh::Vertex* v : corners) {
            const float u = east ? v->uv[0] - 0.5f : v->uv[0];
            // The left half maps u = 0 to 0.5 onto 0.03 to 0.47, the right half maps 0.5 to 1 onto
            // 0.53 to 0.97. The gap of 0.06 is nearly 8 texels at 128, which leaves room for a
            // gutter on both sides.
            v->uv[0] = (east ? 0.53f : 0.03f) + 0.88f * u;
            v->uv[1] = 0.03f + 0.94f * v->uv[1];
        }
    }
    return mesh;
}

// One mesh with a camera that sees its seam and a stroke that crosses it. The mesh is held as a
// function, so it is built only when the case is opened.
struct SeamCase
{
    const char* name;
    std::function<std::shared_ptr<Mesh>()> mesh;
    QVector3D eye;
    // The stroke's path on the surface, t in 0..1; it crosses a seam.
    std::function<std::array<float, 3>(float t)> path;
};

// Each case gets its own renderer through open(), while the render target is shared by them all.
// expectSidesMeet() then reads back whatever the latest frame left.
class RendererSeamGlTest : public test::GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_target.create(gl(), kView);
    }

    void TearDown() override
    {
        if (m_renderer)
            m_renderer->shutdown();
        m_renderer.reset();
        m_target.destroy();
        GlTest::TearDown();
    }

    void open(const SeamCase& c)
    {
        // The previous case's renderer is shut down before the project it points to is rewritten
        // below.
        if (m_renderer)
            m_renderer->shutdown();
        TextureSet set = TextureSet::makeWithChannels("Set", kRes, {ChannelKind::BaseColor});
        set.layerStack.layers.clear();
        Layer layer;
        layer.id = kLayer;
        layer.kind = LayerKind::Paint;
        layer.channelStates.resize(1);
        set.layerStack.layers.push_back(layer);
        set.layerStack.activeLayerId = kLayer;
        set.layerStack.recomputeNextIdAfterLoad();
        // Both sets have the same size, but only set 0 is active, painted and compared.
        m_project.textureSets = {set, TextureSet::makeWithChannels("Other", kRes, {ChannelKind::BaseColor})};
        m_project.activeTextureSetIndex = 0;

        // Kept in a member because the seam search in expectSidesMeet() needs the bounds of the
        // same mesh the renderer draws.
        m_mesh = c.mesh();
        m_renderer = std::make_unique<Renderer>(gl());
        m_renderer->initialize();
        m_renderer->setMesh(m_mesh);
        m_renderer->setProject(&m_project);

        QMatrix4x4 proj;
        proj.perspective(45.0f, 1.0f, 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(c.eye, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        m_inputs = {};
        m_inputs.viewProj = proj * view;
        m_inputs.invViewProj = m_inputs.viewProj.inverted();
        m_inputs.cameraPos = c.eye;
        m_inputs.targetFramebuffer = m_target.fbo;
        m_inputs.viewportWidth = kView;
        m_inputs.viewportHeight = kView;
        m_inputs.viewportLogicalWidth = float(kView);
        m_inputs.viewportLogicalHeight = float(kView);
        // Draws once before any paint, so the stroke starts on a renderer that has already taken
        // in the mesh and project.
        frame();
    }

    void frame() { m_renderer->render(m_inputs); }

    static std::vector<PaintOperation> strokeOps(const SeamCase& c)
    {
        std::vector<PaintOperation> ops;
        // 41 dabs, both ends of the path included, so t advances by 0.025. On the cube path that
        // is 0.035 in world units, far below the radius of 0.25, so the dabs overlap heavily.
        for (int i = 0; i <= 40; ++i) {
            PaintOperation op;
            op.layerId = kLayer;
            op.channel = 0;
            op.worldPos = c.path(float(i) / 40.0f);
            if (i > 0) {
                op.hasPrevWorldPos = true;
                op.prevWorldPos = ops.back().worldPos;
            }
            op.radius3D = 0.25f;
            op.radiusPx = 20.0f;
            op.radiusUV = 0.04f;
            op.color = {0.9f, 0.2f, 0.1f, 1.0f};
            op.hardness = 0.9f;
            // Full opacity with a hard brush lets the core of the stroke reach an alpha of 255,
            // which expectSidesMeet() demands before it compares a texel.
            op.opacity = 1.0f;
            op.doMasking = true;
            op.strokeId = 1;
            ops.push_back(op);
        }
        return ops;
    }

    std::vector<uint8_t> read(GLuint texture)
    {
        return test::readTight(gl(), texture, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }

    // For every gutter texel beside an island edge whose seam partner lies across the seam, and where
    // the stroke covers the edge and the partner fully: the composite there must hold the partner's
    // colour. Returns how many texels were compared.
    int expectSidesMeet(const char* when)
    {
        const GBufferBuilder::View g = m_renderer->activeGbufferView();
        EXPECT_TRUE(g.valid && g.cpuUvMask && g.cpuWorldPos);
        // ASSERT macros cannot be used in a function that returns a value, so the condition is
        // tested again to leave early. The 0 returned also fails the caller's minimum.
        if (!g.valid || !g.cpuUvMask || !g.cpuWorldPos)
            return 0;
        std::vector<uint8_t> mask(size_t(kRes) * kRes);
        // Copied row by row, because a QImage may pad its scan lines while the seam search takes a
        // tightly packed mask.
        for (int y = 0; y < kRes; ++y)
            std::copy_n(g.cpuUvMask->constScanLine(y), kRes, mask.begin() + ptrdiff_t(y) * kRes);
        const std::vector<uint32_t> partners =
            SeamSourceMap::compute(kRes, mask, *g.cpuWorldPos, m_mesh->boundsMin, m_mesh->boundsMax, 1);
        const std::vector<uint8_t> composite = read(m_renderer->layerTextures().compositeTex(0, 0));
        const std::vector<uint8_t> paint = read(m_renderer->layerTextures().paintTex(0, kLayer, 0));
        auto fullyPainted = [&](size_t i) { return paint[i * 4 + 3] == 255; };

        int compared = 0;
        for (int y = 0; y < kRes; ++y) {
            for (int x = 0; x < kRes; ++x) {
                const size_t i = size_t(y) * kRes + size_t(x);
                if (partners[i] == SeamSourceMap::kNoPartner)
                    continue;
                // A partner is packed with its row in the upper 16 bits and its column in the
                // lower 16. For example 0x00050010 is row 5, column 16, which gives index 5 * 128
                // + 16 = 656.
                const size_t p = size_t(partners[i] >> 16) * kRes + (partners[i] & 0xFFFFu);
                bool inside = fullyPainted(p);
                // Every island texel among the eight around the gutter texel must be fully painted
                // as well. At the soft rim of the stroke the two sides may rightly differ, so such
                // places say nothing about the seam. Neighbours outside the texture or the islands
                // are passed over.
                for (int dy = -1; dy <= 1 && inside; ++dy)
                    for (int dx = -1; dx <= 1 && inside; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < kRes && ny < kRes && mask[size_t(ny) * kRes + size_t(nx)] >= 128)
                            inside = fullyPainted(size_t(ny) * kRes + size_t(nx));
                    }
                if (!inside)
                    continue;
                ++compared;
                int worst = 0;
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::abs(int(composite[i * 4 + k]) - int(composite[p * 4 + k])));
                // The largest difference over the four channels may be 2 steps of 255, which
                // leaves room for rounding when a colour is carried across the seam.
                EXPECT_LE(worst, 2) << when << ": gutter texel " << x << "," << y << " against its partner "
                                    << (partners[i] & 0xFFFFu) << "," << (partners[i] >> 16);
            }
        }
        // Returned so that the caller can insist on a minimum; with nothing compared, no
        // expectation above would have run.
        return compared;
    }

    test::RendererTestTarget m_target;
    Project m_project;
    std::shared_ptr<Mesh> m_mesh;
    std::unique_ptr<Renderer> m_renderer;
    Renderer::FrameInputs m_inputs;
};

TEST_F(RendererSeamGlTest, AStrokeAcrossASeamMeetsItselfOnBothSidesWhilePaintingAndAfter)
{
    const SeamCase cases[] = {
        {"cube, from the +X face over its edge onto +Y", test::makeTwoMaterialCube, QVector3D(3.2f, 2.4f, 4.0f),
         [](float t) {
             // The first half climbs the +X face from y = 0.3 to the edge at y = 1, and the second
             // half crosses +Y from x = 1 to x = 0.3. Both halves meet at the edge at t = 0.5, so
             // the path has no jump.
             return t < 0.5f ? std::array<float, 3>{1.0f, 0.3f + 1.4f * t, 0.1f}
                             : std::array<float, 3>{1.0f - 1.4f * (t - 0.5f), 1.0f, 0.1f};
         }},
        {"sphere, across the meridian where its two islands meet", makeTwoIslandSphere, QVector3D(4.0f, 0.6f, 0.0f),
         [](float t) {
             // Longitude runs from -0.6 to 0.6 and passes the seam at 0 when t = 0.5, where y =
             // 0.1. Taking r from y keeps every point on the unit sphere.
             const float phi = -0.6f + 1.2f * t, y = 0.25f - 0.3f * t;
             const float r = std::sqrt(1.0f - y * y);
             return std::array<float, 3>{r * std::cos(phi), y, -r * std::sin(phi)};
         }},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c);
        StrokeContext context;
        context.doMasking = true;
        context.maskedTextures = {m_renderer->layerTextures().ensurePaintTex(0, kLayer, 0)};
        context.resolution = kRes;
        m_renderer->beginStroke(std::move(context));
        // All dabs go into a single frame while the stroke is still open, so the first check sees
        // the gutter as it stands during painting.
        m_renderer->enqueuePaintOperations(strokeOps(c));
        frame();
        // At least 12 gutter texels must qualify, so the check cannot pass on a stroke that missed
        // the seam.
        EXPECT_GE(expectSidesMeet("while the stroke paints"), 12);

        // Ending the stroke takes effect with the next frame, so one is drawn before the same
        // comparison is repeated.
        m_renderer->endStroke();
        frame();
        EXPECT_GE(expectSidesMeet("after the stroke ended"), 12);
    }
}

} // namespace
} // namespace tsln::render
