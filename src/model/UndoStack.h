#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tsln {

// One undoable change of the document. Commands live on the heap and are owned by the undo stack
// through unique pointers once pushed.
class Command
{
public:
    virtual ~Command() = default;

    // Applies the change. The stack runs the first redo itself at push, so a command whose effect is
    // already on the document when it is pushed (a live-painted stroke) makes that first call a no-op.
    virtual void redo() = 0;
    virtual void undo() = 0;

    // Label of the step as shown in the Undo and Redo menu entries (UTF-8, never null, valid for the
    // command's whole life).
    virtual const char* name() const = 0;

    // Called on the newest undo step with the command being pushed, after that command's redo has run.
    // Returning true means this command took over `next`'s after-state and `next` is dropped; only
    // this command's own stored state may change, never the document.
    virtual bool coalesceWith(Command& next);

    // Estimate of the memory the command holds (pixel snapshots and the like), counted against the
    // stack's byte budget. Must be cheap: the stack sums it over every step whenever it trims.
    virtual std::uint64_t approxBytes() const;
};

// Linear history of owned commands. The limits are public settings; the setters apply them at once.
class UndoStack
{
public:
    UndoStack() = default;
    ~UndoStack();

    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;
    UndoStack(UndoStack&&) = delete;
    UndoStack& operator=(UndoStack&&) = delete;

    // Runs the command's redo, drops the redo list, then either merges the command into the newest
    // step or appends it, and trims to the limits. A null command is ignored.
    void push(std::unique_ptr<Command> command);
    void undo();
    void redo();

    QByteArray undoText() const;
    QByteArray redoText() const;

    void clear();
    std::uint64_t approxBytesInUse() const;
    void enforceLimits();

    // Store the value unchanged, trim, then report the change.
    void setMinSteps(std::int32_t steps);
    void setMaxSteps(std::int32_t steps);
    void setByteBudget(std::uint64_t bytes);

    std::vector<std::unique_ptr<Command>> undoCommands; // oldest first; last is undone next
    std::vector<std::unique_ptr<Command>> redoCommands; // farthest first; last is redone next
    std::int32_t maxSteps = 100;
    std::int32_t minSteps = 10; // undo steps that are never dropped (negative counts as 0)
    std::uint64_t byteBudget = 536870912ull; // over both lists
    bool mergeOpen = true; // closed by undo and redo, so the next push after them never merges
    std::function<void()> onChanged; // after every change of the lists or limits
    std::function<void()> onUndoRedo; // after an undo or a redo only, following onChanged

private:
    void moveStep(std::vector<std::unique_ptr<Command>>& from, std::vector<std::unique_ptr<Command>>& to,
                  void (Command::*apply)());
    void notifyChanged();
};

} // namespace tsln
