// Mask commands on the recording view: what each step does to the document, which pixels it keeps
// and hands back, and what it announces.
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/PaintStrokeCommand.h"
#include "FakeCommandView.h"
#include "MaskCommandFixture.h"

#include "commands/CommandMemory.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tsln;
using tsln::test::FakeCommandView;
using tsln::test::MaskCommandFixture;

namespace {

// A QColor with three equal channels is stored in Grayscale8 as that same value, so tests can fill
// with a number here and compare raw bytes with it in uniformGrey.
QImage greyImage(int size, int value)
{
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(QColor(value, value, value));
    return image;
}

// Checks format and size before any pixel, so an image at the wrong resolution fails even if its
// colour is right, and a null image fails on its format. Just the first size bytes of a scan line
// are compared, because Qt pads lines to a multiple of four bytes.
bool uniformGrey(const QImage& image, int size, int value)
{
    if (image.format() != QImage::Format_Grayscale8 || image.width() != size || image.height() != size)
        return false;
    for (int y = 0; y < size; ++y) {
        const uchar* line = image.constScanLine(y);
        if (std::any_of(line, line + size, [value](uchar v) { return v != value; }))
            return false;
    }
    return true;
}

// Serves distinct pixels for the masked layer's base and both of its entries (the generator has no
// texture in the store, but a view that served one must still not be asked).
void servePixels(FakeCommandView& view, MaskCommandFixture& f)
{
    // The three greys differ, so the value found in a queued image also tells which source it came
    // from. The leading 0 in each key is the set index that the commands in these tests are built
    // with.
    view.masks[{0, f.layerId}] = greyImage(16, 40);
    view.entries[{0, f.layerId, f.paintEntry}] = greyImage(16, 90);
    view.entries[{0, f.layerId, f.generatorEntry}] = greyImage(16, 140);
}

// Works on its own copy of the list, so the caller's list stays whole for the comparison after
// undo. The surviving records keep their order, which lets the result be compared with a recipe
// element by element. The predicate is a plain function pointer, so a lambda passed here cannot
// capture anything.
std::vector<StrokeRecord> withoutRecords(std::vector<StrokeRecord> strokes, bool (*drop)(const StrokeRecord&))
{
    strokes.erase(std::remove_if(strokes.begin(), strokes.end(), drop), strokes.end());
    return strokes;
}

} // namespace

// Crosses masked or not with black or white, each case in a new fixture. The same checks run after
// the push and after the redo, so a redo has to end in the same state as the first run.
TEST(MaskCommandsTest, AddMaskOnUnmaskedAndMaskedLayersInBothColours)
{
    for (bool masked : {false, true}) {
        for (bool black : {false, true}) {
            SCOPED_TRACE(std::string(masked ? "masked " : "unmasked ") + (black ? "black" : "white"));
            MaskCommandFixture f;
            FakeCommandView view;
            servePixels(view, f);
            const uint32_t id = masked ? f.layerId : f.plainId;
            // This has to be a copy: the push changes the layer in place, and the undo is measured
            // against the state from before it.
            const Layer before = *f.set().layerStack.findLayer(id);

            f.project->undoStack.push(std::make_unique<AddMaskCommand>(f.project.get(), &view, 0, id, black));
            const auto checkAdded = [&]() {
                const Layer& layer = *f.set().layerStack.findLayer(id);
                ASSERT_TRUE(layer.mask.has_value());
                // A new mask has the requested colour, no entries, no active entry (0) and 1 as
                // the next entry id.
                EXPECT_EQ(*layer.mask, (LayerMask{black, {}, 0, 1}));
                // The new mask starts clean: no record of the old one may be replayed into it.
                EXPECT_TRUE(std::none_of(layer.strokes.begin(), layer.strokes.end(),
                                         [](const StrokeRecord& r) { return r.toMask; }));
                // A layer that already had a mask gets its old base overwritten with the new
                // colour, 0 for black or 255 for white. A layer without one gets no upload at all.
                if (masked) {
                    ASSERT_EQ(view.queue.size(), 1u);
                    EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::LayerMask);
                    EXPECT_TRUE(uniformGrey(view.queue[0].image, 16, black ? 0 : 255));
                } else {
                    EXPECT_TRUE(view.queue.empty());
                }
            };
            checkAdded();
            EXPECT_EQ(f.signalLog, (std::vector<std::string>{"layerData 0 " + std::to_string(id) + " 6"}));
            const Command& command = *f.project->undoStack.undoCommands.back();
            // Two 16 x 16 images at one byte a pixel make 512 bytes, the base and the paint entry.
            // The bound is a lower one because the command may also count the mask records it took
            // out; an unmasked layer has nothing to keep, so there the size is exactly 0.
            EXPECT_GE(command.approxBytes(), masked ? 2u * 16 * 16 : 0u) << "the kept base and entry pixels count";
            if (!masked) {
                EXPECT_EQ(command.approxBytes(), 0u);
            }

            view.queue.clear();
            f.project->undoStack.undo();
            EXPECT_EQ(*f.set().layerStack.findLayer(id), before) << "mask, entries, ids and recipe are back";
            if (masked) {
                // The order matters to the index checks below: the base is queued first and the
                // paint entry second. A third upload would mean that the generator entry had been
                // asked for pixels too.
                ASSERT_EQ(view.queue.size(), 2u) << "base and paint entry, not the generator";
                EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::LayerMask);
                EXPECT_TRUE(uniformGrey(view.queue[0].image, 16, 40));
                EXPECT_EQ(view.queue[1].kind, PendingTextureUpload::MaskEntryPaint);
                EXPECT_EQ(view.queue[1].maskEntryId, f.paintEntry);
                EXPECT_TRUE(uniformGrey(view.queue[1].image, 16, 90));
            } else {
                EXPECT_TRUE(view.queue.empty());
            }

            // The two uploads of the undo have to go first, since checkAdded expects a single one
            // from the redo.
            view.queue.clear();
            f.project->undoStack.redo();
            checkAdded();
        }
    }
}

