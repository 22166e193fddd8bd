// Undo through the headless view: a stroke or gradient undone on a channel or paint entry that had
// no texture leaves none behind, also once something else is painted; an edit made right after a
// stroke's redo, before any frame, meets the layer with the stroke's pixels; and long random
// histories, undone and redone whole and in walks, give back every state byte for byte.
#include "commands/gl/CommandPropertyHarness.h"

#include "LayerTreeFixture.h"

#include "commands/FolderCommands.h"
#include "commands/GradientCommand.h"
#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/MergeDownCommand.h"
#include "commands/PaintStrokeCommand.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tsln::test {
namespace {

using F = StandardFixture;
using Target = PaintStrokeCommand::Target;
using Sub = AddMaskEntryCommand::Sub;

// A stroke as the view makes it: its records appended to the layer's recipe and drawn, then the
// command told where the stroke ended. On a baked layer, whose records replay leaves alone, an upload
// of `livePixels` stands in for the live dabs, and the painted texture's pixels before and after go
// to the command as the view captures them (a texture the stroke made is noted as absent before).
std::unique_ptr<PaintStrokeCommand> paintStroke(Project& project, HeadlessSessionHost& view, int set,
                                                std::uint32_t layerId,
                                                const std::vector<StrokeRecord>& records, int livePixels)
{
    // The result is used without a null check, so the caller must name a layer that exists in
    // `set`. The pointer stays good to the end because nothing here adds or removes layers.
    Layer* layer = findTargetLayer(&project, set, layerId);
    // `records` must not be empty. The first record alone decides channel, mask or content, and
    // mask entry for the whole stroke, so the others have to agree with it.
    const StrokeRecord& first = records.front();
    // The record count is taken before the new records are appended, so the command knows where
    // the stroke starts. With 5 records on the layer and 2 new ones it gets 5 here and 7 from
    // `setStrokeEndCount` below.
    auto command = std::make_unique<PaintStrokeCommand>(&view.session(), &project, set, layerId,
                                                        first.toMask ? Target::Mask : Target::Content,
                                                        first.channel, layer->strokes.size());
    // Stays empty for a layer that is not baked, and the command is then given no pixels at all.
    std::vector<PaintStrokeCommand::PixelHistoryEntry> history;
    if (layer->baked) {
        PaintStrokeCommand::PixelHistoryEntry entry;
        // An entry id of 0 on a mask record means the mask base, any other id the entry that bears
        // it.
        entry.kind = !first.toMask               ? PendingTextureUpload::LayerPaint
                     : first.maskEntryId != 0 ? PendingTextureUpload::MaskEntryPaint
                                               : PendingTextureUpload::LayerMask;
        entry.channel = first.channel;
        entry.maskEntryId = first.maskEntryId;
        PendingTextureUpload live;
        // The pixels before must be read ahead of the queued upload, or both ends of the history
        // would hold the new image.
        switch (entry.kind) {
        case PendingTextureUpload::LayerPaint:
            entry.before = view.session().readLayerPaint(set, layerId, first.channel);
            live = PendingTextureUpload(DocTextureKey::layerPaint(set, layerId, first.channel),
                                        fixtureRgba(livePixels));
            break;
        case PendingTextureUpload::LayerMask:
            entry.before = view.session().readLayerMask(set, layerId);
            live = PendingTextureUpload(DocTextureKey::layerMask(set, layerId), fixtureGrey(livePixels));
            break;
        default:
            entry.before = view.session().readMaskEntryPaint(set, layerId, first.maskEntryId);
            live = PendingTextureUpload(DocTextureKey::maskEntryPaint(set, layerId, first.maskEntryId),
                                        fixtureGrey(livePixels));
            break;
        }
        // A mask base is left out: a null image there is not noted as absent, unlike a missing
        // paint or entry texture.
        entry.absentBefore = entry.before.isNull() && entry.kind != PendingTextureUpload::LayerMask;
        // No frame runs between this upload and the reads below, so those reads have to take in
        // what is still queued.
        view.session().queuePendingUpload(live);
        switch (entry.kind) {
        case PendingTextureUpload::LayerPaint:
            entry.after = view.session().readLayerPaint(set, layerId, first.channel);
            break;
        case PendingTextureUpload::LayerMask:
            entry.after = view.session().readLayerMask(set, layerId);
            break;
        default:
            entry.after = view.session().readMaskEntryPaint(set, layerId, first.maskEntryId);
            break;
        }
        history.push_back(std::move(entry));
    }
    // Baked layers get the records too, so the start and end counts mean the same for both sorts
    // of layer.
    layer->strokes.insert(layer->strokes.end(), records.begin(), records.end());
    view.session().markRecipeReplayPending(set, layerId);
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    // Has to follow the insert, since it is the size after the stroke that marks its end.
    command->setStrokeEndCount(layer->strokes.size());
    if (!history.empty())
        command->setBakedPixelHistory(std::move(history));
    return command;
}

// Every table of cases below names its rows, in test names and in logs.
template <typename Case>
    requires requires(const Case& c) { std::string(c.name); }
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The constraint
// keeps it to types with a `name` that converts to a string, so other types keep their usual
// printing.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    // GoogleTest takes only letters, digits and underscores here and wants each name once per
    // suite, which is why the case names are run together without spaces.
    return info.param.name;
}

