#include "support/GlTestContext.h"

#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <cstdio>

namespace tsln::test {

GlTestContext& GlTestContext::instance()
{
    static GlTestContext context;
    return context;
}

GlTestContext::GlTestContext()
{
    m_context = new QOpenGLContext;
    m_context->setFormat(QSurfaceFormat::defaultFormat());
    if (!m_context->create()) {
        m_error = QStringLiteral("could not create an OpenGL context (is an X display running?)");
        return;
    }
    const QSurfaceFormat got = m_context->format();
    if (got.version() < qMakePair(4, 5) || got.profile() != QSurfaceFormat::CoreProfile) {
        m_error = QStringLiteral("needs an OpenGL 4.5 core context, got %1.%2 %3")
                      .arg(got.majorVersion())
                      .arg(got.minorVersion())
                      .arg(got.profile() == QSurfaceFormat::CoreProfile ? "core" : "non-core");
        return;
    }
    m_surface = new QOffscreenSurface;
    m_surface->setFormat(got);
    m_surface->create();
    if (!m_context->makeCurrent(m_surface)) {
        m_error = QStringLiteral("could not make the OpenGL context current");
        return;
    }
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(m_context);
    if (!f || !f->initializeOpenGLFunctions()) {
        m_error = QStringLiteral("OpenGL 4.5 core functions are not available");
        return;
    }
    m_functions = f;
    std::fprintf(stderr, "GL test context: %s | %s | %s\n",
                 reinterpret_cast<const char*>(f->glGetString(GL_RENDERER)),
                 reinterpret_cast<const char*>(f->glGetString(GL_VERSION)),
                 reinterpret_cast<const char*>(f->glGetString(GL_VENDOR)));
}

bool GlTestContext::makeCurrent()
{
    return m_context && m_surface && m_context->makeCurrent(m_surface);
}

void GlTest::SetUp()
{
    GlTestContext& ctx = GlTestContext::instance();
    ASSERT_TRUE(ctx.isValid()) << "GL test setup failed: " << ctx.error().toStdString();
    ASSERT_TRUE(ctx.makeCurrent()) << "GL test setup failed: cannot make the context current";
    while (gl()->glGetError() != GL_NO_ERROR) {
    }
}

void GlTest::TearDown()
{
    if (GlTestContext::instance().isValid()) {
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "test left a GL error behind";
        // llvmpipe can deadlock in its thread pool when the display closes at exit while a scene
        // (a mipmap generation, say) is still being rasterised; let each test's work finish.
        gl()->glFinish();
    }
}

QString testOutputDir()
{
    QString dir = qEnvironmentVariable("TSLN_TEST_OUTPUT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(TSLN_TEST_OUTPUT_DIR_DEFAULT);
    QDir().mkpath(dir);
    return dir;
}

} // namespace tsln::test
