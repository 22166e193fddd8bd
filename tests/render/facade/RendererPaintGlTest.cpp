// Whole frames of the renderer facade painting: a stroke's dabs reach the channel composite where
// they land and nowhere else, and replaying the layer from its records gives back the live paint.
#include "render/GlTextureTestUtil.h"
#include "RendererTestTarget.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include "model/Project.h"
#include "render/facade/Renderer.h"
#include "render/StrokeRecording.h"

#include <QDir>
#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <memory>

namespace tsln::render {
namespace {

// Edge length of the texture set in texels. The stroke context and every readback use the same
// number, so they must change together.
constexpr int kRes = 64;
constexpr int kView = 128;
// The layer's id is also the key for its paint texture, the target of each paint operation and the
// entry in the replay request; these must agree for the paint to be found.
constexpr uint32_t kLayer = 1;

// Builds a project with one paint layer on one channel and a renderer that draws it into an
// offscreen target. The renderer is given a pointer to m_project, so the project must stay in
// place until the renderer has been shut down.
class RendererPaintGlTest : public test::GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // tested here before GL is used.
        if (HasFatalFailure())
            return;
        m_target.create(gl(), kView);

        TextureSet set = TextureSet::makeWithChannels("Set", kRes, {ChannelKind::BaseColor});
        set.layerStack.layers.clear();
        Layer layer;
        layer.id = kLayer;
        layer.kind = LayerKind::Paint;
        // One state for the set's single channel, BaseColor.
        layer.channelStates.resize(1);
        set.layerStack.layers.push_back(layer);
        set.layerStack.activeLayerId = kLayer;
        // The layer was given its id by hand, so the stack has to work out its next free id
        // afresh.
        set.layerStack.recomputeNextIdAfterLoad();
        m_project.textureSets = {set};
        m_project.activeTextureSetIndex = 0;

        m_renderer = std::make_unique<Renderer>(gl());
        m_renderer->initialize();
        m_renderer->setMesh(test::makeTwoMaterialCube());
        m_renderer->setProject(&m_project);