// The document (without which layer, entry or channel is active: some undos leave another one
// active, as they should) and every layer, mask, entry, mesh-map and selection texture.
DocumentState stateOf(Project& project, HeadlessSessionHost& view)
{
    return captureDocumentState(project, view, false);
}

// ---------------------------------------------------------------------------------------------
// A first stroke undone

struct FirstStrokeCase
{
    // Becomes part of the test's name, so it must be unique within the table.
    const char* name;
    std::uint32_t layerId; // in set 0
    bool baked;            // the layer is baked (made so first when it is not)
    bool onNewPaintEntry;  // the stroke paints a paint entry added first, else channel 1
    bool gradient;         // a gradient fill instead of a stroke
};

class FirstStrokeUndoGlTest : public GlTest, public ::testing::WithParamInterface<FirstStrokeCase>
{
};

// Compares three moments: the target before the step, after one undo, and after a stroke in the
// other texture set. The last one catches a texture that comes back only when later painting runs.
TEST_P(FirstStrokeUndoGlTest, UndoLeavesNoTextureWhereTheStepMadeOneAndLaterPaintKeepsItSo)
{
    const FirstStrokeCase& c = GetParam();
    HeadlessSessionHost view(makeTwoMaterialCube());
    std::unique_ptr<Project> project = buildStandardFixture(view);
    UndoStack& stack = project->undoStack;
    // Set directly and not through a command, and before `before` is captured, so the undo below
    // is not expected to take it back.
    if (c.baked)
        findTargetLayer(project.get(), 0, c.layerId)->baked = true;
    std::uint32_t entryId = 0;
    if (c.onNewPaintEntry) {
        // Pushed as a step of its own: the single undo below takes back just the stroke and the
        // new, unpainted entry stays in place.
        auto add = std::make_unique<AddMaskEntryCommand>(project.get(), &view.session(), 0, c.layerId,
                                                         Sub::Paint, GeneratorType::Slope, FilterType::Blur);
        stack.push(std::move(add));
        // Read straight after the push, which relies on the command making its new entry the
        // active one.
        entryId = findTargetLayer(project.get(), 0, c.layerId)->mask->activeEntryId;
    }
    view.settle();
    // Reads the texture anew at each call, so the same check serves before the step, after it,
    // after the undo and after the later stroke. A null image means there is no texture.
    auto untouched = [&] {
        return c.onNewPaintEntry ? view.session().readMaskEntryPaint(0, c.layerId, entryId).isNull()
                                 : view.session().readLayerPaint(0, c.layerId, 1).isNull();
    };
    // Without this a fixture that already had pixels here would make the checks for absence
    // meaningless.
    ASSERT_TRUE(untouched()) << "the target starts without a texture";
    const DocumentState before = stateOf(*project, view);

    if (c.gradient) {
        // The image read as the pixels before is null here, as just asserted, so the command
        // starts from a channel without a texture.
        stack.push(std::make_unique<GradientCommand>(&view.session(), project.get(), 0, c.layerId, 1,
                                                     view.session().readLayerPaint(0, c.layerId, 1),
                                                     fixtureRgba(40), "Gradient Fill"));
    } else {
        // The stroke id 40 in the dab is also passed as `livePixels`, which matters only for the
        // baked cases.
        const StrokeRecord dab = c.onNewPaintEntry
                                     ? uvMaskDab(entryId, 0.3f, 0.2f, 0.15f, 0.9f, 40)
                                     : uvDab(1, ChannelKind::Roughness, 0.3f, 0.2f, 0.15f, {0.8f, 0.8f, 0.8f, 1.0f}, 40);
        stack.push(paintStroke(*project, view, 0, c.layerId, {dab}, 40));
    }
    view.settle();
    // Guards against an empty pass: if the step painted nothing, the undo would have nothing to
    // remove.
    ASSERT_FALSE(untouched()) << "the step painted the target";

    stack.undo();
    view.settle();
    EXPECT_TRUE(untouched()) << "after the undo";
    // Wider than the check above: it would also show a change the undo left in the document or in
    // another texture.
    expectSameState(stateOf(*project, view), before, "undo");

    // The stroke goes to a layer of set 1 while the target is in set 0. Only the target's absence
    // is checked afterwards, since the document now rightly differs from `before`.
    stack.push(paintStroke(*project, view, 1, F::kPainted,
                           {uvDab(0, ChannelKind::BaseColor, 0.6f, 0.7f, 0.1f, {0.2f, 0.9f, 0.2f, 1.0f}, 41)}, 41));
    view.settle();
    EXPECT_TRUE(untouched()) << "after a stroke elsewhere";
}

