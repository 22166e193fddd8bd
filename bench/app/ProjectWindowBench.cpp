// Saving and opening, through the main window, a project of one texture set with eight baked
// paint layers of five channels at 2048 x 2048 (or --size N) with noisy paint, against
// ProjectFile::save and ProjectFile::load of the same records alone in the same run. Prints the
// seconds of each, the longest time the GUI thread stayed away from its event loop while the
// window worked, and the peak resident memory of each step.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/app/tsln_bench_ProjectWindow [--size N]
#include "EventLoopStall.h"

#include "app/HugePageMalloc.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ProjectTextureCollector.h"

#include "io/ProjectFile.h"
#include "model/Project.h"
#include "support/GlApplicationDefaults.h"
#include "support/ImageFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace tsln;

namespace {

constexpr int kLayers = 8;

// Peak resident memory since the last reset, in MB (Linux).
double peakMegabytes()
{
    return bench::processMegabytes("VmHWM:");
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Step
{
    double seconds = 0;
    double longestStallMs = 0;
    double peakMb = 0;
};

// Runs `work` under the event-loop timer and reads the peak memory after it.
Step measure(const std::function<void()>& work)
{
    resetPeak();
    const bench::StallTiming timing = bench::measureStall(work);
    Step step;
    step.seconds = timing.seconds;
    step.longestStallMs = timing.longestStallMs;
    step.peakMb = peakMegabytes();
    return step;
}

void print(const char* what, const Step& step, const Step* reference)
{
    std::printf("%-34s %8.2f s   longest GUI stall %8.1f ms   peak %7.0f MB", what, step.seconds, step.longestStallMs,
                step.peakMb);
    if (reference)
        std::printf("   x%.2f of the file operation alone", step.seconds / reference->seconds);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Texture memory behaves as in the program.
    tsln::relaunchWithHugePageMalloc(argv);
    int size = 2048;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::max(16, std::atoi(argv[i + 1]));
    }
    test::setGlApplicationDefaults();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // the recent files stay out of the user's settings
    QTemporaryDir dir;
    const QString windowFile = dir.filePath(QStringLiteral("window.tsl"));
    const QString aloneFile = dir.filePath(QStringLiteral("alone.tsl"));

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    windowProbe(window).files().resetProjectState();
    Project& project = *windowProbe(window).currentProject();
    project.textureSets.push_back(TextureSet::makeWithChannels(
        "Bench", size,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal, ChannelKind::Height}));
    LayerStack& stack = project.textureSets[0].layerStack;
    stack.layers.clear();
    for (int l = 0; l < kLayers; ++l)
        stack.findLayer(stack.addPaintLayer("Layer " + std::to_string(l), 5))->baked = true;
    windowProbe(window).wireProject();

    std::vector<ProjectTexture> records;
    std::uint32_t seed = 7;
    for (TextureRead& read : planTextureReads(project)) {
        ProjectTexture r = read.record;
        r.image = test::noiseImage(size, QImage::Format_RGBA8888, seed++);
        records.push_back(r);
        windowProbe(window).view3d()->session().queuePendingUpload(toPendingUpload(r));
    }
    if (!QTest::qWaitFor([&] { return windowProbe(window).view3d()->session().pendingUploads().empty(); }, 600000))
        return 1;
    std::printf("%zu textures of %d x %d, %d cores\n", records.size(), size, size, QThread::idealThreadCount());

    QString error;
    bool ok = true;
    const Step saveAlone = measure([&] { ok = ProjectFile::save(project, records, aloneFile, error) && ok; });
    const Step loadAlone = measure([&] {
        Project fresh;
        std::vector<ProjectTexture> loaded;
        ok = ProjectFile::load(fresh, loaded, aloneFile, error) && ok;
    });
    records.clear();

    windowProbe(window).files().setProjectPath(windowFile);
    const Step saveWindow = measure([&] { ok = windowProbe(window).files().onSaveProject() && ok; });
    const Step openWindow = measure([&] {
        windowProbe(window).files().loadProjectFromPath(windowFile);
        ok = windowProbe(window).files().projectPath() == windowFile && ok;
    });
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        return 1;
    }
    print("ProjectFile::save alone", saveAlone, nullptr);
    print("Save through the main window", saveWindow, &saveAlone);
    print("ProjectFile::load alone", loadAlone, nullptr);
    print("Open through the main window", openWindow, &loadAlone);
    return 0;
}
