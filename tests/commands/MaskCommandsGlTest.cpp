// Property rows of the mask, layer-effect and mask-entry commands (see gl/CommandPropertyHarness.h),
// and the pixel checks the property pass cannot see (a step whose done state is wrong the same way
// after do and after redo), on the standard fixture grown by a few entries: the baked layer's mask holds an uploaded paint
// entry and a colour-selection generator; the replayed child's mask holds a paint entry painted by
// records and a texture-sample generator; the replayed layer has two effects, a filter and a fill.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/LayerEffectCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/MergeKey.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

using F = StandardFixture;
using Sub = AddMaskEntryCommand::Sub;

// Ids the rows use to address entries and effects. The mask entry ids are written into the fixture
// by hand, while the effect ids are handed out by the layer stack and only checked there. Ids
// count per mask, so the child's and the baked layer's masks can both have an entry 2.
constexpr std::uint32_t kChildPaintEntry = 1;
constexpr std::uint32_t kChildSampleEntry = 2;
constexpr std::uint32_t kBakedSelectionEntry = 2;
constexpr std::uint32_t kFilterEffect = 1;
constexpr std::uint32_t kFillEffect = 2;

// Writes the extra entries straight into the model instead of going through commands, which keeps
// the undo stack out of it. The price is that ids, active entries, dirty marks and replays must
// all be set here by hand.
std::unique_ptr<Project> maskFixture(HeadlessSessionHost& view)
{
    std::unique_ptr<Project> project = buildStandardFixture(view);
    LayerStack& stack = project->textureSets[0].layerStack;

    Layer* child = stack.findLayer(F::kChild);
    MaskEntry paint = makeMaskPaintEntry();
    paint.id = kChildPaintEntry;
    MaskEntry sample = makeMaskGeneratorEntry(GeneratorType::TextureSample);
    sample.id = kChildSampleEntry;
    sample.opacity = 0.5f;
    // The order matters to the rows: the paint entry is at index 0 and the sample entry at index
    // 1, where SetMaskEntryTextureSource looks for it.
    child->mask->stack = {paint, sample};
    // Must stay above each id in use, here 2 + 1 = 3, or the next entry added by a command would
    // share an id with an existing one.
    child->mask->nextEntryId = kChildSampleEntry + 1;
    child->mask->activeEntryId = kChildPaintEntry;
    // This record paints entry 1, while the next one has entry id 0 and so paints the mask base.
    // Replaying the child therefore touches both kinds of mask texture.
    child->strokes.push_back(uvMaskDab(kChildPaintEntry, 0.6f, 0.6f, 0.2f, 0.9f, 6));
    child->strokes.push_back(uvMaskDab(0, 0.7f, 0.3f, 0.1f, 0.0f, 7));

    Layer* baked = stack.findLayer(F::kBaked);
    MaskEntry selection = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
    selection.id = kBakedSelectionEntry;
    // Goes above the uploaded paint entry already in this mask. It is a generator, so there are no
    // pixels to upload for it.
    baked->mask->stack.push_back(selection);
    baked->mask->nextEntryId = kBakedSelectionEntry + 1;
    // The selection entry is the active one, so removing it in RemoveAGeneratorEntry also puts the
    // active id to the test.
    baked->mask->activeEntryId = kBakedSelectionEntry;

    const auto& channels = project->textureSets[0].channels;
    // Checks the ids the stack gives out, because the effect rows rely on them being 1 and 2.
    EXPECT_EQ(stack.addLayerEffect(F::kPainted, FilterType::HSL), kFilterEffect);
    // One colour for each channel of the set. EditContentFillColor names the same colour as its
    // old value, so the two must be changed together.
    EXPECT_EQ(stack.addLayerFillEffect(F::kPainted, std::vector<std::array<float, 4>>(
                                                        channels.size(), {0.3f, 0.6f, 0.2f, 1.0f})),
              kFillEffect);
    // Default parameters, which the EditLayerPreLit row passes as its state before the edit.
    stack.findLayer(F::kBase)->prelit = PreLitDiffuseParams{};

    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    // The child's new mask records are drawn only by a replay, and the settle below must run it
    // before any row captures its starting state.
    view.session().markRecipeReplayPending(0, F::kChild);
    EXPECT_TRUE(view.settle()) << "the mask fixture did not settle";
    return project;
}

