// A refresh of the Properties panel showing a Levels effect entry, which asks the viewport for the
// layer's channel histogram each time its page is built, on a 2048 × 2048 and a 4096 × 4096 layer of
// noisy paint; in the same run, the same refresh showing a colour-grade (HSL) entry of the same
// layer, which reads no histogram, the viewport's histogram hook alone, and the hook after the
// layer's pixels changed, when it reads the histogram back. The hook keeps the last histogram until
// the layer changes, so the refresh should cost about the colour-grade refresh.
//
// Needs an X display with OpenGL 4.5:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/panels/tsln_bench_MaskEntryLevels [--rounds N]
#include "PanelBenchCommon.h"

#include "BenchGridMesh.h"

#include "commands/CommandViewport.h"
#include "model/Project.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/PropertiesPanel.h"
#include "render/GlApplicationDefaults.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <memory>

using namespace tsln;
using namespace tsln::bench;

namespace {

constexpr int kLevelsBenchSizes[] = {2048, 4096};

// Paint that fills every bin, so the read-back has no easy case.
QImage levelsBenchNoise(int size)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    std::uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = (state >> 8) | 0xFF000000u;
        }
    }
    return image;
}

struct LevelsBenchFigures
{
    double levels = 0;
    double colourGrade = 0;
    double hook = 0;
    double hookAfterChange = 0;
};

// One texture set of `size` with a paint layer carrying a Levels and an HSL effect, its base colour
// painted with noise; the figures of the three timings.
bool measureLevelsRefresh(Viewport3D& view, int size, int rounds, LevelsBenchFigures& figures)
{
    Project project;
    project.textureSets.clear();
    project.textureSets.push_back(
        TextureSet::makeWithChannels("Bench", size, {ChannelKind::BaseColor, ChannelKind::Roughness}));
    LayerStack& stack = project.textureSets[0].layerStack;
    stack.layers.clear();
    const std::uint32_t layerId = stack.addPaintLayer("Paint", 2);
    Layer* layer = stack.findLayer(layerId);
    layer->baked = true; // the uploaded paint stays; a replay would redraw it from no strokes
    layer->effects = EffectStack{};
    MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
    std::get<FilterLevelsParams>(levels.params).affectedChannelKind = int32_t(ChannelKind::BaseColor);
    levels.id = 1;
    MaskEntry grade = makeMaskFilterEntry(FilterType::HSL);
    grade.id = 2;
    layer->effects->stack = {levels, grade};
    layer->effects->nextEntryId = 3;
    stack.setActiveLayer(layerId, LayerStack::EditTarget::LayerEffect);

    view.session().setProject(&project);
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerPaint(0, layerId, 0), levelsBenchNoise(size)));
    const bool uploaded = QTest::qWaitFor(
        [&] {
            view.update();
            return view.session().pendingUploads().empty();
        },
        600000);

    PanelContext context;
    PropertiesPanel panel(context);
    panel.resize(320, 900);
    panel.show();
    context.setSession(&view.session());
    context.setView(&view);
    context.setProject(&project);
    settle();
    const ViewportReadbacks* hooks = context.readbacks();
    bool ok = uploaded && hooks && hooks->channelHistogram;
    if (ok) {
        // The paint is there: the hook sees every texel.
        const ChannelHistogram h = hooks->channelHistogram(0, layerId, int(ChannelKind::BaseColor));
        std::uint64_t texels = 0;
        for (std::uint32_t count : h.luminance)
            texels += count;
        ok = texels == std::uint64_t(size) * std::uint64_t(size);
    }
    if (ok) {
        layer->effects->activeEntryId = 1;
        panel.refresh();
        ok = panel.maskEntryEditor()->levelsWidget() != nullptr;
    }
    if (ok) {
        figures.levels = bestOf(rounds, [&] { panel.refresh(); });
        layer->effects->activeEntryId = 2;
        panel.refresh();
        settle();
        ok = panel.maskEntryEditor()->levelsWidget() == nullptr;
        figures.colourGrade = bestOf(rounds, [&] { panel.refresh(); });
        volatile std::uint32_t sink = 0;
        figures.hook = bestOf(rounds, [&] {
            sink = sink + hooks->channelHistogram(0, layerId, int(ChannelKind::BaseColor)).luminance[128];
        });
        // Each round, a change stamp on the layer as a stroke leaves it: the hook reads back.
        figures.hookAfterChange = bestOf(rounds, [&] {
            test::RendererProbe(*view.session().renderer()).layerTextures().notePaintChanged(0, layerId);
            sink = sink + hooks->channelHistogram(0, layerId, int(ChannelKind::BaseColor)).luminance[128];
        });
    }
    context.setProject(nullptr);
    view.session().setProject(nullptr);
    settle();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = intOption(argc, argv, "--rounds", 10, 1);
    // The viewport needs OpenGL: a window system rather than the panels' usual offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    useQuietOffscreen();
    setGlApplicationDefaults();
    QApplication app(argc, argv);

    Viewport3D view;
    view.setMesh(makeUvGridMesh(1));
    view.resize(320, 240);
    view.show();
    if (!QTest::qWaitFor([&] { return view.isGlInitialised() && view.session().renderer(); }, 20000)) {
        std::fprintf(stderr, "MaskEntryLevelsBench: the viewport got no OpenGL 4.5 core renderer (run under "
                             "xvfb-run)\n");
        return 1;
    }

    for (const int size : kLevelsBenchSizes) {
        LevelsBenchFigures f;
        if (!measureLevelsRefresh(view, size, rounds, f)) {
            std::fprintf(stderr, "MaskEntryLevelsBench: the %d x %d layer did not come up with its histogram\n", size,
                         size);
            return 1;
        }
        std::printf("%d x %d paint layer, best of %d:\n", size, size, rounds);
        std::printf("  refresh showing a Levels effect:        %8.2f ms\n", f.levels);
        std::printf("  refresh showing a colour-grade effect:  %8.2f ms\n", f.colourGrade);
        std::printf("  histogram hook alone (layer unchanged): %8.2f ms\n", f.hook);
        std::printf("  histogram hook after the layer changed: %8.2f ms\n", f.hookAfterChange);
        std::printf(
            "  ratio Levels / colour grade: %.2f; Levels / (colour grade + hook): %.2f; hook share of the "
            "Levels refresh: %.0f %%; a refresh after the layer changed costs about %.2f ms\n",
            f.levels / f.colourGrade, f.levels / (f.colourGrade + f.hook), 100.0 * f.hook / f.levels,
            f.levels + f.hookAfterChange);
    }
    return 0;
}