TEST(MaskCommandsTest, AMaskAddedAfterARemovalStartsCleanAndItsUndoGivesTheOldRecordsBack)
{
    // Removing a mask leaves its records in the recipe; a new mask must not be painted by them
    // (its entry ids start from 1 again, as the old ones did).
    MaskCommandFixture f;
    FakeCommandView view;
    servePixels(view, f);
    // Copied before the removal, because the second undo must lead back to this exact layer, mask
    // and entries included.
    const Layer original = f.layer();
    f.project->undoStack.push(std::make_unique<RemoveMaskCommand>(f.project.get(), &view, 0, f.layerId));
    const std::vector<StrokeRecord> removed = f.layer().strokes;
    ASSERT_EQ(removed, original.strokes) << "the removal keeps every record";

    f.project->undoStack.push(std::make_unique<AddMaskCommand>(f.project.get(), &view, 0, f.layerId, true));
    EXPECT_EQ(*f.layer().mask, (LayerMask{true, {}, 0, 1}));
    // Records for the base and for entries are dropped alike, since both have toMask set; the
    // other records stay in order.
    EXPECT_EQ(f.layer().strokes, withoutRecords(removed, [](const StrokeRecord& r) { return r.toMask; }));

    f.project->undoStack.undo();
    // The state before the add was a layer with no mask but with leftover mask records, so this
    // undo must not bring the old mask back. That is left to the undo of the removal.
    EXPECT_FALSE(f.layer().mask.has_value());
    EXPECT_EQ(f.layer().strokes, removed) << "at their old positions";
    f.project->undoStack.undo();
    EXPECT_EQ(f.layer(), original);
    // The first redo removes the mask again and the second adds the black one, which has to filter
    // the records once more after the undo put them back.
    f.project->undoStack.redo();
    f.project->undoStack.redo();
    EXPECT_EQ(f.layer().strokes, withoutRecords(removed, [](const StrokeRecord& r) { return r.toMask; }));
}

