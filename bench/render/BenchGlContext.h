#pragma once

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include "RatioReporter.h"
#include "render/GlApplicationDefaults.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace tsln::bench {

// Makes `context` current on `surface` and returns its 4.5 core functions, or null after saying why
// on stderr under the benchmark's `name`.
inline QOpenGLFunctions_4_5_Core* makeBenchGlCurrent(const char* name, QOpenGLContext& context,
                                                     QOffscreenSurface& surface)
{
    const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    context.setFormat(format);
    surface.setFormat(format);
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "%s: no OpenGL 4.5 core context (run under xvfb-run)\n", name);
        return nullptr;
    }
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(&context);
    if (!gl || !gl->initializeOpenGLFunctions()) {
        std::fprintf(stderr, "%s: OpenGL 4.5 core functions are not available\n", name);
        return nullptr;
    }
    std::printf("GL: %s\n", reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)));
    return gl;
}

// The application, context and offscreen surface a GL benchmark runs in, with the context made
// current when constructed. gl() is null when there is no usable context; the reason is on stderr.
class BenchGlSession
{
public:
    BenchGlSession(const char* name, int& argc, char** argv)
        // The program's own defaults, set before the application exists as the program does.
        : m_app((setGlApplicationDefaults(), argc), argv)
        , m_gl(makeBenchGlCurrent(name, m_context, m_surface))
    {
    }
    QOpenGLFunctions_4_5_Core* gl() const { return m_gl; }

private:
    QGuiApplication m_app;
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
};

// The whole of a GL benchmark's main: the session, its functions published through `gl` for the
// benchmark functions (exit code 1 without a usable context), then the runs with their ratio lines.
inline int runGlBenchmarks(const char* name, int& argc, char** argv, QOpenGLFunctions_4_5_Core*& gl,
                           std::vector<RatioReporter::Pair> pairs)
{
    const BenchGlSession session(name, argc, argv);
    gl = session.gl();
    if (!gl)
        return 1;
    return runBenchmarksWithRatios(argc, argv, std::move(pairs));
}

// A `size`-square single-level texture of `format`, every texel cleared to `rgba`.
inline GLuint makeClearedTexture(QOpenGLFunctions_4_5_Core* gl, GLenum format, int size, const float (&rgba)[4])
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl->glTextureStorage2D(tex, 1, format, size, size);
    gl->glClearTexImage(tex, 0, GL_RGBA, GL_FLOAT, rgba);
    return tex;
}

// The renderer's shared sampler: linear filtering, clamped to the edge.
inline GLuint makeLinearClampSampler(QOpenGLFunctions_4_5_Core* gl)
{
    GLuint sampler = 0;
    gl->glCreateSamplers(1, &sampler);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return sampler;
}

} // namespace tsln::bench
