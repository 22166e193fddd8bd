// The renderer's own passes as the facade runs them: programs and stand-in textures from initialize,
// the gradient preview and the capture as frame steps, the forwards reaching their stages, and
// everything released by shutdown.
#include "support/GlTestContext.h"
#include "render/GlTextureTestUtil.h"
#include "RendererTestTarget.h"
#include "support/MeshFixtures.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <memory>

namespace tsln::render {
namespace {

using test::kTarget;

// Side of the texture set built in SetUp, so the preview, the composed normal and the rendered
// images are expected at this size. kTarget has the same value but is the side of the screen
// target.
constexpr int kCanvas = 32;

class RendererPassesGlTest : public test::RendererFrameTest
{
protected:
    // The base fixture leaves a renderer that is not yet initialised; this step adds a project
    // with one quad. m_project can be handed over by pointer because TearDown destroys the
    // renderer before the fixture's members go.
    void SetUp() override
    {
        RendererFrameTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function and can leave
        // m_renderer null, so the check is repeated before it is used.
        if (HasFatalFailure())
            return;
        m_renderer->initialize();
        auto mesh = test::makeQuad();
        m_project.rebuildTextureSetsFromMesh(*mesh, kCanvas);
        m_project.mesh = mesh;
        m_renderer->setProject(&m_project);
        m_renderer->setMesh(mesh);
    }