// The layer data must come back with or without a renderer; only the pixel uploads depend on
// whether something could be read.
TEST(MaskCommandsTest, RemoveMaskGivesBackEntriesIdsBaseAndPaintEntryPixels)
{
    for (bool renderer : {true, false}) {
        SCOPED_TRACE(renderer ? "renderer" : "no renderer");
        MaskCommandFixture f;
        FakeCommandView view;
        view.renderer = renderer;
        servePixels(view, f);
        // Puts a mask entry in use before the removal, after which the edit target must be Content
        // because no mask is left to edit. The target belongs to the layer stack and not to the
        // Layer, so comparing layers after the undo does not cover it.
        f.set().layerStack.setActiveMaskEntry(f.layerId, f.generatorEntry);
        const Layer before = f.layer();

        f.project->undoStack.push(std::make_unique<RemoveMaskCommand>(f.project.get(), &view, 0, f.layerId));
        EXPECT_FALSE(f.layer().mask.has_value());
        EXPECT_EQ(f.set().layerStack.activeEditTarget, LayerStack::EditTarget::Content);
        EXPECT_EQ(f.layer().strokes, before.strokes);
        const Command& command = *f.project->undoStack.undoCommands.back();
        if (renderer) {
            EXPECT_GE(command.approxBytes(), 2u * 16 * 16);
        }

        f.project->undoStack.undo();
        EXPECT_EQ(f.layer(), before);
        if (renderer) {
            ASSERT_EQ(view.queue.size(), 2u);
            EXPECT_TRUE(uniformGrey(view.queue[0].image, 16, 40));
            EXPECT_EQ(view.queue[1].kind, PendingTextureUpload::MaskEntryPaint);
            EXPECT_EQ(view.queue[1].maskEntryId, f.paintEntry);
            EXPECT_TRUE(uniformGrey(view.queue[1].image, 16, 90));
        } else {
            EXPECT_TRUE(view.queue.empty()) << "nothing could be read, so nothing is written back";
        }
        // The pixels are read once: a second redo and undo hand back the same images.
        view.masks.clear();
        view.entries.clear();
        view.queue.clear();
        // Both stores are empty by now, so the images counted below can only be those the command
        // kept from its first run. The count spans the redo as well, which therefore must queue
        // nothing itself.
        f.project->undoStack.redo();
        f.project->undoStack.undo();
        EXPECT_EQ(f.layer(), before);
        EXPECT_EQ(view.queue.size(), renderer ? 2u : 0u);
    }
}

TEST(MaskCommandsTest, ClearMaskResetsTheBaseAndPutsItsRecordsBackInPlace)
{
    for (bool black : {true, false}) {
        for (int resolution : {16, 0}) {
            SCOPED_TRACE(std::string(black ? "black " : "white ") + std::to_string(resolution));
            MaskCommandFixture f;
            // Both colours are tried because the cleared base must take the mask's own initial
            // colour, not a fixed one.
            f.layer().mask->initialBlack = black;
            f.set().resolution = resolution;
            FakeCommandView view;
            servePixels(view, f);
            const Layer before = f.layer();
            // A set with resolution 0 is expected to get a cleared image of 1024 pixels a side,
            // while 16 is used as it stands.
            const int size = resolution > 0 ? resolution : 1024;

            f.project->undoStack.push(std::make_unique<ClearMaskCommand>(f.project.get(), &view, 0, f.layerId));
            // Entry id 0 with toMask set means the mask's base. Records of a mask entry have
            // toMask set too but a nonzero id, so they must survive the clear together with the
            // channel records.
            const auto paintsBase = [](const StrokeRecord& r) { return r.toMask && r.maskEntryId == 0; };
            EXPECT_EQ(f.layer().strokes, withoutRecords(before.strokes, paintsBase));
            EXPECT_EQ(*f.layer().mask, *before.mask) << "entries stay";
            ASSERT_EQ(view.queue.size(), 1u);
            EXPECT_TRUE(uniformGrey(view.queue[0].image, size, black ? 0 : 255));
            const Command& command = *f.project->undoStack.undoCommands.back();
            // The command keeps the old base image and the two fixture records that painted it.
            // The key was filled by servePixels, so the lookup with [] adds no new entry to the
            // map.
            EXPECT_GE(command.approxBytes(), imageBytes(view.masks[{0, f.layerId}]) + 2 * sizeof(StrokeRecord));

            f.project->undoStack.undo();
            EXPECT_EQ(f.layer().strokes, before.strokes);
            // The queue was not emptied after the push, so index 0 is still the clear and index 1
            // is the undo. The undo hands back the image as it was read, at 16 pixels, even in the
            // case where the clear was sent at 1024.
            ASSERT_EQ(view.queue.size(), 2u);
            EXPECT_TRUE(uniformGrey(view.queue[1].image, 16, 40));

            f.project->undoStack.redo();
            EXPECT_EQ(f.layer().strokes, withoutRecords(before.strokes, paintsBase));
            f.project->undoStack.undo();
            EXPECT_EQ(f.layer().strokes, before.strokes);
            // The push, undo, redo and undo announce themselves once each.
            EXPECT_EQ(f.signalLog.size(), 4u);
        }
    }
}

