#pragma once

#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_4_5_Core;

namespace tsln::test {

// One OpenGL 4.5 core context on an offscreen surface, shared by every GL test of a binary.
// A test that cannot get such a context fails with the reason; it never passes by skipping.
class GlTestContext
{
public:
    static GlTestContext& instance();
    // Destroys the shared context if a test made it. The test mains call it before the application
    // object goes: a context left to the end of the process outlives the GL driver, and what Qt and
    // the driver hold for it is reported as leaked.
    static void release();

    bool isValid() const { return m_functions != nullptr; }
    const QString& error() const { return m_error; }
    QOpenGLFunctions_4_5_Core* functions() const { return m_functions; }
    QOpenGLContext* context() const { return m_context; }
    bool makeCurrent();

    // Puts back every piece of GL state that differs from the context's state at creation and names
    // them, so that no test runs on what an earlier test of the binary left behind.
    std::vector<std::string> restoreFreshState();

private:
    GlTestContext();
    static GlTestContext* s_instance;
    QOpenGLContext* m_context = nullptr;
    QOffscreenSurface* m_surface = nullptr;
    QOpenGLFunctions_4_5_Core* m_functions = nullptr;
    std::vector<std::vector<double>> m_freshState;
    QString m_error;
};

// Fixture for GL tests: makes the shared context current, or fails the test. After each test the
// context's state (capabilities, bindings, the pixel store) is put back as it was made.
class GlTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    QOpenGLFunctions_4_5_Core* gl() const { return GlTestContext::instance().functions(); }
};

// Folder for images a person may want to look at after a run (created on demand).
QString testOutputDir();

} // namespace tsln::test