// The same with black masks, the baked layer's paint entry being the last entry of its mask.
std::unique_ptr<Project> blackMaskFixture(HeadlessSessionHost& view)
{
    // Starts from the settled mask fixture and changes it again, so the marks, the replay and the
    // settle have to be repeated.
    std::unique_ptr<Project> project = maskFixture(view);
    LayerStack& stack = project->textureSets[0].layerStack;
    Layer* baked = stack.findLayer(F::kBaked);
    baked->mask->initialBlack = true;
    // Drops the colour selection that maskFixture put on top, which leaves the uploaded paint
    // entry alone in the mask.
    baked->mask->stack.pop_back();
    // The active id still named the entry just removed, so it is moved to the one that remains.
    baked->mask->activeEntryId = F::kBakedEntry;
    stack.findLayer(F::kChild)->mask->initialBlack = true;
    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    // Only the child is replayed, so that its mask is redrawn from a black start.
    view.session().markRecipeReplayPending(0, F::kChild);
    EXPECT_TRUE(view.settle()) << "the black-mask fixture did not settle";
    return project;
}

// Serves both as the input of the selection commands and as the expected mask. Each call must give
// the same picture, because the tests compare the result of one call with that of another.
QImage selectionImage()
{
    return fixtureGrey(11);
}

// Lets a row be written as a lambda that takes only the project and the viewport and returns its
// concrete command type. Rows use maskFixture unless they name another fixture.
template <typename MakeCommand>
CommandPropertyRow row(std::string name, MakeCommand make,
                       std::unique_ptr<Project> (*fixture)(HeadlessSessionHost&) = maskFixture)
{
    CommandPropertyRow r;
    r.name = std::move(name);
    // The command is made only when the row runs, from the document of that run, so a row may read
    // the model for its old values. The lambda is captured by value because the row outlives this
    // call.
    r.make = [make](CommandContext& c) -> std::unique_ptr<Command> {
        return make(&c.project, &c.view.session());
    };
    r.fixture = fixture;
    return r;
}