TEST(MaskCommandsTest, ClearMaskWithoutRendererRestoresTheInitialColourAndCountsRecordHeapParts)
{
    MaskCommandFixture f;
    // The 4000 characters here and the 10000 mask bytes below add up to the 14000 expected of
    // approxBytes. The size therefore has to include what the records hold on the heap, as
    // sizeof(StrokeRecord) does not grow with either.
    f.layer().strokes[1].stampRef = std::string(4000, 'x');
    f.layer().strokes[3].fillIslandMask.assign(10000, 1);
    FakeCommandView view;
    view.renderer = false;
    f.project->undoStack.push(std::make_unique<ClearMaskCommand>(f.project.get(), &view, 0, f.layerId));
    EXPECT_GE(f.project->undoStack.undoCommands.back()->approxBytes(), 14000u);
    f.project->undoStack.undo();
    ASSERT_EQ(view.queue.size(), 2u);
    // With no base pixels read, the undo can only fill with the mask's initial colour, which is
    // white in this fixture. The grey 40 that the view was never given a chance to serve is not
    // expected.
    EXPECT_TRUE(uniformGrey(view.queue[1].image, 16, 255));
    EXPECT_EQ(f.layer().strokes[1].stampRef.size(), 4000u);
}

TEST(MaskCommandsTest, SelectionToMaskCreatesOrFillsTheMaskAndKeepsItFromReplay)
{
    struct Case
    {
        bool masked;
        bool baked;
        bool renderer;
    };
    // The cases are a layer without a mask, a masked one, one that is baked beforehand and one
    // without a renderer. The baked case catches an undo that merely sets the flag to false
    // instead of restoring it.
    for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{true, true, true},
                          Case{true, false, false}}) {
        SCOPED_TRACE(std::to_string(c.masked) + std::to_string(c.baked) + std::to_string(c.renderer));
        MaskCommandFixture f;
        FakeCommandView view;
        view.renderer = c.renderer;
        servePixels(view, f);
        const uint32_t id = c.masked ? f.layerId : f.plainId;
        f.set().layerStack.findLayer(id)->baked = c.baked;
        const Layer before = *f.set().layerStack.findLayer(id);
        const QImage selection = greyImage(16, 200);

        f.project->undoStack.push(
            std::make_unique<SelectionToMaskCommand>(f.project.get(), &view, 0, id, selection));
        const auto checkDone = [&]() {
            const Layer& layer = *f.set().layerStack.findLayer(id);
            ASSERT_TRUE(layer.mask.has_value());
            // An existing mask keeps its entries and ids and only its base pixels are replaced. A
            // layer without one gets an empty black mask.
            EXPECT_EQ(*layer.mask, c.masked ? *before.mask : (LayerMask{true, {}, 0, 1}));
            // No stroke record describes the selection's pixels, so the command marks the layer as
            // baked and leaves the records untouched.
            EXPECT_TRUE(layer.baked);
            EXPECT_EQ(layer.strokes, before.strokes);
            ASSERT_FALSE(view.queue.empty());
            EXPECT_EQ(view.queue.back().kind, PendingTextureUpload::LayerMask);
            EXPECT_EQ(view.queue.back().image, selection);
        };
        checkDone();

        view.queue.clear();
        f.project->undoStack.undo();
        EXPECT_EQ(*f.set().layerStack.findLayer(id), before) << "mask and baked flag as they were";
        if (c.masked) {
            ASSERT_EQ(view.queue.size(), 1u);
            // Without a renderer nothing was read: the base falls back to black.
            EXPECT_TRUE(uniformGrey(view.queue[0].image, 16, c.renderer ? 40 : 0));
        } else {
            // There was no mask before, so the undo has no base image to write back.
            EXPECT_TRUE(view.queue.empty());
        }
        view.queue.clear();
        f.project->undoStack.redo();
        checkDone();
    }
}

