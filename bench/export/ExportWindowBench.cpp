// One texture set exported through a ten-output 8-bit PNG preset at 2048 x 2048 and 4096 x 4096,
// driven through the export window (progress bar, Cancel, the event loop turning during the run)
// with providers that hand out prepared images, half painted-like and half noisy. Judged in the same
// run against Exporter::run alone on the same images: the ratio of the wall times shows what the
// progress costs, and the longest time the GUI thread went without turning its event loop during
// the window's export shows how long the window stays without drawing.
#include "ExportBenchCommon.h"

#include "export/Exporter.h"
#include "export/ui/ExportDialog.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "support/FakeWindowContext.h"
#include "viewport/Viewport3D.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using Clock = std::chrono::steady_clock;
using bench::contentImage;
using bench::secondsSince;

ExportOutput output(const char* stem, std::array<ExportSource, 4> channels, bool alpha)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = channels;
    out.writeAlpha = alpha;
    return out;
}

ExportSource ch(K kind, ChannelKind c)
{
    return {kind, int32_t(c), -1, 0.0f};
}

// Ten 8-bit PNG outputs over the eight channels.
ExportPreset tenOutputPreset()
{
    using C = ChannelKind;
    const ExportSource one{K::Constant, -1, -1, 1.0f};
    ExportPreset p;
    p.name = "Ten";
    p.outputs = {
        output("$set_color", {ch(K::ChannelR, C::BaseColor), ch(K::ChannelG, C::BaseColor), ch(K::ChannelB, C::BaseColor),
                              ch(K::ChannelA, C::BaseColor)}, true),
        output("$set_orm", {ch(K::ChannelR, C::AmbientOcclusion), ch(K::ChannelR, C::Roughness),
                            ch(K::ChannelR, C::Metallic), one}, false),
        output("$set_normal", {ch(K::ChannelR, C::Normal), ch(K::ChannelG, C::Normal), ch(K::ChannelB, C::Normal), one},
               false),
        output("$set_rough", {ch(K::ChannelR, C::Roughness), ch(K::ChannelR, C::Roughness), ch(K::ChannelR, C::Roughness), one}, false),
        output("$set_metal", {ch(K::ChannelR, C::Metallic), ch(K::ChannelR, C::Metallic), ch(K::ChannelR, C::Metallic), one}, false),
        output("$set_height", {ch(K::ChannelR, C::Height), ch(K::ChannelR, C::Height), ch(K::ChannelR, C::Height), one}, false),
        output("$set_emissive", {ch(K::ChannelR, C::Emissive), ch(K::ChannelG, C::Emissive), ch(K::ChannelB, C::Emissive), one}, false),
        output("$set_opacity", {ch(K::ChannelR, C::Opacity), ch(K::ChannelR, C::Opacity), ch(K::ChannelR, C::Opacity), one}, false),
        output("$set_gloss", {ch(K::OneMinusChannelR, C::Roughness), ch(K::OneMinusChannelR, C::Roughness),
                              ch(K::OneMinusChannelR, C::Roughness), one}, false),
        output("$set_mask", {ch(K::ChannelR, C::Metallic), ch(K::ChannelR, C::AmbientOcclusion), one,
                             ch(K::OneMinusChannelR, C::Roughness)}, true),
    };
    return p;
}

// Answers the window's closing message box once it is up, and notes when that was.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (!answered) {
                    answered = true;
                    shownAt = Clock::now();
                    title = box->windowTitle();
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        timer.start();
    }
    QTimer timer;
    bool answered = false;
    Clock::time_point shownAt;
    QString title;
};

struct Inputs
{
    Project project;
    std::vector<QImage> images; // by channel position
    ExportPreset preset;
};

// Wall time of Exporter::run alone; negative when it failed.
double runAlone(const Inputs& in)
{
    QTemporaryDir folder;
    Exporter exporter;
    exporter.channelImageProvider = [&](int, int p) { return in.images[std::size_t(p)]; };
    const Clock::time_point start = Clock::now();
    const Exporter::Result result = exporter.run(in.project, in.preset, {0}, folder.path(), "m", {});
    const double seconds = secondsSince(start);
    if (!result.ok)
        std::printf("export failed: %s\n", qPrintable(result.message));
    return result.ok ? seconds : -1.0;
}