// Registered during static initialisation. Many steps appear once for the baked layer, whose
// pixels no record can redraw, and once for a replayed layer, whose records can, since undo has to
// bring the pixels back in a different way for each.
const CommandRowRegistrar kMaskRows({
    row("AddBlackMaskToAReplayedLayer",
        [](Project* p, CommandViewport* v) { return std::make_unique<AddMaskCommand>(p, v, 0, F::kPainted, true); }),
    row("AddWhiteMaskToAReplayedLayer",
        [](Project* p, CommandViewport* v) { return std::make_unique<AddMaskCommand>(p, v, 0, F::kPainted, false); }),
    row("AddBlackMaskOverTheBakedLayersMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<AddMaskCommand>(p, v, 0, F::kBaked, true); }),
    row("AddWhiteMaskOverTheBakedLayersMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<AddMaskCommand>(p, v, 0, F::kBaked, false); }),
    row("AddBlackMaskOverAReplayedMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<AddMaskCommand>(p, v, 0, F::kChild, true); }),
    row("RemoveTheBakedLayersMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<RemoveMaskCommand>(p, v, 0, F::kBaked); }),
    row("RemoveAReplayedMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<RemoveMaskCommand>(p, v, 0, F::kChild); }),
    row("ClearTheBakedLayersMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<ClearMaskCommand>(p, v, 0, F::kBaked); }),
    row("ClearAReplayedMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<ClearMaskCommand>(p, v, 0, F::kChild); }),
    row("ClearABlackReplayedMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<ClearMaskCommand>(p, v, 0, F::kChild); },
        blackMaskFixture),
    row("ClearTheBakedLayersBlackMask",
        [](Project* p, CommandViewport* v) { return std::make_unique<ClearMaskCommand>(p, v, 0, F::kBaked); },
        blackMaskFixture),
    row("SelectionToMaskOfAnUnmaskedLayer",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<SelectionToMaskCommand>(p, v, 0, F::kPainted, selectionImage());
        }),
    row("SelectionToMaskOfAReplayedMask",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<SelectionToMaskCommand>(p, v, 0, F::kChild, selectionImage());
        }),
    row("SelectionToMaskOfTheBakedLayer",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<SelectionToMaskCommand>(p, v, 0, F::kBaked, selectionImage());
        }),

    row("AddLayerEffect",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<AddLayerEffectCommand>(p, v, 0, F::kBaked, FilterType::Levels);
        }),
    row("AddLayerFillEffect",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<AddLayerFillEffectCommand>(
                p, v, 0, F::kChild, std::vector<std::array<float, 4>>(2, {0.9f, 0.1f, 0.1f, 1.0f}));
        }),
    row("RemoveTheBottomLayerEffect",
        [](Project* p, CommandViewport* v) {
            // The filter lies below the fill, so removing it moves the fill from index 1 to 0, and
            // undo must put the filter back underneath, not on top.
            return std::make_unique<RemoveLayerEffectCommand>(p, v, 0, F::kPainted, kFilterEffect);
        }),
    row("ReorderLayerEffects",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<ReorderLayerEffectCommand>(p, v, 0, F::kPainted, kFilterEffect, 1);
        }),
    row("EditContentFillColor",
        [](Project* p, CommandViewport* v) {
            // Edits channel 1 only. The first colour is the old value and has to match what
            // maskFixture stored.
            return std::make_unique<EditContentFillColorCommand>(p, v, 0, F::kPainted, kFillEffect, 1,
                                                                 std::array<float, 4>{0.3f, 0.6f, 0.2f, 1.0f},
                                                                 std::array<float, 4>{0.8f, 0.0f, 0.0f, 1.0f});
        }),
    row("EditLayerPreLit",
        [](Project* p, CommandViewport* v) {
            PreLitDiffuseParams after;
            after.brightness = 0.3f;
            after.baseColor = {0.1f, 0.7f, 0.2f};
            return std::make_unique<EditLayerPreLitCommand>(p, v, 0, F::kBase, PreLitDiffuseParams{}, after,
                                                            fieldMergeKey(MergeRecord::PreLit, {0, F::kBase}, 3), "Edit Pre-lit Diffuse");
        }),

    row("AddMaskPaintEntry",
        [](Project* p, CommandViewport* v) {
            // The constructor takes a generator and a filter type whichever Sub is asked for. With
            // Sub::Paint neither of them says what kind of entry is added.
            return std::make_unique<AddMaskEntryCommand>(p, v, 0, F::kChild, Sub::Paint, GeneratorType::Slope,
                                                         FilterType::Blur);
        }),
    row("AddMaskGenerator",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<AddMaskEntryCommand>(p, v, 0, F::kBaked, Sub::Generator,
                                                         GeneratorType::Position, FilterType::Blur);
        }),
    row("AddMaskFilter",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<AddMaskEntryCommand>(p, v, 0, F::kChild, Sub::Filter, GeneratorType::Slope,
                                                         FilterType::Blur);
        }),
    row("RemoveTheBakedLayersPaintEntry",
        [](Project* p, CommandViewport* v) {
            // This entry was uploaded and has no records, so undo can bring it back only from
            // pixels kept before the removal.
            return std::make_unique<RemoveMaskEntryCommand>(p, v, 0, F::kBaked, F::kBakedEntry);
        }),
    row("RemoveAReplayedPaintEntry",
        [](Project* p, CommandViewport* v) {
            // Here a record of the layer paints the removed entry, and the entry is also the
            // active one, so undo has more to restore than the mask's list.
            return std::make_unique<RemoveMaskEntryCommand>(p, v, 0, F::kChild, kChildPaintEntry);
        }),
    row("RemoveTheLastEntryOfABlackMask",
        [](Project* p, CommandViewport* v) {
            // Under blackMaskFixture this is the only entry, so the black mask is left with an
            // empty list.
            return std::make_unique<RemoveMaskEntryCommand>(p, v, 0, F::kBaked, F::kBakedEntry);
        },
        blackMaskFixture),
    row("RemoveAGeneratorEntry",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<RemoveMaskEntryCommand>(p, v, 0, F::kBaked, kBakedSelectionEntry);
        }),
    row("ReorderMaskEntries",
        [](Project* p, CommandViewport* v) {
            return std::make_unique<ReorderMaskEntryCommand>(p, v, 0, F::kChild, kChildPaintEntry, 1);
        }),
    row("SetMaskEntryTextureSource",
        [](Project* p, CommandViewport* v) {
            // The old reference is read from the document, so undo has the true value to return
            // to. std::get throws if the entry at index 1 isn't a texture sample, which would
            // expose a change in the fixture's order.
            const Layer* child = findTargetLayer(p, 0, F::kChild);
            const TextureRef old = std::get<GenTextureSampleParams>(child->mask->stack[1].params).texture;
            TextureRef next = old;
            // Only the baked map differs; the other fields are carried over from the old
            // reference.
            next.bake = BakedMap::AO;
            return std::make_unique<SetMaskEntryTextureRefCommand>(p, v, 0, F::kChild, kChildSampleEntry, old, next,
                                                                   "Set Fill Source");
        }),
    row("SetColorSelection",
        [](Project* p, CommandViewport* v) {
            GenColorSelectionParams next;
            next.picked = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
            next.tolerance = 0.2f;
            next.invert = true;
            // A default parameter object stands for the old value, because maskFixture leaves the
            // selection entry's parameters as they were created.
            return std::make_unique<SetColorSelectionCommand>(p, v, 0, F::kBaked, kBakedSelectionEntry,
                                                              GenColorSelectionParams{}, next, "Pick ID Source", 0);
        }),
});

