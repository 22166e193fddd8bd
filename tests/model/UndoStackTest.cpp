/*
 * Checks an undo stack against a fake document whose commands write into a shared journal, so that
 * values and the exact order of redo, undo, deletion and callbacks can both be compared. A pushed
 * command is run by the stack, then either merged into the top step or kept as a new one, and
 * older steps are trimmed to the step and byte limits. Undo and redo move steps between two public
 * lists, which the tests read directly. The document is declared before the stack throughout,
 * because a command still writes to the journal while the stack destroys it.
 */
#include "model/UndoStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using tsln::Command;
using tsln::UndoStack;

namespace {

// A tiny document of integer values and a journal of what the commands and callbacks did.
struct FakeDocument
{
    // A missing key counts as 0, both for the command below and for the tests, where operator[]
    // inserts a 0 when it reads one.
    std::map<int, int> values;
    std::vector<std::string> journal;
};

// Sets one key; merges with a following edit of the same key; reports a chosen size.
class SetValueCommand : public Command
{
public:
    // The old value is read here and not in redo(), so a command must be built while the document
    // is in the state it will be pushed onto. The byte size is whatever the test passes, which
    // lets the limit tests work with round numbers.
    SetValueCommand(FakeDocument& doc, std::string label, int key, int after, std::uint64_t bytes = 0)
        : doc_(doc), label_(std::move(label)), key_(key), after_(after), bytes_(bytes)
    {
        auto it = doc_.values.find(key_);
        before_ = it == doc_.values.end() ? 0 : it->second;
    }
    // Makes the moment of deletion visible in the journal. The document is held by reference, so
    // it must outlive the commands.
    ~SetValueCommand() override { doc_.journal.push_back("delete " + label_); }

    void redo() override
    {
        doc_.values[key_] = after_;
        doc_.journal.push_back("redo " + label_);
    }
    // Writes the old value back and never erases the key: undoing the first edit of key 2 leaves
    // an entry holding 0.
    void undo() override
    {
        doc_.values[key_] = before_;
        doc_.journal.push_back("undo " + label_);
    }
    const char* name() const override { return label_.c_str(); }
    // Takes over the later command's end value and keeps its own before_, so one undo spans both
    // edits. With 0 to 5 merged with 5 to 7, this command goes from 0 to 7. The document is not
    // touched here, since the later command has already run its redo. Another command type or
    // another key is refused.
    bool coalesceWith(Command& next) override
    {
        auto* other = dynamic_cast<SetValueCommand*>(&next);
        if (!other || other->key_ != key_)
            return false;
        after_ = other->after_;
        return true;
    }
    std::uint64_t approxBytes() const override { return bytes_; }

private:
    FakeDocument& doc_;
    std::string label_;
    int key_;
    int before_ = 0;
    int after_;
    std::uint64_t bytes_;
};

// A command that keeps the base behaviours: it never merges and weighs nothing.
class PlainCommand : public Command
{
public:
    void redo() override {}
    void undo() override {}
    const char* name() const override { return "Plain"; }
};

// Keeps the order of the list it is given. For the undo list that is oldest first; the redo list
// has the step to be redone next at its end.
std::vector<std::string> names(const std::vector<std::unique_ptr<Command>>& commands)
{
    std::vector<std::string> out;
    for (const auto& c : commands)
        out.emplace_back(c->name());
    return out;
}

// Counts the callbacks and also journals them, so a test can check both how often they fire and
// where they fall among the command calls. The stack keeps pointers to this object and the
// document, so both must be alive whenever the stack reports.
struct CallbackCounter
{
    int changed = 0;
    int undoRedo = 0;
    void attach(UndoStack& stack, FakeDocument& doc)
    {
        stack.onChanged = [this, &doc] {
            ++changed;
            doc.journal.push_back("onChanged");
        };
        stack.onUndoRedo = [this, &doc] {
            ++undoRedo;
            doc.journal.push_back("onUndoRedo");
        };
    }
};

} // namespace

