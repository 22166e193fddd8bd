// The viewport's histogram hooks keep a layer's channel and mask histograms between dock refreshes:
// after each change of a table (a stroke on the layer, its undo, a stroke on another layer, a mask
// entry edit, an effect edit, an imported image) the hooks answer what a read-back made afresh
// answers, and they read back again only when the change reached the layer's pixels.
#include "AppTestSupport.h"
#include "MaskEntryWindowFixtures.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/ImageFixtures.h"
#include "session/DocumentSession.h"
#include "session/LayerHistogramCache.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"
#include "viewport/ViewportToolContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace tsln;

namespace {

class LevelsHistogramCacheGlWidgetTest : public test::MaskEntryWindowTest
{
protected:
    LevelsHistogramCacheGlWidgetTest() : MaskEntryWindowTest(20000) {}

    // The oracle: the renderer's read-back, made now and kept nowhere.
    ChannelHistogram freshChannel(std::uint32_t layer)
    {
        view().toolContext().bringStoreUpToDate();
        return view().session().renderer()->computeChannelHistogram(0, layer, int(ChannelKind::BaseColor));
    }
    ChannelHistogram freshMask(std::uint32_t layer)
    {
        view().toolContext().bringStoreUpToDate();
        return view().session().renderer()->computeMaskHistogram(0, layer);
    }
};

TEST_F(LevelsHistogramCacheGlWidgetTest, HooksAnswerAsAFreshReadAndReadOnlyAfterTheLayerChanged)
{
    ASSERT_TRUE(openQuad());
    const int base = useBaseColour();
    ASSERT_GE(base, 0);
    const std::uint32_t shown = layerId();

    // "Layer 1" with a mask under a Levels entry and a Levels effect; another paint layer above it.
    MaskEntry* maskLevels = addMaskEntry(QStringLiteral("Add Filter/Levels"));
    ASSERT_TRUE(maskLevels);
    const std::uint32_t maskEntryId = maskLevels->id;
    Layer* layer = stack().findLayer(shown);
    layer->effects = EffectStack{};
    MaskEntry effect = makeMaskFilterEntry(FilterType::Levels);
    effect.id = 1;
    layer->effects->stack = {effect};
    layer->effects->nextEntryId = 2;
    const std::uint32_t other = stack().addPaintLayer("Other", int(project().textureSets[0].channels.size()));
    stack().setActiveLayer(shown, LayerStack::EditTarget::Content);
    view().session().mark(render::FrameDirtyMarks::layers());
    view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    ASSERT_TRUE(settle());

    const ViewportReadbacks& hooks = view().session().readbacks;
    ASSERT_TRUE(hooks.channelHistogram && hooks.maskHistogram && hooks.histogramCache);
    const auto paintedWith = [&](std::uint32_t target, float grey) {
        stack().setActiveLayer(target, LayerStack::EditTarget::Content);
        return strokeAcrossQuad({grey, grey, grey, 1.0f}, 0.5f) && settle();
    };
    const auto maskEntry = [&]() -> FilterLevelsParams& {
        std::vector<MaskEntry>& entries = stack().findLayer(shown)->mask->stack;
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const MaskEntry& e) { return e.id == maskEntryId; });
        return std::get<FilterLevelsParams>(it->params);
    };

    struct Change
    {
        const char* name;
        std::function<bool()> apply;
        int channelReads; // read-backs the channel hook makes after the change
        int maskReads;    // the same for the mask hook: the mask is read again where it was re-evaluated
    };
    const Change changes[] = {
        // A content stroke cannot change a mask input: the mask is not evaluated again.
        {"stroke on the layer", [&] { return paintedWith(shown, 1.0f); }, 1, 0},
        {"undo of the stroke",
         [&] {
             const std::string undo = std::string("Undo ") + project().undoStack.undoCommands.back()->name();
             test::chooseFromMenu(*window, "&Edit", undo.c_str());
             return settle();
         },
         1, 1},
        {"stroke on another layer", [&] { return paintedWith(other, 0.5f); }, 0, 0},
        {"mask entry edit",
         [&] {
             maskEntry().inLow = 0.3f;
             view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
             return settle();
         },
         0, 1},
        {"effect edit",
         [&] {
             std::get<FilterLevelsParams>(stack().findLayer(shown)->effects->stack[0].params).outHigh = 0.4f;
             view().session().mark(render::FrameDirtyMarks::compositeOf(0, false, true));
             return settle();
         },
         0, 0},
        {"imported image",
         [&] {
             view().session().queuePendingUpload(
                 PendingTextureUpload(DocTextureKey::layerPaint(0, shown, base),
                                      test::noiseImage(resolution(), QImage::Format_RGBA8888, 7)));
             return settle();
         },
         // Uploaded pixels re-evaluate the set's masks.
         1, 1},
    };

    LayerHistogramCache& cache = *hooks.histogramCache;
    // Both histograms kept before the first change.
    hooks.channelHistogram(0, shown, int(ChannelKind::BaseColor));
    hooks.maskHistogram(0, shown);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(change.apply());
        const std::uint64_t before = cache.reads();
        EXPECT_EQ(hooks.channelHistogram(0, shown, int(ChannelKind::BaseColor)), freshChannel(shown));
        EXPECT_EQ(cache.reads() - before, std::uint64_t(change.channelReads));
        const std::uint64_t beforeMask = cache.reads();
        EXPECT_EQ(hooks.maskHistogram(0, shown), freshMask(shown));
        EXPECT_EQ(cache.reads() - beforeMask, std::uint64_t(change.maskReads));
        // A refresh with nothing changed in between is served from the cache.
        const std::uint64_t kept = cache.reads();
        hooks.channelHistogram(0, shown, int(ChannelKind::BaseColor));
        hooks.maskHistogram(0, shown);
        EXPECT_EQ(cache.reads(), kept);
    }
}

} // namespace
