// Which edits a cached surface blur survives, walked as a table against the standard fixture: an
// edit that leaves the blur's inputs as they were keeps its cached result, one that changes painted
// mask pixels or the bakes a mask reads computes it again. The oracle that nothing stale is shown:
// after every edit, an evaluation with the filter cache switched off changes no composited texel.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/CommandFrame.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "model/Project.h"
#include "render/LayerTextures.h"
#include "render/MaskEvaluationCoordinator.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions_4_5_Core>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tsln::test {
namespace {

using F = StandardFixture;

// The masked layer's stack after the set-up: its paint entry, a curvature generator reading the
// set's baked curvature map, and the surface blur on top.
constexpr std::uint32_t kBlurTestCurvatureEntry = F::kBakedEntry + 1;
constexpr std::uint32_t kBlurTestBlurEntry = F::kBakedEntry + 2;

struct CacheRow
{
    std::string name;
    std::function<void(Project&, HeadlessSessionHost&)> edit;
    bool recomputes;
};

void markMaskedSetWhole(HeadlessSessionHost& view)
{
    markBoth(&view.session(), 0);
}

std::vector<CacheRow> cacheRows()
{
    using Sub = AddMaskEntryCommand::Sub;
    return {
        // The blur's inputs stay as they were.
        {"AddEmptyPaintLayer", pushed(setEdit<AddLayerCommand>(LayerKind::Paint, false)), false},
        {"AddFillLayer", pushed(setEdit<AddLayerCommand>(LayerKind::Fill, false)), false},
        {"BlackMaskOnAnotherLayer", pushed(setEdit<AddMaskCommand>(F::kPainted, true)), false},
        {"GeneratorAboveTheBlur",
         pushed(setEdit<AddMaskEntryCommand>(F::kBaked, Sub::Generator, GeneratorType::Position,
                                             FilterType::Levels)),
         false},
        {"OpacityOfTheMaskedLayer",
         [](Project& p, HeadlessSessionHost& v) {
             Layer* layer = findTargetLayer(&p, 0, F::kBaked);
             layer->opacity = 0.4f;
             markLayerBlending(&v.session(), 0, *layer, int(p.textureSets[0].channels.size()));
         },
         false},
        {"OpacityOfTheBlurItself",
         [](Project& p, HeadlessSessionHost& v) {
             findMaskEntry(findTargetLayer(&p, 0, F::kBaked), kBlurTestBlurEntry)->opacity = 0.5f;
             markMaskedSetWhole(v);
         },
         false},
        // Painted mask pixels or bakes the blur reads change.
        {"MaskBasePixelsUploaded",
         [](Project&, HeadlessSessionHost& v) {
             v.session().queuePendingUpload(
                 PendingTextureUpload(DocTextureKey::layerMask(0, F::kBaked), fixtureGrey(11)));
             markMaskedSetWhole(v);
         },
         true},
        {"PaintEntryDropped",
         [](Project&, HeadlessSessionHost& v) {
             v.session().dropTexture(DocTextureKey::maskEntryPaint(0, F::kBaked, F::kBakedEntry));
             markMaskedSetWhole(v);
         },
         true},
        {"MaskCleared", pushed(setEdit<ClearMaskCommand>(F::kBaked)), true},
        {"CurvatureMapCleared",
         [](Project& p, HeadlessSessionHost& v) {
             // As the bake window clears a map: only its status changes, no texel is written.
             p.textureSets[0].status[size_t(BakedMap::Curvature)] = BakedMapStatus::NotBaked;
             v.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
         },
         true},
        {"EntryBelowTheBlurEdited",
         [](Project& p, HeadlessSessionHost& v) {
             findMaskEntry(findTargetLayer(&p, 0, F::kBaked), kBlurTestCurvatureEntry)->opacity = 0.3f;
             markMaskedSetWhole(v);
         },
         true},
    };
}

using BlurredComposites = std::map<int, QImage>;

BlurredComposites readSetComposites(Project& project, HeadlessSessionHost& view)
{
    BlurredComposites out;
    for (int c = 0; c < int(project.textureSets[0].channels.size()); ++c)
        out[c] = view.renderer()->readChannelComposite(0, c);
    return out;
}

class SurfaceFilterCacheGlTest : public GlTest
{
protected:
    // The standard fixture with a baked curvature map and, on the masked layer, a curvature
    // generator under a surface blur; settled, so the blur's cache holds its result.
    std::unique_ptr<Project> build(HeadlessSessionHost& view)
    {
        auto project = buildStandardFixture(view);
        TextureSet& set = project->textureSets[0];
        set.status[size_t(BakedMap::Curvature)] = BakedMapStatus::Baked;
        view.session().queuePendingUpload(
            PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::Curvature)), fixtureRgba(7)));
        LayerMask& mask = *set.layerStack.findLayer(F::kBaked)->mask;
        MaskEntry curvature = makeMaskGeneratorEntry(GeneratorType::CurvatureWear);
        curvature.id = kBlurTestCurvatureEntry;
        MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
        blur.id = kBlurTestBlurEntry;
        std::get<FilterBlurParams>(blur.params).radiusPx = 1.0f;
        mask.stack.push_back(curvature);
        mask.stack.push_back(blur);
        mask.nextEntryId = kBlurTestBlurEntry + 1;
        view.session().mark(render::FrameDirtyMarks::layers());
        view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
        EXPECT_TRUE(view.settle());
        return project;
    }

    // The cache is a texture of the session's context, which the reads and writes below go to.
    GLuint blurCache(HeadlessSessionHost& view)
    {
        EXPECT_TRUE(view.session().makeCurrent());
        RendererProbe probe(*view.renderer());
        return probe.layerTextures().maskFilterCacheTex(0, F::kBaked, kBlurTestBlurEntry);
    }

    std::vector<std::uint8_t> readCache(GLuint tex)
    {
        std::vector<std::uint8_t> bytes(size_t(F::kRes) * F::kRes);
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl()->glGetTextureImage(tex, 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(bytes.size()), bytes.data());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return bytes;
    }

    void writeCache(GLuint tex, const std::vector<std::uint8_t>& bytes)
    {
        gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl()->glTextureSubImage2D(tex, 0, 0, 0, F::kRes, F::kRes, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
};

TEST_F(SurfaceFilterCacheGlTest, ACachedSurfaceBlurSurvivesEditsThatLeaveItsInputsAndNothingStaleIsShown)
{
    for (const CacheRow& row : cacheRows()) {
        SCOPED_TRACE(row.name);
        // Whether the blur computes again: a marker in its cache survives a reuse only.
        {
            HeadlessSessionHost view(makeTwoMaterialCube());
            auto project = build(view);
            const GLuint cache = blurCache(view);
            ASSERT_NE(cache, 0u) << "the blur did not run as a surface gather";
            const std::vector<std::uint8_t> marker(size_t(F::kRes) * F::kRes, 7);
            ASSERT_NE(readCache(cache), marker);
            writeCache(cache, marker);
            row.edit(*project, view);
            ASSERT_TRUE(view.settle());
            ASSERT_EQ(blurCache(view), cache);
            EXPECT_EQ(readCache(cache) != marker, row.recomputes);
        }
        // Nothing stale: the composites equal an evaluation without the filter cache.
        HeadlessSessionHost view(makeTwoMaterialCube());
        auto project = build(view);
        row.edit(*project, view);
        ASSERT_TRUE(view.settle());
        const BlurredComposites shown = readSetComposites(*project, view);
        RendererProbe(*view.renderer()).maskEvaluationCoordinator().filterCacheDisabled = true;
        view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
        ASSERT_TRUE(view.settle());
        const BlurredComposites fresh = readSetComposites(*project, view);
        for (const auto& [channel, image] : fresh) {
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(shown.at(channel) == image) << "channel " << channel << " shows a stale blur";
        }
    }
}

} // namespace
} // namespace tsln::test
