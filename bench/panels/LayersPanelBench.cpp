// A full rebuild of the layers panel's rows over 220 rows (20 folders of nine children and 20
// top-level layers, a mask on every other layer, colour tags on every third), made by switching
// between two texture sets holding the same tree, against building the same number of bare frames
// holding the same number of labels, with no object names or properties of their own, in the same
// run. Both are built in a shown window and laid out, under the application's theme as the main
// window applies it (--no-theme: without), and the frames of the round before go as the panel's old
// rows go: hidden where they are and deleted from the event loop.
//
// A second variant gives every layer a mask of four entries and a quarter of the paint and fill
// layers two effects, so that the blocks under the rows are built as well; it is built at half its
// size too, so that the two times show whether a rebuild grows with the number of widgets or faster.
//
// Last, the refresh after one edit (a rename) on a stack of 20 layers with ten mask entries each,
// against the same refresh on a stack of one layer, which rebuilds that one row.
//
//   build/bench/panels/tsln_bench_LayersPanel [--rounds N] [--edit-only] [--no-theme]
#include "PanelBenchCommon.h"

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
using bench::bestOf;
using bench::settle;

namespace {

Layer benchLayer(LayerStack& stack, const std::string& name, LayerKind kind, int index, bool entries)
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
    if (entries) {
        layer.mask = LayerMask{};
        const MaskEntry four[] = {makeMaskPaintEntry(), makeMaskGeneratorEntry(GeneratorType::Slope),
                                  makeMaskGeneratorEntry(GeneratorType::CurvatureWear),
                                  makeMaskFilterEntry(FilterType::Blur)};
        for (const MaskEntry& entry : four) {
            layer.mask->stack.push_back(entry);
            layer.mask->stack.back().id = layer.mask->nextEntryId++;
        }
        if (kind != LayerKind::Folder && index % 4 == 0) {
            layer.effects = EffectStack{};
            for (const FilterType filter : {FilterType::Levels, FilterType::HSL}) {
                layer.effects->stack.push_back(makeMaskFilterEntry(filter));
                layer.effects->stack.back().id = layer.effects->nextEntryId++;
            }
        }
    }
    return layer;
}