        const QVector3D eye(3.2f, 2.4f, 4.0f);
        QMatrix4x4 proj;
        proj.perspective(45.0f, 1.0f, 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(eye, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        m_inputs.viewProj = proj * view;
        m_inputs.invViewProj = m_inputs.viewProj.inverted();
        m_inputs.cameraPos = eye;
        m_inputs.targetFramebuffer = m_target.fbo;
        m_inputs.viewportWidth = kView;
        m_inputs.viewportHeight = kView;
        m_inputs.viewportLogicalWidth = float(kView);
        m_inputs.viewportLogicalHeight = float(kView);
        // The recording camera gets the same matrix, position and viewport as the frames, so that
        // the records describe the view the stroke was painted in. copyDataTo writes the values in
        // row-major order.
        m_inputs.viewProj.copyDataTo(m_camera.viewProj.data());
        m_camera.position = {eye.x(), eye.y(), eye.z()};
        m_camera.viewportPxW = kView;
        m_camera.viewportPxH = kView;
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, in which case there is no renderer. GL
        // objects have to go while the context is still there, hence before the base TearDown.
        if (m_renderer)
            m_renderer->shutdown();
        m_renderer.reset();
        m_target.destroy();
        GlTest::TearDown();
    }

    void frame() { m_renderer->render(m_inputs); }

    // A short brush line on the +X face, which the camera sees.
    static std::vector<PaintOperation> strokeOps()
    {
        std::vector<PaintOperation> ops;
        // Six dabs run from (y, z) = (-0.4, -0.3) to (0.2, 0.2) at x = 1. With a radius of 0.2
        // they keep clear of the face's edges.
        for (int i = 0; i < 6; ++i) {
            PaintOperation op;
            op.layerId = kLayer;
            op.channel = 0;
            op.worldPos = {1.0f, -0.4f + 0.12f * float(i), -0.3f + 0.1f * float(i)};
            if (i > 0) {
                op.hasPrevWorldPos = true;
                // The new dab is appended only at the end of the loop body, so back() is still the
                // one before it. The first dab has no predecessor and leaves the flag unset.
                op.prevWorldPos = ops.back().worldPos;
            }
            op.radius3D = 0.2f;
            op.radiusPx = 12.0f;
            op.radiusUV = 0.04f;
            op.color = {0.9f, 0.2f, 0.1f, 1.0f};
            op.hardness = 0.5f;
            op.opacity = 0.8f;
            op.doMasking = true;
            op.strokeId = 1;
            ops.push_back(op);
        }
        return ops;
    }

    // Paints the stroke three dabs a frame through the renderer, recording it as the viewport does.
    void paintStroke()
    {
        const std::vector<PaintOperation> ops = strokeOps();
        StrokeContext context;
        context.doMasking = true;
        // Creates the layer's paint texture if needed, so the stroke has its target before it
        // begins.
        context.maskedTextures = {m_renderer->layerTextures().ensurePaintTex(0, kLayer, 0)};
        context.resolution = kRes;
        m_renderer->beginStroke(std::move(context));
        // Lives across all chunks of the stroke, so that recording the second chunk continues from
        // what the first one set up.
        RecordedTargets recorded;
        StrokeRecordingInputs in;
        in.camera = &m_camera;
        in.tipId = m_renderer->strokeBrush().stampRef;
        // The step of three relies on the number of dabs being a multiple of three; otherwise the
        // last chunk would reach past the end.
        for (size_t first = 0; first < ops.size(); first += 3) {
            const std::vector<PaintOperation> chunk(ops.begin() + long(first), ops.begin() + long(first + 3));
            m_renderer->enqueuePaintOperations(chunk);
            // Records exactly the operations just queued. The replay comparison depends on the
            // live path and the records receiving the same dabs in the same order.
            recordPaintOperations(&m_project, chunk, in, recorded);
            // The stroke ends after its last dabs are queued but before the frame that draws them,
            // so that frame has to handle both. With six dabs this happens at first = 3.
            if (first + 3 >= ops.size())
                m_renderer->endStroke();
            frame();
        }
        frame();
    }

    std::vector<uint8_t> composite()
    {
        return test::readTight(gl(), m_renderer->layerTextures().compositeTex(0, 0), kRes, kRes, GL_RGBA,
                               GL_UNSIGNED_BYTE, 4);
    }
    std::vector<uint8_t> paint()
    {
        return test::readTight(gl(), m_renderer->layerTextures().paintTex(0, kLayer, 0), kRes, kRes, GL_RGBA,
                               GL_UNSIGNED_BYTE, 4);
    }

    test::RendererTestTarget m_target;
    Project m_project;
    std::unique_ptr<Renderer> m_renderer;
    Renderer::FrameInputs m_inputs;
    RecordCamera m_camera;
};

TEST_F(RendererPaintGlTest, AStrokeShowsInTheCompositeWhereItsDabsLandAndReplayRebuildsIt)
{
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    // The composite of the empty layer, taken once the renderer reports itself settled, is the
    // baseline for telling which texels the stroke changed.
    const std::vector<uint8_t> before = composite();

    paintStroke();
    EXPECT_TRUE(m_renderer->frameState().paintOps.empty());
    EXPECT_TRUE(m_renderer->resyncSettled());
    const std::vector<uint8_t> livePaint = paint();
    const std::vector<uint8_t> liveComposite = composite();

    // Inside the islands the composite changed exactly where the layer holds paint.
    const GBufferBuilder::View gbuffer = m_renderer->activeGbufferView();
    ASSERT_TRUE(gbuffer.valid && gbuffer.cpuUvMask);
    const QImage& island = *gbuffer.cpuUvMask;
    // The loop below reads the mask as one byte per texel, which holds only at this depth.
    ASSERT_EQ(island.depth(), 8);
    int painted = 0;
    for (int y = 0; y < kRes; ++y) {
        for (int x = 0; x < kRes; ++x) {
            if (island.constScanLine(y)[x] < 128) // one byte per texel
                continue;
            const size_t i = (size_t(y) * kRes + size_t(x)) * 4;
            const uint8_t coverage = livePaint[i + 3];
            const bool changed = !std::equal(&before[i], &before[i] + 4, &liveComposite[i]);
            // A coverage of 1 is judged neither way: so faint a layer may round away in the
            // composite. From 2 upward a change is required, and at 0 it is forbidden.
            if (coverage >= 2) {
                ++painted;
                EXPECT_TRUE(changed) << "texel " << x << "," << y << " painted but not composited";
            } else if (coverage == 0) {
                EXPECT_FALSE(changed) << "texel " << x << "," << y << " composited without paint";
            }
        }
    }
    // Without a minimum, a stroke that painted nothing would satisfy the loop above.
    EXPECT_GT(painted, 20);

    QImage shaded(kView, kView, QImage::Format_RGBA8888);
    gl()->glGetTextureImage(m_target.color, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(shaded.sizeInBytes()), shaded.bits());
    // GL returns the bottom row first and QImage stores the top row first, so the picture is
    // flipped before saving.
    shaded.mirrored().save(QDir(test::testOutputDir()).filePath("renderer_painted_cube.png"));

    // Scribble over the layer, then rebuild it from its records.
    const float scribble[4] = {0.25f, 0.75f, 0.5f, 0.5f};
    // This write bypasses the records, so any of it left after the replay shows that the layer was
    // not cleared first.
    gl()->glClearTexImage(m_renderer->layerTextures().paintTex(0, kLayer, 0), 0, GL_RGBA, GL_FLOAT, scribble);
    FrameState& f = m_renderer->frameState();
    f.replayRequested = true;
    f.replayLayers.insert({0, kLayer});
    const uint64_t counter = f.changeCounters[0];
    // A replay may spread over several frames. The limit of ten turns one that does not finish
    // into a failed check instead of an endless loop.
    for (int i = 0; i < 10 && f.replayRequested; ++i)
        frame();
    EXPECT_FALSE(f.replayRequested);
    EXPECT_TRUE(f.replayLayers.empty());
    // The whole rebuild must count as a single change to set 0, however many frames it took.
    EXPECT_EQ(f.changeCounters[0], counter + 1);
    // Compared byte for byte, without a tolerance: replay has to repeat the live result exactly,
    // texels outside the islands included.
    EXPECT_EQ(paint(), livePaint);
    EXPECT_EQ(composite(), liveComposite);
}

} // namespace
} // namespace tsln::render