struct WindowRun
{
    double seconds = -1.0;   // from the click on Export to the closing box; negative when it failed
    double longestStall = 0; // between two turns of the event loop during the run
    double longestWrite = 0; // between two progress calls around a file write
    double longestOther = 0; // between two other progress calls (a read, a wait for the encoders)
};

WindowRun runThroughWindow(Inputs& in)
{
    // A view that is never shown, whose read-back hands out the prepared images.
    Viewport3D view;
    view.session().setProject(&in.project);
    view.session().readbacks.readChannelComposite = [&](int, int p) { return in.images[std::size_t(p)]; };
    test::FakeWindowContext context;
    context.shownProject = &in.project;
    context.shownSession = &view.session();
    ExportDialog dialog(context);
    dialog.setProject(&in.project);
    dialog.setMeshName(QStringLiteral("m"));
    dialog.addUserPreset(in.preset);
    QTemporaryDir folder;
    dialog.widgets().folder->setText(folder.path());
    dialog.show();
    QApplication::processEvents();

    WindowRun run;
    Clock::time_point lastTurn = Clock::now();
    bool inRun = false;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (inRun)
            run.longestStall = std::max(run.longestStall, std::chrono::duration<double>(now - lastTurn).count());
        lastTurn = now;
    });
    // A gap that ends with one more file written holds that file's write.
    Clock::time_point lastCall;
    int lastWritten = -1;
    QObject::connect(&dialog, &ExportDialog::exportProgress, [&](int written, int planned) {
        const Clock::time_point now = Clock::now();
        if (!inRun) {
            inRun = true;
            lastTurn = now;
        } else {
            const double gap = std::chrono::duration<double>(now - lastCall).count();
            double& longest = written > lastWritten ? run.longestWrite : run.longestOther;
            longest = std::max(longest, gap);
        }
        lastCall = now;
        lastWritten = written;
        if (written == planned)
            inRun = false;
    });
    BoxAnswerer answerer;
    ticker.start();
    const Clock::time_point start = Clock::now();
    dialog.widgets().exportButton->click();
    ticker.stop();
    view.session().setProject(nullptr);
    if (answerer.title != QStringLiteral("Export")) {
        std::printf("the window's export did not succeed (%s)\n", qPrintable(answerer.title));
        return run;
    }
    run.seconds = std::chrono::duration<double>(answerer.shownAt - start).count();
    return run;
}

// Alternating rounds of both, so that a busy moment of the machine falls on either.
void benchmarkAt(int N, int rounds)
{
    Inputs in;
    in.project.textureSets = {TextureSet::makeWithChannels(
        "Body", N,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal,
         ChannelKind::Height, ChannelKind::Emissive, ChannelKind::Opacity, ChannelKind::AmbientOcclusion})};
    for (int p = 0; p < 8; ++p)
        in.images.push_back(contentImage(N, unsigned(p + 1), p % 2 == 1));
    in.preset = tenOutputPreset();

    std::printf("%d x %d, 10 PNG outputs, %u cores, best of %d:\n", N, N,
                std::max(1u, std::thread::hardware_concurrency()), rounds);
    double bestAlone = 1e30, bestWindow = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const double alone = runAlone(in);
        const WindowRun window = runThroughWindow(in);
        if (alone < 0 || window.seconds < 0)
            return;
        bestAlone = std::min(bestAlone, alone);
        bestWindow = std::min(bestWindow, window.seconds);
        std::printf("  round %d: alone %.3f s, window %.3f s; longest stall %.0f ms (around a write %.0f ms, "
                    "otherwise %.0f ms)\n",
                    round + 1, alone, window.seconds, window.longestStall * 1000.0, window.longestWrite * 1000.0,
                    window.longestOther * 1000.0);
    }
    std::printf("  Exporter::run alone          %7.3f s\n", bestAlone);
    std::printf("  through the export window    %7.3f s   (click to the closing box)\n", bestWindow);
    std::printf("  window / alone               %7.2f\n\n", bestWindow / bestAlone);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    // The window stores its folder and presets: in a private store, never the user's.
    QTemporaryDir settings;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    benchmarkAt(2048, 3);
    benchmarkAt(4096, 3);
    return 0;
}
