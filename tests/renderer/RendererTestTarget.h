#pragma once

#include "renderer/Renderer.h"
#include "support/GlTestContext.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions_4_5_Core>
#include <QVector3D>

#include <memory>

namespace tsln::test {

// Side of the target the renderer tests draw their frames into.
inline constexpr int kTarget = 32;

// An RGBA8 colour texture with a depth-stencil buffer, size x size, that renderer frames draw into.
struct RendererTestTarget
{
    void create(QOpenGLFunctions_4_5_Core* functions, int side)
    {
        gl = functions;
        size = side;
        gl->glCreateFramebuffers(1, &fbo);
        gl->glCreateTextures(GL_TEXTURE_2D, 1, &color);
        gl->glTextureStorage2D(color, 1, GL_RGBA8, size, size);
        gl->glCreateRenderbuffers(1, &depth);
        gl->glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, size, size);
        gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
        gl->glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }

    void destroy()
    {
        if (!gl)
            return;
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDeleteFramebuffers(1, &fbo);
        gl->glDeleteTextures(1, &color);
        gl->glDeleteRenderbuffers(1, &depth);
        fbo = color = depth = 0;
    }

    // Frame inputs drawing into this target with a camera 3 units in front of the unit quad's centre.
    render::Renderer::FrameInputs frontView() const
    {
        render::Renderer::FrameInputs in;
        in.cameraPos = QVector3D(0.5f, 0.5f, 3.0f);
        QMatrix4x4 projection;
        projection.perspective(30.0f, 1.0f, 0.1f, 100.0f);
        QMatrix4x4 camera;
        camera.lookAt(in.cameraPos, QVector3D(0.5f, 0.5f, 0.0f), QVector3D(0, 1, 0));
        in.viewProj = projection * camera;
        in.invViewProj = in.viewProj.inverted();
        in.targetFramebuffer = fbo;
        in.viewportWidth = size;
        in.viewportHeight = size;
        return in;
    }

    QOpenGLFunctions_4_5_Core* gl = nullptr;
    int size = 0;
    GLuint fbo = 0, color = 0, depth = 0;
};

// A GL test drawing renderer frames into a target: each test gets a renderer, not yet initialised,
// which is shut down after it.
class RendererFrameTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_target.create(gl(), kTarget);
        m_renderer = std::make_unique<render::Renderer>(gl());
    }

    void TearDown() override
    {
        if (m_renderer)
            m_renderer->shutdown();
        m_renderer.reset();
        m_target.destroy();
        GlTest::TearDown();
    }

    render::Renderer::FrameInputs view() const { return m_target.frontView(); }

    void frame() { m_renderer->render(view()); }

    RendererTestTarget m_target;
    std::unique_ptr<render::Renderer> m_renderer;
};

} // namespace tsln::test