// Runs on maskFixture with the same host throughout a test. Members are initialised in the order
// they are declared, so the host must stay above the project that is built with it.
class MaskCommandsGlTest : public GlTest
{
protected:
    HeadlessSessionHost view{makeTwoMaterialCube()};
    std::unique_ptr<Project> project = maskFixture(view);

    // Settles after the push, so the tests below read pixels that a frame has already brought up
    // to date.
    void push(std::unique_ptr<Command> command)
    {
        project->undoStack.push(std::move(command));
        view.settle();
    }
    void undo()
    {
        project->undoStack.undo();
        view.settle();
    }
    void redo()
    {
        project->undoStack.redo();
        view.settle();
    }
};

// The picture of an untouched mask. Size and format must be those of a mask read back, because
// QImage's comparison takes both into account.
QImage uniformGrey(int value)
{
    QImage image(F::kRes, F::kRes, QImage::Format_Grayscale8);
    image.fill(QColor(value, value, value));
    return image;
}

// Goes through four cases on one document, both layers with a black and a white mask. Each case
// ends with an undo that is compared with the state before it, so the next one starts from the
// same document.
TEST_F(MaskCommandsGlTest, ANewMaskOverAnOldOneStartsCleanAlsoAfterReopeningAndUndoGivesTheOldOneBack)
{
    for (std::uint32_t layerId : {F::kBaked, F::kChild}) {
        for (bool black : {true, false}) {
            SCOPED_TRACE(std::to_string(layerId) + (black ? " black" : " white"));
            const DocumentState before = captureDocumentState(*project, view, true);
            const QImage oldBase = view.session().readLayerMask(0, layerId);
            push(std::make_unique<AddMaskCommand>(project.get(), &view.session(), 0, layerId, black));
            // A black mask must read 0 and a white one 255 in each pixel, with nothing of the old
            // base showing through.
            EXPECT_EQ(view.session().readLayerMask(0, layerId), uniformGrey(black ? 0 : 255));

            QString error;
            // Reopening rebuilds the child from its saved records, so a mask record left over from
            // the old mask would show up as a dab in the uniform picture.
            HeadlessSessionHost::Reopened reopened = view.reopen(error);
            ASSERT_TRUE(reopened.project) << error.toStdString();
            EXPECT_EQ(reopened.view->session().readLayerMask(0, layerId), uniformGrey(black ? 0 : 255))
                << "no record of the old mask is replayed into the new one";

            undo();
            EXPECT_EQ(view.session().readLayerMask(0, layerId), oldBase);
            // Compares the captured document as a whole, since the base image alone would not show
            // a lost entry or record.
            expectSameState(captureDocumentState(*project, view, true), before, "undo");
        }
    }
}