TEST(UndoStackTest, PushUndoRedoMoveStepsAndReportInOrder)
{
    FakeDocument doc;
    UndoStack stack;
    CallbackCounter calls;
    calls.attach(stack, doc);

    stack.push(std::make_unique<SetValueCommand>(doc, "Set A", 1, 10));
    stack.push(std::make_unique<SetValueCommand>(doc, "Set B", 2, 20));
    EXPECT_EQ(doc.values[1], 10);
    EXPECT_EQ(doc.values[2], 20);
    EXPECT_EQ(stack.undoText(), QByteArray("Set B"));
    EXPECT_TRUE(stack.redoText().isEmpty());

    doc.journal.clear();
    stack.undo();
    EXPECT_EQ(doc.values[2], 0);
    EXPECT_EQ(stack.undoText(), QByteArray("Set A"));
    EXPECT_EQ(stack.redoText(), QByteArray("Set B"));
    EXPECT_FALSE(stack.mergeOpen);
    // The command has finished before the stack reports, and the general callback comes before the
    // undo/redo one. A listener therefore sees the document in its new state.
    EXPECT_EQ(doc.journal, (std::vector<std::string>{"undo Set B", "onChanged", "onUndoRedo"}));

    doc.journal.clear();
    stack.redo();
    EXPECT_EQ(doc.values[2], 20);
    EXPECT_EQ(doc.journal, (std::vector<std::string>{"redo Set B", "onChanged", "onUndoRedo"}));
    // Two pushes, one undo and one redo make four changes; the pushes do not count as undo/redo.
    EXPECT_EQ(calls.changed, 4);
    EXPECT_EQ(calls.undoRedo, 2);

    // A new push after an undo drops the redo list before the new step lands.
    stack.undo();
    doc.journal.clear();
    stack.push(std::make_unique<SetValueCommand>(doc, "Set C", 3, 30));
    // The new command runs first, and the undone "Set B" is deleted after that. The single report
    // comes when both lists are final, and a push sends no onUndoRedo.
    EXPECT_EQ(doc.journal, (std::vector<std::string>{"redo Set C", "delete Set B", "onChanged"}));
    EXPECT_EQ(names(stack.undoCommands), (std::vector<std::string>{"Set A", "Set C"}));
    EXPECT_TRUE(stack.redoCommands.empty());
}

TEST(UndoStackTest, IgnoredCallsChangeAndFireNothing)
{
    FakeDocument doc;
    UndoStack stack;
    CallbackCounter calls;
    calls.attach(stack, doc);

    // A null command is ignored without a report, as are an undo and a redo with nothing to move.
    stack.push(nullptr);
    stack.undo();
    stack.redo();
    EXPECT_EQ(calls.changed, 0);
    EXPECT_EQ(calls.undoRedo, 0);
    EXPECT_TRUE(stack.undoText().isEmpty());
    EXPECT_TRUE(stack.redoText().isEmpty());

    // Clearing empty lists still reports and reopens merging.
    stack.push(std::make_unique<SetValueCommand>(doc, "Set", 1, 1));
    stack.undo();
    // The undo list is already empty here. The final count of one onUndoRedo shows that this
    // second call reported nothing.
    stack.undo();
    // The window must be closed at this point, otherwise the check after the clears would not show
    // that clear() opens it.
    ASSERT_FALSE(stack.mergeOpen);
    const int before = calls.changed;
    stack.clear();
    EXPECT_EQ(calls.changed, before + 1);
    stack.clear();
    EXPECT_EQ(calls.changed, before + 2);
    EXPECT_TRUE(stack.mergeOpen);
    EXPECT_EQ(calls.undoRedo, 1);
}

TEST(UndoStackTest, MergeWindowCoalescesOnlyBetweenPushes)
{
    FakeDocument doc;
    UndoStack stack;
    CallbackCounter calls;
    calls.attach(stack, doc);

    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1", 1, 5));
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1 again", 1, 7));
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1 third", 1, 9));
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 2", 2, 1)); // other key: a new step
    // The second and third edits went into the first command, which keeps its own name. The merged
    // pushes still report, hence four changes for two steps.
    ASSERT_EQ(names(stack.undoCommands), (std::vector<std::string>{"Set 1", "Set 2"}));
    EXPECT_EQ(doc.values[1], 9);
    EXPECT_EQ(calls.changed, 4);

    // One undo reverts the merged edits together; one redo brings back the last value.
    stack.undo();
    // The first undo takes back "Set 2", this one the merged step, straight from 9 to the 0 that
    // "Set 1" saw when it was built.
    stack.undo();
    EXPECT_EQ(doc.values[1], 0);
    stack.redo();
    EXPECT_EQ(doc.values[1], 9);

    // The window is closed by the redo: the same key now makes a new step.
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1 after redo", 1, 11));
    EXPECT_EQ(names(stack.undoCommands), (std::vector<std::string>{"Set 1", "Set 1 after redo"}));

    // ... and by an undo.
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 3", 3, 1));
    // Undoing "Set 3" puts a command for key 1 back on top, so the next push could merge by its
    // key. That it doesn't is due to the closed window alone.
    stack.undo();
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1 after undo", 1, 12));
    EXPECT_EQ(names(stack.undoCommands),
              (std::vector<std::string>{"Set 1", "Set 1 after redo", "Set 1 after undo"}));

    // The push reopened it.
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 1 merged", 1, 13));
    EXPECT_EQ(stack.undoCommands.size(), 3u);
    // The value is 13 although no step was added: the pushed command ran before it was merged.
    EXPECT_EQ(doc.values[1], 13);
}

