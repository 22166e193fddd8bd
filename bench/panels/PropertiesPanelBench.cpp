// A refresh of the Properties panel showing a fill layer whose eight channels are bound to imported
// 4096 × 4096 images (four PNG, four JPEG): the first refresh, which decodes the thumbnails, and
// repeated refreshes, which take them from the cache; in the same run the same refresh of a fill
// layer whose eight channels are unbound, the bare rebuild of the page, and of one whose channels
// are bound to mesh maps, which has the bound page's controls but no thumbnails. Repeated refreshes
// should cost about the bare rebuild.
//
// Then a refresh after one edit on the pages users refresh most, each beside the full rebuild of the
// same page (what every refresh cost before the pages kept their rows) and beside one row's update
// (one slider row built into a shown column): an HSL entry with one slider moved, a Levels effect
// with one handle moved, a fill layer of eight channels with one value changed, the brush page
// with the brush's size changed; and the pages that read more than their entry: a paint entry (the
// brush's size), a texture sample bound to an image (its gain), a content fill of eight channels (one
// value), a colour selection of two colours (its tolerance), a sandbox entry (one value) and a pre-lit
// fill layer (its AO opacity).
//
// The pages build under the application's theme, as the main window shows them (--no-theme: without).
//
//   build/bench/panels/tsln_bench_PropertiesPanel [--rounds N] [--size PIXELS] [--no-theme]
#include "PanelBenchCommon.h"

#include "model/Project.h"
#include "panels/FillLayerEditor.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/PropertiesPanel.h"
#include "panels/kit/ParamSlider.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tsln;
using namespace tsln::bench;

namespace {

// A picture that is not flat, so that neither encoder has it easy; `seed` makes each one differ.
std::vector<std::uint8_t> encodedImage(int size, int seed, const char* format)
{
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x)
            line[x] = qRgb((x * 7 + seed * 31) & 255, (y * 3 + (x ^ y)) & 255, ((x + y) / 16 + seed * 50) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return {bytes.begin(), bytes.end()};
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = intOption(argc, argv, "--rounds", 20, 1);
    const int size = intOption(argc, argv, "--size", 4096, 16);
    useQuietOffscreen();
    QApplication app(argc, argv);
    if (!applyTheme(app, argc, argv, TSLN_THEME_FILE))
        return 1;

    Project project;
    project.textureSets.clear();
    TextureSet set = TextureSet::makeWithChannels(
        "Bench", 16,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal, ChannelKind::Height,
         ChannelKind::Emissive, ChannelKind::Opacity, ChannelKind::AmbientOcclusion});
    const int channels = int(set.channels.size());
    const std::uint32_t unboundId = set.layerStack.addFillLayer("Unbound", {0.5f, 0.5f, 0.5f, 1.0f}, channels);
    const std::uint32_t mapsId = set.layerStack.addFillLayer("Mesh maps", {0.5f, 0.5f, 0.5f, 1.0f}, channels);
    for (ChannelLayerState& state : set.layerStack.findLayer(mapsId)->channelStates)
        state.source = ChannelLayerState::Texture;
    const std::uint32_t boundId = set.layerStack.addFillLayer("Bound", {0.5f, 0.5f, 0.5f, 1.0f}, channels);
    Layer* bound = set.layerStack.findLayer(boundId);
    std::size_t bytes = 0;
    for (int c = 0; c < channels; ++c) {
        ImageAsset image;
        image.id = std::uint32_t(c + 1);
        image.name = "Image " + std::to_string(c + 1);
        image.width = image.height = size;
        image.bytes = encodedImage(size, c, c % 2 == 0 ? "PNG" : "JPG");
        bytes += image.bytes.size();
        project.importedImages.push_back(std::move(image));
        ChannelLayerState& state = bound->channelStates[std::size_t(c)];
        state.source = ChannelLayerState::Texture;
        state.texture.kind = TextureRef::Kind::Image;
        state.texture.imageAssetId = std::uint32_t(c + 1);
    }
    set.layerStack.activeLayerId = 0;
    project.textureSets.push_back(std::move(set));
    LayerStack& stack = project.textureSets[0].layerStack;

    PanelContext context;
    PropertiesPanel panel(context);
    panel.resize(320, 900);
    panel.show();
    context.setProject(&project);
    settle();

    stack.activeLayerId = boundId;
    const double first = timed([&] { panel.refresh(); });
    const double repeated = bestOf(rounds, [&] { panel.refresh(); });
    stack.activeLayerId = unboundId;
    panel.refresh();
    settle();
    const double bare = bestOf(rounds, [&] { panel.refresh(); });
    stack.activeLayerId = mapsId;
    panel.refresh();
    settle();
    const double maps = bestOf(rounds, [&] { panel.refresh(); });