TEST(MaskCommandsTest, ClearMaskBetweenStrokesLeavesEachStrokeUndoingExactlyItsOwnRecords)
{
    MaskCommandFixture f;
    FakeCommandView view;
    UndoStack& undo = f.project->undoStack;
    // Element i is the recipe expected once i strokes are in place, with the fixture's own records
    // at 0 and the state just before the clear at 3.
    std::vector<std::vector<StrokeRecord>> recipes = {f.layer().strokes};

    // A channel stroke, a stroke on the mask's base and one on its paint entry, as the view records them.
    struct Stroke
    {
        PaintStrokeCommand::Target target;
        bool toMask;
        uint32_t entry;
    };
    float x = 10.0f;
    for (const Stroke& s : {Stroke{PaintStrokeCommand::Target::Content, false, 0},
                            Stroke{PaintStrokeCommand::Target::Mask, true, 0},
                            Stroke{PaintStrokeCommand::Target::Mask, true, f.paintEntry}}) {
        // The start count is taken before the records are appended and the end count after. With N
        // fixture records the first stroke covers N to N + 3 and the next N + 3 to N + 6. These
        // ranges only fit again if the clear's undo puts its records back at their exact
        // positions.
        auto command = std::make_unique<PaintStrokeCommand>(&view, f.project.get(), 0, f.layerId, s.target, 0,
                                                            f.layer().strokes.size());
        // x runs on from stroke to stroke (10 to 12, 13 to 15, 16 to 18), so the nine records all
        // differ and a swapped or misplaced one shows up in the comparison.
        for (int i = 0; i < 3; ++i)
            f.layer().strokes.push_back(tsln::test::maskTestRecord(s.toMask, s.entry, 0, x++));
        command->setStrokeEndCount(f.layer().strokes.size());
        undo.push(std::move(command));
        recipes.push_back(f.layer().strokes);
    }

    undo.push(std::make_unique<ClearMaskCommand>(f.project.get(), &view, 0, f.layerId));
    const std::vector<StrokeRecord> cleared = f.layer().strokes;
    EXPECT_EQ(cleared.size(), recipes.back().size() - 5) << "two fixture records and three stroke records";

    // The second round shows that a redo leaves the clear and the strokes able to undo just as
    // precisely again.
    for (int round = 0; round < 2; ++round) {
        undo.undo();
        EXPECT_EQ(f.layer().strokes, recipes[3]);
        for (int i = 2; i >= 0; --i) {
            undo.undo();
            EXPECT_EQ(f.layer().strokes, recipes[size_t(i)]) << "after undoing stroke " << i;
        }
        for (int i = 1; i <= 3; ++i) {
            undo.redo();
            EXPECT_EQ(f.layer().strokes, recipes[size_t(i)]) << "after redoing stroke " << i;
        }
        undo.redo();
        EXPECT_EQ(f.layer().strokes, cleared);
    }
}

TEST(MaskCommandsTest, UndoingAnAddedMaskSendsAMaskTargetBackToContent)
{
    for (LayerStack::EditTarget target : {LayerStack::EditTarget::Mask, LayerStack::EditTarget::MaskEntry}) {
        MaskCommandFixture f;
        FakeCommandView view;
        LayerStack& stack = f.set().layerStack;
        f.project->undoStack.push(std::make_unique<AddMaskCommand>(f.project.get(), &view, 0, f.plainId, false));
        // Gives the MaskEntry target an entry to refer to. The constructor wants a generator and a
        // filter type even for a paint entry.
        f.project->undoStack.push(std::make_unique<AddMaskEntryCommand>(
            f.project.get(), &view, 0, f.plainId, AddMaskEntryCommand::Sub::Paint, GeneratorType::Slope,
            FilterType::Blur));
        stack.setActiveLayer(f.plainId, target);
        // Makes sure the target was really accepted; had it stayed on Content, the final check
        // would pass without showing anything.
        ASSERT_EQ(stack.activeEditTarget, target);
        f.project->undoStack.undo();
        // The first undo takes the entry and this one the mask, which leaves neither target
        // anything to edit. The layer stays active and only the target changes.
        f.project->undoStack.undo();
        EXPECT_FALSE(f.plain().mask.has_value());
        EXPECT_EQ(stack.activeLayerId, f.plainId);
        EXPECT_EQ(stack.activeEditTarget, LayerStack::EditTarget::Content);
    }
}