TEST(UndoStackTest, MergedPushStillDropsRedoListAndReportsOnce)
{
    FakeDocument doc;
    UndoStack stack;
    CallbackCounter calls;
    calls.attach(stack, doc);
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 7", 7, 1));
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 8", 8, 1));
    stack.undo();
    ASSERT_EQ(names(stack.redoCommands), std::vector<std::string>{"Set 8"});

    // The window is public state; with it open, a merge still clears the redo list.
    stack.mergeOpen = true;
    doc.journal.clear();
    stack.push(std::make_unique<SetValueCommand>(doc, "Set 7 merge", 7, 5));
    EXPECT_EQ(names(stack.undoCommands), std::vector<std::string>{"Set 7"});
    EXPECT_TRUE(stack.redoCommands.empty());
    // The merged command runs, the redo list is dropped, and the pushed command itself is then
    // deleted because the top step has absorbed its value. One report closes the push.
    EXPECT_EQ(doc.journal, (std::vector<std::string>{"redo Set 7 merge", "delete Set 8",
                                                     "delete Set 7 merge", "onChanged"}));
    // Returns key 7 to 0, the old value of the first "Set 7", and not to the 1 that the merged
    // command had found.
    stack.undo();
    EXPECT_EQ(doc.values[7], 0);
}

TEST(UndoStackTest, BaseCommandNeverMergesAndWeighsNothing)
{
    UndoStack stack;
    stack.push(std::make_unique<PlainCommand>());
    stack.push(std::make_unique<PlainCommand>());
    EXPECT_EQ(stack.undoCommands.size(), 2u);
    EXPECT_EQ(stack.approxBytesInUse(), 0u);
}

namespace {

// Names the setter a case calls after its pushes and undos; None leaves the limits as they were
// during the pushes.
enum class Setter { None, MinSteps, MaxSteps, ByteBudget };

// One run of the limit test: the limits are stored, the steps pushed, some of them undone, then at
// most one setter is called and both lists compared.
struct LimitCase
{
    const char* what;
    std::int32_t minSteps;
    std::int32_t maxSteps;
    std::uint64_t budget;
    std::vector<std::uint64_t> sizes; // one push per size, named "c0", "c1", ...
    int undos;
    Setter setter;
    // Wide and signed so that it can carry a value for any of the three setters; the call casts it
    // to the setter's own type.
    std::int64_t setterValue;
    std::vector<std::string> expectUndo;
    // Listed from the present outwards, so the step redone next comes first.
    std::vector<std::string> expectRedo;
};

// Both ends are included: range(0, 2) gives c0, c1, c2.
std::vector<std::string> range(int first, int last)
{
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back("c" + std::to_string(i));
    return out;
}

} // namespace

TEST(UndoStackTest, LimitsTrimBothListsExactly)
{
    // Undo steps go first, oldest first and down to the floor, then redo steps from the far end.
    // In the first budget setter case six steps of 10 bytes with three undone leave c0 to c2 and
    // c3 to c5. With a budget of 35, dropping c0 gives 50 and reaches the floor of two; dropping
    // c5 and c4 gives 30, which fits. The floor wins over the budget: ten steps of 10 bytes stay
    // under a budget of 50.
    const std::vector<LimitCase> cases = {
        {"step count drops the oldest", 10, 100, 1ull << 40, std::vector<std::uint64_t>(101, 1), 0,
         Setter::None, 0, range(1, 100), {}},
        {"floor keeps ten steps over budget", 10, 100, 50, std::vector<std::uint64_t>(15, 10), 0,
         Setter::None, 0, range(5, 14), {}},
        {"total equal to the budget passes", 0, 100, 30, {10, 10, 10}, 0, Setter::None, 0,
         range(0, 2), {}},
        {"one byte over drops the oldest", 0, 100, 29, {10, 10, 10}, 0, Setter::None, 0,
         range(1, 2), {}},
        {"negative floor lets the budget empty the undo list", -5, 100, 5, {10, 10}, 0,
         Setter::None, 0, {}, {}},
        {"budget setter trims undo to the floor, then redo from its far end", 2, 100, 1000,
         {10, 10, 10, 10, 10, 10}, 3, Setter::ByteBudget, 35, range(1, 2), {"c3"}},
        {"budget setter can empty the redo list", 2, 100, 1000, {10, 10, 10, 10}, 2,
         Setter::ByteBudget, 5, range(0, 1), {}},
        {"max setter below the redo count trims the far end", 0, 100, 1000, {1, 1, 1, 1, 1}, 4,
         Setter::MaxSteps, 2, range(0, 0), {"c1", "c2"}},
        {"max below min: undo keeps min, redo keeps max", 4, 100, 1000, std::vector<std::uint64_t>(8, 1),
         3, Setter::MaxSteps, 2, range(1, 4), {"c5", "c6"}},
        {"min setter lowering the floor lets the budget bite", 10, 100, 25, {10, 10, 10, 10}, 0,
         Setter::MinSteps, 1, range(2, 3), {}},
    };

    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDocument doc;
        UndoStack stack;
        // Writing the fields directly trims nothing, so the pushes below are the first to apply
        // these limits.
        stack.minSteps = c.minSteps;
        stack.maxSteps = c.maxSteps;
        stack.byteBudget = c.budget;
        // Every step gets its own key, so none of them merge and the list lengths follow the
        // number of pushes.
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            stack.push(std::make_unique<SetValueCommand>(doc, "c" + std::to_string(i),
                                                         static_cast<int>(i), 1, c.sizes[i]));
        for (int i = 0; i < c.undos; ++i)
            stack.undo();
        int changed = 0;
        // Attached after the pushes and undos so that it counts the setter's report alone: one,
        // however many steps the setter drops.
        stack.onChanged = [&changed] { ++changed; };
        switch (c.setter) {
        case Setter::None: break;
        case Setter::MinSteps: stack.setMinSteps(static_cast<std::int32_t>(c.setterValue)); break;
        case Setter::MaxSteps: stack.setMaxSteps(static_cast<std::int32_t>(c.setterValue)); break;
        case Setter::ByteBudget: stack.setByteBudget(static_cast<std::uint64_t>(c.setterValue)); break;
        }
        EXPECT_EQ(changed, c.setter == Setter::None ? 0 : 1);
        // The redo list stores the next step last, so it is turned round to match expectRedo.
        std::vector<std::string> redoFromPresent = names(stack.redoCommands);
        std::reverse(redoFromPresent.begin(), redoFromPresent.end());
        EXPECT_EQ(names(stack.undoCommands), c.expectUndo);
        EXPECT_EQ(redoFromPresent, c.expectRedo);
    }
}