void fillProject(Project& project, bool entries, int folders = 20)
{
    TextureSet set = TextureSet::makeWithChannels("Bench", 16, {ChannelKind::BaseColor});
    LayerStack& stack = set.layerStack;
    stack.layers.clear();
    int index = 0;
    for (int f = 0; f < folders; ++f) {
        Layer folder = benchLayer(stack, "Folder " + std::to_string(f), LayerKind::Folder, index++, entries);
        for (int c = 0; c < 9; ++c) {
            folder.children.push_back(
                benchLayer(stack, "Layer " + std::to_string(f) + "." + std::to_string(c),
                           c % 3 == 0 ? LayerKind::Fill : LayerKind::Paint, index++, entries));
        }
        stack.layers.push_back(std::move(folder));
        stack.layers.push_back(
            benchLayer(stack, "Top " + std::to_string(f), LayerKind::Paint, index++, entries));
    }
    stack.activeLayerId = stack.layers.back().id;
    // A second set of the same tree: switching between the two rebuilds every row.
    project.textureSets.push_back(set);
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

struct Figures
{
    size_t rows = 0;
    int widgets = 0;
    double refresh = 0.0; // ms
    double frames = 0.0;  // ms, the bare frames
};

// A shown layers panel bound to a project, with the events of its first build run.
struct ShownBenchPanel
{
    PanelContext context;
    LayersPanel panel{context};

    explicit ShownBenchPanel(Project& project)
    {
        panel.resize(360, 900);
        panel.show();
        context.setProject(&project);
        settle();
    }
    ~ShownBenchPanel() { context.setProject(nullptr); }
};

// The panel's refresh over the project's tree, and as many bare frames with as many labels.
Figures measure(Project& project, int rounds)
{
    Figures figures;
    ShownBenchPanel shown(project);
    LayersPanel& panel = shown.panel;
    const std::vector<int> counts = rowWidgetCounts(panel);
    figures.rows = counts.size();
    for (int n : counts)
        figures.widgets += n;

    figures.refresh = bestOf(rounds, [&] {
        project.activeTextureSetIndex = 1 - project.activeTextureSetIndex;
        panel.refresh();
    });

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
    figures.frames = bestOf(rounds, rebuild);
    return figures;
}

void report(const char* variant, const Figures& f, int rounds)
{
    std::printf("%s: layers panel full rebuild: %zu rows and blocks, %d widgets: %.2f ms (best of %d)\n",
                variant, f.rows, f.widgets, f.refresh, rounds);
    std::printf("%s: bare frames with as many labels:        %.2f ms\n", variant, f.frames);
    std::printf("%s: ratio: %.2f\n", variant, f.refresh / f.frames);
}

// The refresh after renaming one layer of a stack of `layers` paint layers, each with a mask of
// `entries` entries, with and without the layout and paint that follow it.
struct EditFigures
{
    double withPaint = 0; // ms, the refresh and the layout and paint it causes
    double refresh = 0;   // ms, the refresh call alone
};

EditFigures oneEditRefresh(int layers, int entries, int rounds)
{
    Project project;
    TextureSet set = TextureSet::makeWithChannels("Bench", 16, {ChannelKind::BaseColor});
    LayerStack& stack = set.layerStack;
    stack.layers.clear();
    for (int i = 0; i < layers; ++i) {
        Layer layer = benchLayer(stack, "Layer " + std::to_string(i), LayerKind::Paint, 1, false);
        if (entries > 0) {
            layer.mask = LayerMask{};
            for (int e = 0; e < entries; ++e) {
                layer.mask->stack.push_back(makeMaskPaintEntry());
                layer.mask->stack.back().id = layer.mask->nextEntryId++;
            }
        }
        stack.layers.push_back(std::move(layer));
    }
    stack.activeLayerId = stack.layers.back().id;
    project.textureSets.push_back(std::move(set));

    ShownBenchPanel shown(project);
    LayersPanel& panel = shown.panel;
    Layer& renamed = project.textureSets[0].layerStack.layers[size_t(layers / 2)];
    int round = 0;
    double refreshOnly = 1e300;
    const double ms = bestOf(rounds, [&] {
        renamed.name = "Renamed " + std::to_string(round++);
        QElapsedTimer timer;
        timer.start();
        panel.refresh();
        refreshOnly = std::min(refreshOnly, timer.nsecsElapsed() / 1e6);
    });
    return {ms, refreshOnly};
}

void reportOneEdit(int rounds)
{
    const EditFigures many = oneEditRefresh(20, 10, rounds);
    const EditFigures one = oneEditRefresh(1, 0, rounds);
    std::printf(
        "refresh after one rename, 20 layers of ten mask entries: %.3f ms (%.3f ms with layout and paint)\n",
        many.refresh, many.withPaint);
    std::printf(
        "refresh after one rename, one layer (one row's update):  %.3f ms (%.3f ms with layout and paint)\n",
        one.refresh, one.withPaint);
    std::printf("ratio: %.2f (%.2f with layout and paint; goal: at most 3)\n", many.refresh / one.refresh,
                many.withPaint / one.withPaint);
}


} // namespace

int main(int argc, char** argv)
{
    const int rounds = bench::intOption(argc, argv, "--rounds", 20, 1);
    bench::useQuietOffscreen();
    QApplication app(argc, argv);

    if (!bench::applyTheme(app, argc, argv, TSLN_THEME_FILE))
        return 1;

    // --edit-only: the one-edit figures alone.
    const bool editOnly = bench::hasFlag(argc, argv, "--edit-only");
    if (editOnly) {
        reportOneEdit(rounds);
        return 0;
    }
    Project plain;
    fillProject(plain, false);
    const Figures plainFigures = measure(plain, rounds);
    Project withEntries;
    fillProject(withEntries, true);
    const Figures entryFigures = measure(withEntries, rounds);

    Project halfEntries;
    fillProject(halfEntries, true, 10);
    const Figures halfFigures = measure(halfEntries, rounds);

    report("plain", plainFigures, rounds);
    report("masks of four entries, effects on a quarter", entryFigures, rounds);
    report("the same at half the rows", halfFigures, rounds);
    std::printf("full rebuild per 1000 widgets: %.3f ms at %d widgets, %.3f ms at %d widgets (ratio %.2f; "
                "linear: about 1)\n",
                entryFigures.refresh * 1000.0 / entryFigures.widgets, entryFigures.widgets,
                halfFigures.refresh * 1000.0 / halfFigures.widgets, halfFigures.widgets,
                (entryFigures.refresh / entryFigures.widgets) / (halfFigures.refresh / halfFigures.widgets));

    reportOneEdit(rounds);
    return 0;
}
