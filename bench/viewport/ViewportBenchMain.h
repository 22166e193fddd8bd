#pragma once

#include "support/GlApplicationDefaults.h"
#include "viewport/Viewport3D.h"

#include "RatioReporter.h"

#include <QApplication>

#include <utility>
#include <vector>

namespace tsln::bench {

// Exposes the frame so that it can be timed without the widget's compositing around it.
class BenchViewport : public Viewport3D
{
public:
    using Viewport3D::paintGL;
};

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