    std::printf("fill layer, 8 channels bound to %d x %d images (4 PNG, 4 JPEG, %.1f MB):\n", size, size,
                bytes / 1e6);
    std::printf("  first refresh (thumbnails decoded):  %.2f ms\n", first);
    std::printf("  repeated refresh (best of %d):       %.2f ms\n", rounds, repeated);
    std::printf("fill layer, 8 channels unbound (best of %d): %.2f ms\n", rounds, bare);
    std::printf("fill layer, 8 channels bound to mesh maps, no thumbnails (best of %d): %.2f ms\n", rounds, maps);
    std::printf("ratio repeated / bare: %.2f; repeated / mesh maps: %.2f\n", repeated / bare, repeated / maps);

    // One row's update: a slider row built into a shown column, the one before it taken out.
    QWidget column;
    auto* columnLayout = new QVBoxLayout(&column);
    column.resize(320, 200);
    column.show();
    QWidget* lastRow = nullptr;
    int step = 0;
    const double oneRow = bestOf(rounds, [&] {
        if (lastRow) {
            lastRow->hide();
            lastRow->deleteLater();
        }
        lastRow = makeLabelledRow(QStringLiteral("Value"), makeParamSlider({0.0, 1.0, 0.01}, (++step % 10) / 10.0), 80);
        columnLayout->addWidget(lastRow);
        lastRow->show();
    });

    // The pages: an HSL entry on a paint layer's mask, a Levels effect and the fill layer above.
    Layer& paintLayer = [&]() -> Layer& {
        const std::uint32_t id = stack.addPaintLayer("Paint", int(project.textureSets[0].channels.size()));
        Layer& layer = *stack.findLayer(id);
        layer.mask = LayerMask{};
        MaskEntry hsl = makeMaskFilterEntry(FilterType::HSL);
        hsl.id = layer.mask->nextEntryId++;
        layer.mask->stack.push_back(hsl);
        layer.mask->activeEntryId = hsl.id;
        layer.effects = EffectStack{};
        MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
        levels.id = layer.effects->nextEntryId++;
        layer.effects->stack.push_back(levels);
        layer.effects->activeEntryId = levels.id;
        return layer;
    }();
    // A second paint layer whose mask holds the entries that read more than themselves, and whose
    // effect stack holds a content fill of every channel; and a pre-lit fill layer.
    const int channelCount = int(project.textureSets[0].channels.size());
    const std::uint32_t entriesId = stack.addPaintLayer("Entries", channelCount);
    {
        Layer& layer = *stack.findLayer(entriesId);
        layer.mask = LayerMask{};
        MaskEntry sample = makeMaskGeneratorEntry(GeneratorType::TextureSample);
        auto& sampled = std::get<GenTextureSampleParams>(sample.params);
        sampled.texture.kind = TextureRef::Kind::Image;
        sampled.texture.imageAssetId = 1;
        MaskEntry selection = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
        std::get<GenColorSelectionParams>(selection.params).picked = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        for (MaskEntry entry : {makeMaskPaintEntry(), sample, selection, makeMaskGeneratorEntry(GeneratorType::Sandbox)}) {
            entry.id = layer.mask->nextEntryId++;
            layer.mask->stack.push_back(entry);
        }
        layer.effects = EffectStack{};
        MaskEntry contentFill = makeContentFillEntry(std::vector<std::array<float, 4>>(std::size_t(channelCount),
                                                                                       {0.5f, 0.5f, 0.5f, 1.0f}));
        contentFill.id = layer.effects->nextEntryId++;
        layer.effects->stack.push_back(contentFill);
        layer.effects->activeEntryId = contentFill.id;
    }
    const std::uint32_t preLitId = stack.addFillLayer("Pre-lit", {0.5f, 0.5f, 0.5f, 1.0f}, channelCount);
    stack.findLayer(preLitId)->prelit = PreLitDiffuseParams{};
    const auto maskEntry = [&](std::size_t index) -> MaskEntry& {
        return stack.findLayer(entriesId)->mask->stack.at(index);
    };
    const auto selectMaskEntry = [&](std::size_t index) {
        return [&, index] {
            stack.findLayer(entriesId)->mask->activeEntryId = maskEntry(index).id;
            stack.setActiveLayer(entriesId, LayerStack::EditTarget::MaskEntry);
        };
    };
    const auto toggled = [](float& value, float a, float b) { value = value == a ? b : a; };