// Covers a replayed layer without a mask and one whose mask is painted by records. The selection
// picture exists in no record, so a replay of the layer must not wipe it or paint old dabs over
// it.
TEST_F(MaskCommandsGlTest, TheMaskMadeFromTheSelectionSurvivesReplayAndReopening)
{
    for (std::uint32_t layerId : {F::kPainted, F::kChild}) {
        SCOPED_TRACE(layerId);
        push(std::make_unique<SelectionToMaskCommand>(project.get(), &view.session(), 0, layerId,
                                                      selectionImage()));
        EXPECT_EQ(view.session().readLayerMask(0, layerId), selectionImage());

        // What the undo or redo of a stroke on the layer asks for.
        view.session().markRecipeReplayPending(0, layerId);
        view.settle();
        EXPECT_EQ(view.session().readLayerMask(0, layerId), selectionImage());

        undo();
        // Makes the redone step the one that gets saved, so a redo that lost the picture would
        // fail after reopening.
        redo();
        QString error;
        HeadlessSessionHost::Reopened reopened = view.reopen(error);
        ASSERT_TRUE(reopened.project) << error.toStdString();
        EXPECT_EQ(reopened.view->session().readLayerMask(0, layerId), selectionImage());

        // Undo leaves the layer to replay again: its records redraw what it had.
        const bool wasMasked = layerId == F::kChild;
        // Takes back the redone command. The painted layer must then have no mask again and the
        // child must have its old one, and neither may stay baked.
        undo();
        EXPECT_FALSE(findTargetLayer(project.get(), 0, layerId)->baked);
        EXPECT_EQ(findTargetLayer(project.get(), 0, layerId)->mask.has_value(), wasMasked);
    }
}

// Frames after a removal drop the textures, so the undo can't rely on them still being there. The
// test proves the drop by reading a null image, then expects the earlier pixels back, first for a
// whole mask and then for one entry.
TEST_F(MaskCommandsGlTest, RemovedMasksAndEntriesComeBackWithTheirPixelsAfterTheStoreDroppedThem)
{
    const QImage base = view.session().readLayerMask(0, F::kBaked);
    const QImage entry = view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry);
    // Ties the entry to the known fixture picture, so the later comparisons can't succeed on two
    // null images.
    ASSERT_EQ(entry, fixtureGrey(4));

    push(std::make_unique<RemoveMaskCommand>(project.get(), &view.session(), 0, F::kBaked));
    EXPECT_TRUE(view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry).isNull())
        << "the store dropped the entry";
    undo();
    EXPECT_EQ(view.session().readLayerMask(0, F::kBaked), base);
    EXPECT_EQ(view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry), entry);

    // The same round trip for the entry alone, while the mask itself stays on the layer.
    push(std::make_unique<RemoveMaskEntryCommand>(project.get(), &view.session(), 0, F::kBaked,
                                                  F::kBakedEntry));
    EXPECT_TRUE(view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry).isNull());
    undo();
    EXPECT_EQ(view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry), entry);
}

} // namespace
} // namespace tsln::test
