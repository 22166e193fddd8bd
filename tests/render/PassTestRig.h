#pragma once

// Shared set-up of the renderer-pass GL tests: the stages the passes read (texture store, G-buffer
// cache, mesh and paint renderers) around one project made from a fixture mesh, and a hostile GL
// state whose restoration the tests check. Inline, as the helpers of this folder are also linked
// into its binary without a GL context.

#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"
#include "render/PassSources.h"

#include "model/Project.h"
#include "model/TextureSet.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace tsln::test {

struct PassTestRig
{
    QOpenGLFunctions_4_5_Core* gl;
    Project project;
    render::LayerTextures store;
    render::GBufferBuilder gbuffer;
    render::MeshRenderer meshRenderer;
    render::PaintRenderer paintRenderer;

    PassTestRig(QOpenGLFunctions_4_5_Core* functions, std::shared_ptr<const Mesh> mesh, int resolution,
                const std::vector<ChannelKind>& kinds)
        : gl(functions), store(functions), gbuffer(functions), meshRenderer(functions), paintRenderer(functions)
    {
        project.rebuildTextureSetsFromMesh(*mesh, resolution, kinds);
        project.mesh = mesh;
        store.initialize();
        store.syncToProject(&project);
        gbuffer.initialize();
        meshRenderer.initialize();
        meshRenderer.setMesh(mesh);
        meshRenderer.uploadMeshIfPending();
        paintRenderer.initialize();
    }
    ~PassTestRig()
    {
        paintRenderer.shutdown();
        meshRenderer.shutdown();
        gbuffer.shutdown();
        store.shutdown();
    }

    render::PassSources sources()
    {
        render::PassSources s;
        s.project = &project;
        s.store = &store;
        s.gbuffer = &gbuffer;
        s.mesh = project.mesh;
        s.meshRenderer = &meshRenderer;
        s.paintRenderer = &paintRenderer;
        return s;
    }
};

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed, int lo = 0, int hi = 255)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<uint8_t> out(count);
    for (auto& b : out)
        b = uint8_t(dist(rng));
    return out;
}

// Framebuffer bindings, viewport and enables set to values no pass uses; check() expects them back.
class HostileDrawState
{
public:
    explicit HostileDrawState(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl)
    {
        m_gl->glCreateFramebuffers(2, m_fbos);
        m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbos[0]);
        m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbos[1]);
        m_gl->glViewport(3, 5, 7, 9);
        for (GLenum cap : kCaps)
            m_gl->glEnable(cap);
    }
    ~HostileDrawState()
    {
        m_gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (GLenum cap : kCaps)
            m_gl->glDisable(cap);
        m_gl->glDeleteFramebuffers(2, m_fbos);
    }
    void check(const char* what) const
    {
        GLint draw = 0, read = 0, viewport[4] = {};
        m_gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        m_gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        m_gl->glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(GLuint(draw), m_fbos[0]) << what;
        EXPECT_EQ(GLuint(read), m_fbos[1]) << what;
        EXPECT_EQ(viewport[0], 3) << what;
        EXPECT_EQ(viewport[1], 5) << what;
        EXPECT_EQ(viewport[2], 7) << what;
        EXPECT_EQ(viewport[3], 9) << what;
        for (GLenum cap : kCaps)
            EXPECT_TRUE(m_gl->glIsEnabled(cap)) << what << " cap 0x" << std::hex << cap;
    }

private:
    static constexpr GLenum kCaps[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
    QOpenGLFunctions_4_5_Core* m_gl;
    GLuint m_fbos[2] = {0, 0};
};

} // namespace tsln::test