    MaskEntryEditor& entryEditor = *panel.maskEntryEditor();
    struct PageCase
    {
        const char* what;
        std::function<void()> select;
        std::function<void()> edit;
        std::function<void()> rebuild;
    };
    const auto hslOf = [&]() -> FilterHSLParams& {
        return std::get<FilterHSLParams>(paintLayer.mask->stack.back().params);
    };
    const auto levelsOf = [&]() -> FilterLevelsParams& {
        return std::get<FilterLevelsParams>(paintLayer.effects->stack.back().params);
    };
    const PageCase pages[] = {
        {"HSL entry, one slider moved", [&] { stack.setActiveLayer(paintLayer.id, LayerStack::EditTarget::MaskEntry); },
         [&] { hslOf().hue = hslOf().hue > 0.5f ? 0.25f : 0.75f; }, [&] { entryEditor.rebuildBody(); }},
        {"Levels effect, one handle moved",
         [&] { stack.setActiveLayer(paintLayer.id, LayerStack::EditTarget::LayerEffect); },
         [&] { levelsOf().outHigh = levelsOf().outHigh > 0.75f ? 0.5f : 1.0f; }, [&] { entryEditor.rebuildBody(); }},
        {"fill layer of 8 channels, one value changed",
         [&] { stack.setActiveLayer(unboundId, LayerStack::EditTarget::Content); },
         [&] {
             std::array<float, 4>& fill = stack.findLayer(unboundId)->channelFills[1];
             fill[0] = fill[0] > 0.5f ? 0.25f : 0.75f;
         },
         [&] {
             // Away and back: the second call builds every row.
             panel.fillLayerEditor()->setTarget(-1, 0);
             panel.fillLayerEditor()->setTarget(0, unboundId);
         }},
        {"brush page, the size changed",
         [&] { stack.setActiveLayer(paintLayer.id, LayerStack::EditTarget::Content); },
         [&] { project.brush.sizePixels = project.brush.sizePixels > 50.0f ? 20.0f : 80.0f; }, nullptr},
        {"paint entry, the brush's size changed", selectMaskEntry(0),
         [&] { toggled(project.brush.sizePixels, 20.0f, 80.0f); }, [&] { entryEditor.rebuildBody(); }},
        {"texture sample bound to an image, its gain changed", selectMaskEntry(1),
         [&] { toggled(std::get<GenTextureSampleParams>(maskEntry(1).params).gain, 0.5f, 1.5f); },
         [&] { entryEditor.rebuildBody(); }},
        {"colour selection of two colours, its tolerance changed", selectMaskEntry(2),
         [&] { toggled(std::get<GenColorSelectionParams>(maskEntry(2).params).tolerance, 0.25f, 0.75f); },
         [&] { entryEditor.rebuildBody(); }},
        {"sandbox entry, one value changed", selectMaskEntry(3),
         [&] { toggled(std::get<GenSandboxParams>(maskEntry(3).params).p[2], 0.25f, 0.75f); },
         [&] { entryEditor.rebuildBody(); }},
        {"content fill of 8 channels, one value changed",
         [&] { stack.setActiveLayer(entriesId, LayerStack::EditTarget::LayerEffect); },
         [&] {
             auto& fill = std::get<ContentFillParams>(stack.findLayer(entriesId)->effects->stack.back().params);
             toggled(fill.channelFills[1][0], 0.25f, 0.75f);
         },
         [&] { entryEditor.rebuildBody(); }},
        {"pre-lit fill layer, its AO opacity changed",
         [&] { stack.setActiveLayer(preLitId, LayerStack::EditTarget::Content); },
         [&] { toggled(stack.findLayer(preLitId)->prelit->aoOpacity, 0.25f, 0.75f); },
         [&] {
             panel.fillLayerEditor()->setTarget(-1, 0);
             panel.fillLayerEditor()->setTarget(0, preLitId);
         }},
    };
    std::printf("one row's update (a slider row into a shown column, best of %d): %.3f ms\n", rounds, oneRow);
    for (const PageCase& page : pages) {
        page.select();
        panel.refresh();
        settle();
        const double kept = bestOf(rounds, [&] {
            page.edit();
            panel.refresh();
        });
        std::printf("%s: refresh %.3f ms = %.2fx one row", page.what, kept, kept / oneRow);
        if (page.rebuild) {
            const double full = bestOf(rounds, [&] {
                page.edit();
                page.rebuild();
            });
            std::printf("; full rebuild %.3f ms = %.2fx one row", full, full / oneRow);
        }
        std::printf("\n");
    }
    return 0;
}