TEST(UndoStackTest, SettersStoreValuesUnclamped)
{
    UndoStack stack;
    stack.setMinSteps(-3);
    stack.setMaxSteps(-1);
    stack.setByteBudget(0);
    EXPECT_EQ(stack.minSteps, -3);
    EXPECT_EQ(stack.maxSteps, -1);
    EXPECT_EQ(stack.byteBudget, 0u);
}

TEST(UndoStackTest, UndoDoesNotEnforceLimits)
{
    FakeDocument doc;
    UndoStack stack;
    stack.minSteps = 0;
    stack.push(std::make_unique<SetValueCommand>(doc, "a", 1, 1, 10));
    stack.push(std::make_unique<SetValueCommand>(doc, "b", 2, 1, 10));
    stack.byteBudget = 5; // lowered behind the stack's back: only the next trim applies it
    // Moves "b" to the redo list without trimming. Both lists count towards the bytes in use, so
    // the total stays at 20 against a budget of 5.
    stack.undo();
    EXPECT_EQ(stack.undoCommands.size() + stack.redoCommands.size(), 2u);
    EXPECT_EQ(stack.approxBytesInUse(), 20u);
    // With a floor of 0 and 10 bytes a step, neither step fits into 5, so both lists end up empty.
    stack.enforceLimits();
    EXPECT_EQ(stack.approxBytesInUse(), 0u);
}

TEST(UndoStackTest, ClearAndDestructionDeleteInOrderWithoutCallbacksOnDestruction)
{
    FakeDocument doc;
    int fired = 0;
    {
        // The inner scope destroys the stack while the document is still there to record the
        // deletions.
        UndoStack stack;
        for (int i = 0; i < 4; ++i)
            stack.push(std::make_unique<SetValueCommand>(doc, "c" + std::to_string(i), i, 1));
        stack.undo();
        stack.undo();
        doc.journal.clear();
        stack.clear();
        // clear() deletes the undo list before the redo list, the opposite of destruction below.
        // c3 precedes c2 because it was undone first and so entered the redo list first.
        EXPECT_EQ(doc.journal, (std::vector<std::string>{"delete c0", "delete c1", "delete c3",
                                                         "delete c2"}));

        for (int i = 0; i < 4; ++i)
            stack.push(std::make_unique<SetValueCommand>(doc, "d" + std::to_string(i), i, 1));
        stack.undo();
        stack.undo();
        // Attached last, so anything counted can only come from the destruction at the end of the
        // scope.
        stack.onChanged = [&fired] { ++fired; };
        stack.onUndoRedo = [&fired] { ++fired; };
        doc.journal.clear();
    }
    // Redo list first to last, then the undo list first to last.
    EXPECT_EQ(doc.journal, (std::vector<std::string>{"delete d3", "delete d2", "delete d0",
                                                     "delete d1"}));
    EXPECT_EQ(fired, 0);
}