// `F::kChild` serves both as a replayed and, through the `baked` flag, as a baked layer. The
// gradient row leaves `onNewPaintEntry` false because that branch fills channel 1 and never looks
// at an entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStrokeUndoGlTest,
    ::testing::Values(FirstStrokeCase{"ChannelOfAReplayedLayer", F::kChild, false, false, false},
                      FirstStrokeCase{"ChannelOfABakedLayer", F::kChild, true, false, false},
                      FirstStrokeCase{"PaintEntryOfAReplayedLayer", F::kChild, false, true, false},
                      FirstStrokeCase{"PaintEntryOfABakedLayer", F::kBaked, true, true, false},
                      FirstStrokeCase{"GradientOnAReplayedLayer", F::kChild, false, false, true}),
    caseName<FirstStrokeCase>);

// ---------------------------------------------------------------------------------------------
// An edit right after a stroke's redo

struct FollowUpCase
{
    const char* name;
    // Pushes the edit on the layer the stroke painted; returns the layer whose pixels must hold it.
    std::function<std::uint32_t(Project&, HeadlessSessionHost&)> edit;
};

class FollowUpGlTest : public GlTest, public ::testing::WithParamInterface<FollowUpCase>
{
};

// The painted image is recorded once, the stroke is undone and redone, and the edit follows at
// once. Whatever the edit copies, bakes or stores must then hold that same image after the next
// frame.
TEST_P(FollowUpGlTest, AnEditMadeBeforeAnyFrameAfterAStrokesRedoMeetsTheStrokesPixels)
{
    HeadlessSessionHost view(makeTwoMaterialCube());
    std::unique_ptr<Project> project = buildStandardFixture(view);
    UndoStack& stack = project->undoStack;
    stack.push(paintStroke(*project, view, 0, F::kChild,
                           {uvDab(0, ChannelKind::BaseColor, 0.3f, 0.2f, 0.15f, {0.9f, 0.8f, 0.1f, 1.0f}, 50)}, 50));
    view.settle();
    const QImage painted = view.session().readLayerPaint(0, F::kChild, 0);
    stack.undo();
    view.settle();
    // Shows that the undo did change the channel; otherwise the final comparison would hold even
    // if the redo did nothing.
    ASSERT_NE(view.session().readLayerPaint(0, F::kChild, 0), painted);

    // There must be no `settle` between this redo and the edit. A frame here would bring the layer
    // up to date first and the case under test would be gone.
    stack.redo();
    const std::uint32_t holder = GetParam().edit(*project, view);
    view.settle();
    EXPECT_EQ(view.session().readLayerPaint(0, holder, 0), painted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowUpGlTest,
    ::testing::Values(FollowUpCase{"SelectionToMaskBakesTheLayer",
                                   [](Project& p, HeadlessSessionHost& v) {
                                       // The edit concerns the mask, yet the comparison is of
                                       // channel 0, whose pixels have to come through it
                                       // unchanged.
                                       p.undoStack.push(std::make_unique<SelectionToMaskCommand>(
                                           &p, &v.session(), 0, F::kChild, fixtureGrey(60)));
                                       return F::kChild;
                                   }},
                      FollowUpCase{"DuplicateCopiesTheLayer",
                                   [](Project& p, HeadlessSessionHost& v) {
                                       p.undoStack.push(std::make_unique<DuplicateLayerCommand>(
                                           &p, &v.session(), 0, F::kChild));
                                       // Read after the push and relies on the command making the
                                       // copy active. Returning `F::kChild` would check the source
                                       // and not the copy.
                                       return p.textureSets[0].layerStack.activeLayerId; // the copy
                                   }},
                      FollowUpCase{"GradientOnAnotherChannelBakesTheLayer",
                                   [](Project& p, HeadlessSessionHost& v) {
                                       // Fills channel 1 while the stroke is on channel 0, so the
                                       // test sees whether the channel the gradient does not touch
                                       // keeps the stroke.
                                       p.undoStack.push(std::make_unique<GradientCommand>(
                                           &v.session(), &p, 0, F::kChild, 1,
                                           v.session().readLayerPaint(0, F::kChild, 1), fixtureRgba(61),
                                           "Gradient Fill"));
                                       return F::kChild;
                                   }},
                      FollowUpCase{"RemoveKeepsTheLayersPixelsForItsUndo",
                                   [](Project& p, HeadlessSessionHost& v) {
                                       p.undoStack.push(std::make_unique<RemoveLayerCommand>(&p, &v.session(),
                                                                                             0, F::kChild));
                                       // Lets a frame pass while the layer is gone, so the undo
                                       // has to restore the pixels from what the removal kept.
                                       v.settle();
                                       p.undoStack.undo();
                                       return F::kChild;
                                   }}),
    caseName<FollowUpCase>);

// ---------------------------------------------------------------------------------------------
// Long random histories

// Random steps over the edits of layers, folders, masks, mask entries, effects and their pixels
// (strokes on channels, mask bases and paint entries of replayed and baked layers, gradients,
// merges), pushed through the undo stack with runs of undos and redos between them and frames at
// random points.
class RandomHistory
{
public:
    // Holds references, so the project and the view must outlive this object. The same seed on the
    // same starting document is meant to drive the same run of choices.
    RandomHistory(Project& project, HeadlessSessionHost& view, std::uint32_t seed)
        : m_project(project), m_view(view), m_rng(seed)
    {
    }

    // One action: a new step (most of the time), a run of undos or redos, then perhaps a frame.
    void act()
    {
        UndoStack& stack = m_project.undoStack;
        // Rolls 0 to 6 undo, 7 to 11 redo and the rest make a new step. When the undo stack is
        // empty, a roll of 3 falls through to a redo, and to a new step if there is nothing to
        // redo either.
        const int roll = pick(100);
        if (roll < 7 && !stack.undoCommands.empty()) {
            // A roll of 0, one action in a hundred, undoes up to 30 steps; the others undo 1 to 6.
            // The stack is tested before each one because the run may be longer than the history.
            for (int n = 1 + pick(roll == 0 ? 30 : 6); n > 0 && !stack.undoCommands.empty(); --n)
                undoOrRedo(true);
        } else if (roll < 12 && !stack.redoCommands.empty()) {
            for (int n = 1 + pick(6); n > 0 && !stack.redoCommands.empty(); --n)
                undoOrRedo(false);
        } else if (std::unique_ptr<Command> command = makeStep()) {
            stack.push(std::move(command));
        }
        // One action in three ends with a frame, so steps often meet work that the previous ones
        // left pending.
        if (pick(3) == 0)
            m_view.settle();
    }

    // An undo or redo of the stack, then perhaps a frame.
    void undoOrRedo(bool undo)
    {
        // Does not test the stacks itself; callers make sure there is something to undo or redo.
        if (undo)
            m_project.undoStack.undo();
        else
            m_project.undoStack.redo();
        if (pick(4) == 0)
            m_view.settle();
    }

    // Gives 0 to n - 1, and `n` must be above 0 or the remainder divides by zero. The standard
    // fixes the numbers of `mt19937` but not those of its distributions, hence the plain
    // remainder. Each draw shifts the later ones, so an added or removed call gives a seed a
    // different history.
    int pick(int n) { return int(m_rng() % std::uint32_t(n)); }

private:
    // A null `layer` means nothing was found. The pointer leads into the live layer tree, so it is
    // used only while a step is built; commands are given the layer's id.
    struct Found
    {
        int set = -1;
        Layer* layer = nullptr;
    };

    // A random layer of a random set that passes `accept`; none when no layer does.
    Found anyLayer(const std::function<bool(const Layer&)>& accept)
    {
        // Gathers the matches of all sets first and then draws one, so each matching layer is
        // equally likely whichever set it is in. With no match, no number is drawn.
        std::vector<Found> all;
        for (int s = 0; s < int(m_project.textureSets.size()); ++s)
            m_project.textureSets[size_t(s)].layerStack.forEachLayer(
                [&](Layer& layer, int) {
                    if (accept(layer))
                        all.push_back({s, &layer});
                },
                true);
        return all.empty() ? Found{} : all[size_t(pick(int(all.size())))];
    }

    // Steps of a thousandth from 0 to 0.999; 1 is never reached.
    float unit() { return float(pick(1000)) / 1000.0f; }
    std::uint32_t anyEntry(const std::vector<MaskEntry>& entries)
    {
        // `entries` must not be empty, since `pick(0)` is not allowed. The callers' filters see to
        // that.
        return entries[size_t(pick(int(entries.size())))].id;
    }

    // A dab inside the set's own cells of the cube's UV layout.
    StrokeRecord dab(int set, bool toMask, std::uint32_t entryId, int channel)
    {
        // The centre lies between 0.1 and 0.9 in u. In v it lies between 0.05 and 0.45 for set 0
        // and between 0.55 and 0.95 for the other; a draw of 0.5 gives 0.25 or 0.75. The radius
        // runs from 0.04 to 0.19.
        const float u = 0.1f + 0.8f * unit();
        const float v = (set == 0 ? 0.05f : 0.55f) + 0.4f * unit();
        const float radius = 0.04f + 0.15f * unit();
        if (toMask)
            return uvMaskDab(entryId, u, v, radius, unit(), m_strokeId);
        // Taken from the set's own channel table, so the record's kind matches the channel index
        // it carries.
        const ChannelKind kind = m_project.textureSets[size_t(set)].channels[size_t(channel)].kind;
        return uvDab(channel, kind, u, v, radius, {unit(), unit(), unit(), 1.0f}, m_strokeId);
    }

    std::unique_ptr<Command> stroke(int set, const Layer& layer, bool toMask, std::uint32_t entryId)
    {
        // Raised once per stroke, so its dabs share one id and the next stroke gets another.
        ++m_strokeId;
        // A mask stroke uses channel 0 and draws no number for it.
        const int channel = toMask ? 0 : pick(int(m_project.textureSets[size_t(set)].channels.size()));
        std::vector<StrokeRecord> records;
        // One to three dabs with the same target, entry and channel, as `paintStroke` requires,
        // because it looks only at the first.
        for (int n = 1 + pick(3); n > 0; --n)
            records.push_back(dab(set, toMask, entryId, channel));
        // The paint is already on the layer when this returns, so the command must be pushed next.
        // The stroke id doubles as the seed of the live image, so each baked stroke uploads its
        // own.
        return paintStroke(m_project, m_view, set, layer.id, records, int(m_strokeId));
    }

    static bool isPaint(const Layer& layer) { return layer.kind == LayerKind::Paint; }
    // Folders are left out for strokes, while the steps that add, remove or clear masks may pick
    // them.
    static bool hasMask(const Layer& layer) { return !layer.isFolder() && layer.mask.has_value(); }
    // Gives 0 when the layer has no mask or no paint entry. `which` wraps around the entries
    // found: with two of them, 3 picks the second.
    static std::uint32_t paintEntryOf(const Layer& layer, int which)
    {
        std::vector<std::uint32_t> ids;
        if (layer.mask)
            for (const MaskEntry& entry : layer.mask->stack)
                if (entry.kind == MaskEntryKind::Paint)
                    ids.push_back(entry.id);
        return ids.empty() ? 0 : ids[size_t(which) % ids.size()];
    }

    std::unique_ptr<Command> makeStep()
    {
        Project* p = &m_project;
        DocumentSession* v = &m_view.session();
        // Draws 0 to 24. Channel strokes take four of the 25 values and each other edit one,
        // `default` standing for 24 alone. An edit without a suitable layer returns null.
        switch (pick(25)) {
        case 0: case 1: case 2: case 3: { // a stroke on a channel
            const Found f = anyLayer(isPaint);
            return f.layer ? stroke(f.set, *f.layer, false, 0) : nullptr;
        }
        case 4: { // a stroke on a mask base
            const Found f = anyLayer(hasMask);
            return f.layer ? stroke(f.set, *f.layer, true, 0) : nullptr;
        }
        case 5: { // a stroke on a paint entry
            // Drawn once, ahead of the search, so the filter and the final lookup settle on the
            // same entry.
            const int which = pick(4);
            const Found f = anyLayer([&](const Layer& l) { return hasMask(l) && paintEntryOf(l, which) != 0; });
            return f.layer ? stroke(f.set, *f.layer, true, paintEntryOf(*f.layer, which)) : nullptr;
        }
        case 6: { // a gradient fill
            const Found f = anyLayer(isPaint);
            if (!f.layer)
                return nullptr;
            const int channel = pick(int(m_project.textureSets[size_t(f.set)].channels.size()));
            // The pixels before are read while the step is built, so it has to be pushed before
            // anything else paints this channel.
            return std::make_unique<GradientCommand>(
                v, p, f.set, f.layer->id, channel,
                m_view.session().readLayerPaint(f.set, f.layer->id, channel), fixtureRgba(100 + pick(50)),
                "Gradient Fill");
        }
        case 7:
            return std::make_unique<AddLayerCommand>(p, v, pick(2), pick(3) == 0 ? LayerKind::Fill : LayerKind::Paint,
                                                     false);
        case 8: {
            const Found f = anyLayer([](const Layer&) { return true; });
            return f.layer ? std::make_unique<RemoveLayerCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 9: {
            const Found f = anyLayer([](const Layer&) { return true; });
            return f.layer ? std::make_unique<DuplicateLayerCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 10: {
            const int set = pick(2);
            const Found folder = anyLayer([](const Layer& l) { return l.isFolder(); });
            // The folder is drawn from both sets, so it serves as parent only when it lies in the
            // set chosen above, and then half the time. Otherwise the parent is 0, no folder.
            const std::uint32_t parent = folder.layer && folder.set == set && pick(2) == 0 ? folder.layer->id : 0;
            return std::make_unique<AddFolderCommand>(p, v, set, parent, std::string("Folder"));
        }
        case 11: {
            const Found f = anyLayer([](const Layer& l) { return l.isFolder(); });
            return f.layer ? std::make_unique<UngroupFolderCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 12: {
            const Found f = anyLayer([](const Layer&) { return true; });
            return f.layer ? std::make_unique<AddMaskCommand>(p, v, f.set, f.layer->id, pick(2) == 0) : nullptr;
        }
        case 13: {
            const Found f = anyLayer([](const Layer& l) { return l.mask.has_value(); });
            return f.layer ? std::make_unique<RemoveMaskCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 14: {
            const Found f = anyLayer([](const Layer& l) { return l.mask.has_value(); });
            if (!f.layer)
                return nullptr;
            const Sub sub = pick(3) == 0 ? Sub::Generator : Sub::Paint;
            return std::make_unique<AddMaskEntryCommand>(p, v, f.set, f.layer->id, sub, GeneratorType::Slope,
                                                         FilterType::Blur);
        }
        case 15: {
            const Found f = anyLayer([](const Layer& l) { return l.mask && !l.mask->stack.empty(); });
            if (!f.layer)
                return nullptr;
            // Any kind of entry may go, painted ones included, so the undo also has to bring back
            // an entry's pixels.
            return std::make_unique<RemoveMaskEntryCommand>(p, v, f.set, f.layer->id, anyEntry(f.layer->mask->stack));
        }
        case 16: {
            const Found f = anyLayer([](const Layer&) { return true; });
            // The direction is drawn without regard to the layer's place, so a move past either
            // end can be asked for as well.
            return f.layer ? std::make_unique<ReorderLayerCommand>(p, v, f.set, f.layer->id, pick(2) == 0 ? -1 : 1)
                           : nullptr;
        }
        case 17: {
            const Found f = anyLayer([](const Layer&) { return true; });
            if (!f.layer)
                return nullptr;
            // Rules out just the layer itself. A folder nested inside the one being moved can
            // still be drawn, so the command must cope with that request.
            const Found folder = anyLayer([&](const Layer& l) { return l.isFolder() && &l != f.layer; });
            const std::uint32_t parent = folder.layer && folder.set == f.set && pick(3) != 0 ? folder.layer->id : 0;
            return std::make_unique<ReparentLayerCommand>(p, v, f.set, f.layer->id, parent, pick(3));
        }
        case 18: {
            const Found f = anyLayer([](const Layer&) { return true; });
            // The mode now in use goes along as the old value. The new one is drawn freely and may
            // be the same.
            return f.layer ? std::make_unique<SetBlendModeCommand>(p, v, f.set, f.layer->id, f.layer->blendMode,
                                                                   BlendMode(pick(6)))
                           : nullptr;
        }
        case 19: {
            const Found f = anyLayer(isPaint);
            // Only the upper layer is required to be a paint layer; what lies below it is not
            // looked at here.
            return f.layer ? std::make_unique<MergeDownCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 20: {
            const Found f = anyLayer([](const Layer& l) { return l.mask.has_value(); });
            return f.layer ? std::make_unique<ClearMaskCommand>(p, v, f.set, f.layer->id) : nullptr;
        }
        case 21: {
            const Found f = anyLayer([](const Layer&) { return true; });
            return f.layer ? std::make_unique<SelectionToMaskCommand>(p, v, f.set, f.layer->id, fixtureGrey(pick(50)))
                           : nullptr;
        }
        case 22: {
            // Asks for at least two entries, so there is another one to change places with.
            const Found f = anyLayer([](const Layer& l) { return l.mask && l.mask->stack.size() > 1; });
            if (!f.layer)
                return nullptr;
            return std::make_unique<ReorderMaskEntryCommand>(p, v, f.set, f.layer->id, anyEntry(f.layer->mask->stack),
                                                             pick(2) == 0 ? -1 : 1);
        }
        case 23: {
            const Found f = anyLayer([](const Layer& l) { return !l.isFolder(); });
            return f.layer ? std::make_unique<AddLayerEffectCommand>(p, v, f.set, f.layer->id,
                                                                     pick(2) == 0 ? FilterType::HSL : FilterType::Blur)
                           : nullptr;
        }
        default: {
            const Found f = anyLayer([](const Layer& l) { return l.effects && !l.effects->stack.empty(); });
            if (!f.layer)
                return nullptr;
            return std::make_unique<RemoveLayerEffectCommand>(p, v, f.set, f.layer->id,
                                                              anyEntry(f.layer->effects->stack));
        }
        }
    }

    Project& m_project;
    HeadlessSessionHost& m_view;
    std::mt19937 m_rng;
    // Raised before use, so the first stroke gets 1001. That keeps the live images' seeds apart
    // from the gradients' 100 to 149 and the selections' 0 to 49.
    std::uint32_t m_strokeId = 1000;
};

struct HistoryCase
{
    const char* name;
    std::uint32_t seed;
    // Counts calls of `act`, not steps: undo and redo runs, and edits that found no layer, use up
    // actions too.
    int actions;
};

class RandomHistoryGlTest : public GlTest, public ::testing::WithParamInterface<HistoryCase>
{
};

// Builds a history, checks it against a saved and reopened copy, undoes and redoes it whole, then
// records the state at each depth and walks between them. Each part starts where the one before
// left the stack, so their order matters.
TEST_P(RandomHistoryGlTest, EveryStepUndoneAndRedoneGivesBackEveryStateByteForByte)
{
    const HistoryCase& c = GetParam();
    HeadlessSessionHost view(makeTwoMaterialCube());
    std::unique_ptr<Project> project = buildLayerTreeFixture(view);
    ASSERT_TRUE(project);
    UndoStack& stack = project->undoStack;
    // An action pushes at most one step, so 400 actions stay well below this limit and the whole
    // history can be undone.
    stack.maxSteps = 1000;
    // Compared with the document once the undo stack is empty, so the fixture must hand it over
    // with no steps on it.
    const DocumentState start = stateOf(*project, view);

    RandomHistory history(*project, view, c.seed);
    for (int i = 0; i < c.actions; ++i)
        history.act();
    ASSERT_TRUE(view.settle());
    // Counts the undo side only; steps undone by the last actions may still wait on the redo side.
    const size_t depth = stack.undoCommands.size();
    ASSERT_GT(depth, 100u) << "a shallow history";
    const DocumentState end = stateOf(*project, view);
    {
        // Live against replay: reopening replays every layer that is not baked from its records.
        QString error;
        // The inner block drops the reopened project and its view before the undoing begins.
        const HeadlessSessionHost::Reopened reopened = view.reopen(error);
        ASSERT_TRUE(reopened.project) << error.toStdString();
        expectSameState(captureDocumentState(*reopened.project, *reopened.view, false), end, "saved and reopened");
    }

    while (!stack.undoCommands.empty())
        history.undoOrRedo(true);
    ASSERT_TRUE(view.settle());
    expectSameState(stateOf(*project, view), start, "every step undone");

    // Stops at the recorded depth and not at an empty redo stack. If the random actions ended with
    // two steps undone, redoing everything would go two steps past `end`.
    while (stack.undoCommands.size() < depth)
        history.undoOrRedo(false);
    ASSERT_TRUE(view.settle());
    expectSameState(stateOf(*project, view), end, "every step redone");
    // The recording below takes the states on the way down as the reference, which is worth
    // nothing once a full undo or redo has gone wrong.
    if (HasFailure())
        return;

    // The state at every depth, read on the way down with a frame after each undo; then walks up
    // and down the history, with frames at random points, meet the same states.
    std::vector<DocumentState> at(depth + 1);
    at[depth] = end;
    for (size_t d = depth; d > 0; --d) {
        stack.undo();
        view.settle();
        at[d - 1] = stateOf(*project, view);
    }
    // The loop above undid everything, so the walks begin at the bottom.
    size_t position = 0;
    for (int walk = 0; walk < 12; ++walk) {
        // A fair draw between up and down, except that position 0 forces up and the full depth
        // forces down. So a walk always has at least one step to go.
        const bool up = history.pick(2) == 0 ? position < depth : position == 0;
        const size_t room = up ? depth - position : position;
        // From 1 to 60 steps, or fewer when the end is nearer. At position 20 of 150, going up
        // leaves room for 130, so the walk ends between 21 and 80.
        const size_t steps = 1 + size_t(history.pick(int(std::min<size_t>(room, 60))));
        for (size_t n = 0; n < steps; ++n)
            history.undoOrRedo(!up);
        position = up ? position + steps : position - steps;
        // No frame is forced before this comparison, so the state may be read straight after the
        // last undo or redo.
        expectSameState(stateOf(*project, view), at[position], "walk " + std::to_string(walk) + " to depth " +
                                                                   std::to_string(position));
        if (HasFailure())
            return;
    }
}

// The seeds are fixed, so a failing case can be run again by its name.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomHistoryGlTest,
                         ::testing::Values(HistoryCase{"Seed1", 1, 400}, HistoryCase{"Seed2", 2, 400},
                                           HistoryCase{"Seed8", 8, 400}, HistoryCase{"Seed12", 12, 400}),
                         caseName<HistoryCase>);

} // namespace
} // namespace tsln::test
