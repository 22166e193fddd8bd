// An Update of the live-link window: eight maps (base colour, metallic, roughness and the 16-bit
// final normal) of two 2048 x 2048 sets written as PNG, driven through the window with providers
// that hand out prepared images, half painted-like and half noisy. Judged in the same run against
// encoding and writing the same images one after another on one thread with the same encoders;
// also prints the longest time the GUI thread went without turning its event loop during the
// window's Update, which is what a user painting with Live Update on feels.
#include "../export/ExportBenchCommon.h"

#include "export/ImageFileEncoding.h"
#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkMapFiles.h"
#include "link/ui/TessalinkWindow.h"
#include "support/FakeWindowContext.h"
#include "model/Project.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace tsln;
using Clock = std::chrono::steady_clock;
using bench::contentImage;
using bench::secondsSince;

constexpr int kSize = 2048;

// A 16-bit final normal: a painted-like image widened to 16 bits per component.
QImage normalImage(unsigned seed)
{
    return contentImage(kSize, seed, false).convertToFormat(QImage::Format_RGBA64);
}

struct Inputs
{
    Project project;
    std::vector<std::vector<QImage>> channels; // [set][position]
    std::vector<QImage> normals;               // [set]
};

// The same eight images encoded and written one after another on this thread.
double writeOneByOne(const Inputs& in)
{
    QTemporaryDir folder;
    ExportOutput png;
    link::outputForFormat(QStringLiteral("png"), png);
    const Clock::time_point start = Clock::now();
    int written = 0;
    for (std::size_t s = 0; s < in.channels.size(); ++s) {
        for (int p : {0, 2, 1}) // base colour, metallic, roughness
            written += ImageFileEncoding::saveAtomically(in.channels[s][std::size_t(p)], png,
                                                         folder.filePath(QStringLiteral("s%1_%2.png").arg(s).arg(p)));
        written += ImageFileEncoding::saveAtomically(in.normals[s], png, folder.filePath(QStringLiteral("s%1_n.png").arg(s)));
    }
    const double seconds = secondsSince(start);
    return written == 8 ? seconds : -1.0;
}

struct WindowRun
{
    double seconds = -1.0;
    double longestStall = 0.0;
};

WindowRun updateThroughWindow(Inputs& in, link::LiveLinkManager& manager)
{
    QTemporaryDir folder;
    test::FakeWindowContext context;
    context.shownProject = &in.project;
    context.channelComposite = [&](int set, int position) { return in.channels[std::size_t(set)][std::size_t(position)]; };
    context.finalNormal = [&](int set, int) { return in.normals[std::size_t(set)]; };
    link::TessalinkWindow window(&manager, context);
    window.showMessage = [](QMessageBox::Icon, const QString&, const QString&) {};
    const_cast<QLineEdit*>(window.widgets().pathEdit)->setText(folder.path());
    window.show();
    QApplication::processEvents();
    window.setAllSets(true);

    WindowRun run;
    Clock::time_point lastTurn = Clock::now();
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        run.longestStall = std::max(run.longestStall, std::chrono::duration<double>(now - lastTurn).count());
        lastTurn = now;
    });
    ticker.start();
    const Clock::time_point start = Clock::now();
    lastTurn = start;
    window.widgets().updateButton->click();
    const Clock::time_point end = Clock::now();
    ticker.stop();
    // The stretch from the last turn to the end of the click (the messages) counts too.
    run.longestStall = std::max(run.longestStall, std::chrono::duration<double>(end - lastTurn).count());
    run.seconds = std::chrono::duration<double>(end - start).count();
    const int files = int(QDir(folder.path()).entryList(QDir::Files).size());
    if (files != 8) {
        std::printf("the window wrote %d files, not 8\n", files);
        run.seconds = -1.0;
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Posts go to a port where nothing listens: the send does not wait for them.
    link::LiveLinkManager manager(nullptr, 0, 1);
    manager.start();
    manager.onRegister(9, QStringLiteral("Bench"), QStringLiteral("blender"), QString());

    Inputs in;
    using K = ChannelKind;
    for (int s = 0; s < 2; ++s) {
        in.project.textureSets.push_back(TextureSet::makeWithChannels(s == 0 ? "Body" : "Head", kSize,
                                                                      {K::BaseColor, K::Roughness, K::Metallic, K::Normal}));
        std::vector<QImage> images;
        for (int p = 0; p < 4; ++p)
            images.push_back(contentImage(kSize, unsigned(10 * s + p), (p + s) % 2 == 1));
        in.channels.push_back(images);
        in.normals.push_back(normalImage(unsigned(100 + s)));
    }

    constexpr int kRounds = 3;
    std::vector<double> window, alone, stalls;
    for (int r = 0; r < kRounds; ++r) {
        const WindowRun run = updateThroughWindow(in, manager);
        const double one = writeOneByOne(in);
        if (run.seconds < 0 || one < 0)
            return 1;
        window.push_back(run.seconds);
        stalls.push_back(run.longestStall);
        alone.push_back(one);
    }
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("Update of 8 PNG maps from two %dx%d sets (best of %d)\n", kSize, kSize, kRounds);
    std::printf("  through the window:             %7.3f s\n", best(window));
    std::printf("  one after another, one thread:  %7.3f s   (window / one thread = %.2f)\n", best(alone),
                best(window) / best(alone));
    std::printf("  longest GUI stall during Update: %6.1f ms  (worst round %.1f ms)\n", 1000.0 * best(stalls),
                1000.0 * *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
