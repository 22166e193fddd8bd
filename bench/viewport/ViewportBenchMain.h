#pragma once

#include "renderer/Renderer.h"
#include "support/GlApplicationDefaults.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include "RatioReporter.h"
#include "support/RendererProbe.h"

#include <QApplication>
#include <QOpenGLFunctions_4_5_Core>
#include <QTest>

#include <cstdio>
#include <utility>
#include <vector>

namespace tsln::bench {

// Exposes the frame so that it can be timed without the widget's compositing around it.
class BenchViewport : public Viewport3D
{
public:
    using Viewport3D::paintGL;
};

// Shows the view, waits for its renderer and paints `frames` frames (GPU finished) so that the
// G-buffer, the store and the first composite exist before timing. The renderer's functions, or
// null with a message naming `bench` when the view got no OpenGL 4.5 core renderer.
inline QOpenGLFunctions_4_5_Core* showAndSettle(BenchViewport& viewport, int frames, const char* bench)
{
    viewport.show();
    if (!QTest::qWaitForWindowExposed(&viewport) || !viewport.session().renderer()) {
        std::fprintf(stderr, "%s: the viewport got no OpenGL 4.5 core renderer (run under xvfb-run)\n", bench);
        return nullptr;
    }
    QOpenGLFunctions_4_5_Core* gl = test::RendererProbe(*viewport.session().renderer()).functions();
    viewport.makeCurrent();
    for (int i = 0; i < frames; ++i)
        viewport.paintGL();
    gl->glFinish();
    return gl;
}

// The whole of a viewport benchmark's main: the application, one `Scene` (which leaves its `gl`
// null when the view got no OpenGL 4.5 core renderer: exit code 1), published through `current`
// for the benchmark functions, then the runs with their ratio lines.
template <typename Scene>
int runViewportBenchmarks(int& argc, char** argv, Scene*& current, std::vector<RatioReporter::Pair> pairs)
{
    tsln::test::setGlApplicationDefaults();
    QApplication app(argc, argv);
    Scene scene;
    if (!scene.gl)
        return 1;
    current = &scene;
    return runBenchmarksWithRatios(argc, argv, std::move(pairs));
}

} // namespace tsln::bench