    std::vector<uint8_t> screen() const
    {
        return test::readTight(gl(), m_target.color, kTarget, kTarget, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }

    Project m_project;
};

TEST_F(RendererPassesGlTest, InitializeBuildsProgramsStandInsAndTheDefaultRampAndShutdownReleasesThem)
{
    // Both references are still read after shutdown below, which therefore has to clear the
    // handles but keep the pass objects.
    CanvasPasses& canvas = test::RendererProbe(*m_renderer).canvasPasses();
    UvProjectionPasses& uv = test::RendererProbe(*m_renderer).uvProjectionPasses();
    EXPECT_NE(canvas.normalComposeProgram(), 0u);
    EXPECT_NE(canvas.gradientProgram(), 0u);
    EXPECT_NE(uv.selectPolyProgram(), 0u);
    EXPECT_NE(uv.reprojectProgram(), 0u);
    const struct
    {
        GLuint tex;
        std::vector<uint8_t> texel;
    } standIns[] = {{canvas.flatNormalTex(), {128, 128, 255, 255}},
                    {canvas.greyTex(), {128, 128, 128, 255}},
                    {canvas.whiteTex(), {255, 255, 255, 255}},
                    {canvas.zeroTex(), {0, 0, 0, 0}}};
    for (const auto& s : standIns)
        EXPECT_EQ(test::readTight(gl(), s.tex, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4), s.texel);
    const std::vector<uint8_t> ramp =
        test::readTight(gl(), canvas.gradientRampTex(), 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    // The 256 texels are 1024 bytes; the first and the last four are the ramp's ends, opaque black
    // and opaque white.
    EXPECT_EQ(std::vector<uint8_t>(ramp.begin(), ramp.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(ramp.end() - 4, ramp.end()), (std::vector<uint8_t>{255, 255, 255, 255}));

    // Both stops are red, so the last texel turning from white to red shows that the ramp texture
    // was filled again.
    m_renderer->setGradientRamp({{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f}});
    const std::vector<uint8_t> red = test::readTight(gl(), canvas.gradientRampTex(), 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    EXPECT_EQ(std::vector<uint8_t>(red.end() - 4, red.end()), (std::vector<uint8_t>{255, 0, 0, 255}));

    // The name is kept because a cleared handle alone does not show that the GL texture was
    // deleted. TearDown calls shutdown a second time, so a repeated call must be harmless.
    const GLuint flat = canvas.flatNormalTex();
    m_renderer->shutdown();
    EXPECT_EQ(canvas.normalComposeProgram(), 0u);
    EXPECT_EQ(canvas.gradientRampTex(), 0u);
    EXPECT_EQ(canvas.whiteTex(), 0u);
    EXPECT_EQ(uv.reprojectProgram(), 0u);
    EXPECT_FALSE(gl()->glIsTexture(flat));
}

TEST_F(RendererPassesGlTest, FrameRunsTheGradientPreviewForTheActiveSetOnlyWhenActive)
{
    Renderer::FrameInputs in = view();
    m_renderer->render(in);
    EXPECT_EQ(test::RendererProbe(*m_renderer).canvasPasses().gradientPreviewTex(), 0u);

    in.gradientPreviewActive = true;
    in.gradientPointA = {0.0f, 0.0f, 0.0f};
    in.gradientPointB = {1.0f, 0.0f, 0.0f};
    m_renderer->render(in);
    const GLuint preview = test::RendererProbe(*m_renderer).canvasPasses().gradientPreviewTex();
    ASSERT_NE(preview, 0u);
    EXPECT_EQ(test::RendererProbe(*m_renderer).canvasPasses().gradientPreviewSize(), kCanvas);
    // The default ramp along u, linear in light: the first texel centre (t = 1/64) encodes to about 34.
    const std::vector<uint8_t> texels = test::readTight(gl(), preview, kCanvas, kCanvas, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    EXPECT_NEAR(texels[0], 34, 3);
    // Red of the last texel in row 0, byte 124. Its centre is t = 63/64, which encodes to about
    // 253.
    EXPECT_GT(texels[size_t(kCanvas - 1) * 4], 250);
}

TEST_F(RendererPassesGlTest, RequestedCaptureRendersAtTheScaleAndLeavesTheFrameAlone)
{
    Renderer::FrameInputs in = view();
    m_renderer->render(in);
    const std::vector<uint8_t> plain = screen();

    m_renderer->requestCapture(MeshRenderer::kViewFlat, 2);
    m_renderer->render(in);
    const QImage captured = m_renderer->takeCapturedImage();
    ASSERT_FALSE(captured.isNull());
    EXPECT_EQ(captured.size(), QSize(2 * kTarget, 2 * kTarget));
    EXPECT_EQ(screen(), plain);
    captured.save(test::testOutputDir() + "/renderer_capture_scale2.png");
    // The quad fills the middle of the view, the background is transparent.
    EXPECT_EQ(qAlpha(captured.pixel(kTarget, kTarget)), 255);
    // At distance 3 with a 30 degree field of view, half the view is 3 * tan(15) = 0.80 units. The
    // quad reaches 0.5 from its centre, about 62 % of the way to the edge, so the corner stays
    // empty.
    EXPECT_EQ(qAlpha(captured.pixel(0, 0)), 0);
    // The picture is handed over once.
    EXPECT_TRUE(m_renderer->takeCapturedImage().isNull());

    // The next frame captures nothing new: the request was served.
    m_renderer->render(in);
    EXPECT_TRUE(m_renderer->takeCapturedImage().isNull());

    // A request no frame served is dropped when the picture is taken: the frame after takes none.
    m_renderer->requestCapture(MeshRenderer::kViewFlat, 1);
    EXPECT_TRUE(m_renderer->takeCapturedImage().isNull());
    m_renderer->render(in);
    EXPECT_TRUE(m_renderer->takeCapturedImage().isNull());
}

TEST_F(RendererPassesGlTest, ForwardsReachTheirStages)
{
    Renderer::FrameInputs in = view();
    m_renderer->render(in);
    EXPECT_NE(m_renderer->composeFinalNormal(0, 0), 0u);
    EXPECT_EQ(test::RendererProbe(*m_renderer).canvasPasses().finalNormalSize(), kCanvas);
    const QImage normal = m_renderer->readFinalNormal(0, 0);
    EXPECT_EQ(normal.size(), QSize(kCanvas, kCanvas));
    EXPECT_EQ(m_renderer->renderGradientImage(0, {}).size(), QSize(kCanvas, kCanvas));
    // The source is 4 x 4 and the result is expected at 32 x 32: the output size follows the set,
    // not the image.
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    EXPECT_EQ(m_renderer->renderReprojectImage(0, image, in.viewProj, in.cameraPos, false, 80.0f).size(),
              QSize(kCanvas, kCanvas));
    // The slanted edge is x + y = 3, so the triangle encloses the square from -1 to 1, whose far
    // corner has the sum 2. Only the length is checked, one entry per texel: 32 * 32 = 1024.
    EXPECT_EQ(m_renderer->gpuPolygonSelectionMask(0, {{-1, -1}, {4, -1}, {-1, 4}}, in.viewProj, in.cameraPos, false,
                                                  false, 0, 0.0f)
                  .size(),
              size_t(kCanvas * kCanvas));
    QImage stencil(8, 4, QImage::Format_RGBA8888);
    stencil.fill(Qt::white);
    m_renderer->setStencilTexture(stencil);
    m_renderer->setStencilParams(10.0f, 12.0f, 2.0f, 30.0f, 8.0f, 4.0f, 64.0f, 48.0f);
    EXPECT_EQ(test::RendererProbe(*m_renderer).paintRenderer().stencilWidth, 8);
    // The eight values land in two groups of four; the checks take the first, 10 in A[0], and the
    // last, 48 in B[3].
    EXPECT_EQ(test::RendererProbe(*m_renderer).paintRenderer().stencilPlacementA[0], 10.0f);
    EXPECT_EQ(test::RendererProbe(*m_renderer).paintRenderer().stencilPlacementB[3], 48.0f);
}

} // namespace
} // namespace tsln::render
