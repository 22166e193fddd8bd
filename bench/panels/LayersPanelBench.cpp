// A refresh of the layers panel over 220 rows (20 folders of nine children and 20 top-level layers,
// a mask on every other layer, colour tags on every third), against building the same number of
// bare frames holding the same number of labels, without style sheets, in the same run. Both are
// built in a shown window and laid out, and the frames of the round before go as the panel's old
// rows go: hidden, detached and deleted from the event loop.
//
//   build/bench/panels/tsln_bench_LayersPanel [--rounds N]
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/PanelContext.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace tsln;

namespace {

Layer benchLayer(LayerStack& stack, const std::string& name, LayerKind kind, int index)
{
    Layer layer;
    layer.id = stack.nextLayerId++;
    layer.name = name;
    layer.kind = kind;
    if (kind != LayerKind::Folder) {
        layer.channelFills = {{0.8f, 0.4f, 0.2f, 1.0f}};
        layer.channelStates.resize(1);
    }
    if (index % 2 == 0) {
        layer.mask = LayerMask{};
        layer.mask->initialBlack = index % 4 == 0;
    }
    if (index % 3 == 0)
        layer.colorTag = 0xff336699u;
    return layer;
}

void fillProject(Project& project)
{
    TextureSet set = TextureSet::makeWithChannels("Bench", 16, {ChannelKind::BaseColor});
    LayerStack& stack = set.layerStack;
    stack.layers.clear();
    int index = 0;
    for (int f = 0; f < 20; ++f) {
        Layer folder = benchLayer(stack, "Folder " + std::to_string(f), LayerKind::Folder, index++);
        for (int c = 0; c < 9; ++c) {
            folder.children.push_back(benchLayer(stack,
                                                 "Layer " + std::to_string(f) + "." + std::to_string(c),
                                                 c % 3 == 0 ? LayerKind::Fill : LayerKind::Paint, index++));
        }
        stack.layers.push_back(std::move(folder));
        stack.layers.push_back(benchLayer(stack, "Top " + std::to_string(f), LayerKind::Paint, index++));
    }
    stack.activeLayerId = stack.layers.back().id;
    project.textureSets.push_back(std::move(set));
}

// The rows the panel shows, with the number of widgets inside each.
std::vector<int> rowWidgetCounts(const LayersPanel& panel)
{
    std::vector<int> counts;
    QLayout* layout = panel.rowsWidget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* row = layout->itemAt(i)->widget();
        if (row)
            counts.push_back(int(row->findChildren<QWidget*>().size()));
    }
    return counts;
}

// The offscreen platform says once per detached row that it keeps no size hints; that says nothing
// here and would bury the figures.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Milliseconds per round, the best of `rounds` (a noisy machine only ever adds time).
double bestOf(int rounds, const std::function<void()>& round)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        round();
        settle();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);

    Project project;
    fillProject(project);
    PanelContext context;
    LayersPanel panel(context);
    panel.resize(360, 900);
    panel.show();
    context.setProject(&project);
    settle();
    const std::vector<int> counts = rowWidgetCounts(panel);
    int widgets = 0;
    for (int n : counts)
        widgets += n;

    const double refresh = bestOf(rounds, [&] { panel.refresh(); });

    // The same number of frames and labels, built and replaced the same way.
    QWidget bare;
    auto* column = new QVBoxLayout(&bare);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bare.resize(360, 900);
    bare.show();
    const auto rebuild = [&] {
        while (QLayoutItem* item = column->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
        for (int n : counts) {
            auto* frame = new QFrame;
            frame->setMinimumHeight(38);
            auto* row = new QHBoxLayout(frame);
            for (int l = 0; l < n; ++l)
                row->addWidget(new QLabel(QStringLiteral("Layer")));
            column->addWidget(frame);
        }
        column->addStretch(1);
    };
    rebuild();
    settle();
    const double frames = bestOf(rounds, rebuild);

    std::printf("layers panel refresh: %zu rows, %d widgets: %.2f ms (best of %d)\n", counts.size(), widgets,
                refresh, rounds);
    std::printf("bare frames with as many labels:        %.2f ms\n", frames);
    std::printf("ratio: %.2f\n", refresh / frames);
    return 0;
}
