/*
 * Runs commands, keeps them for undo and redo, and drops the oldest when the limits are passed. A
 * step lives in one of two lists: push appends or merges it into the undo list, and moveStep
 * carries it between the lists' back ends. Pushing empties the redo list, since its steps no
 * longer follow from the document's state. The flag mergeOpen, shared by push, moveStep and clear,
 * decides whether the newest step may absorb the next.
 */
#include "model/UndoStack.h"

#include <utility>

namespace tsln {

bool Command::coalesceWith(Command& /*next*/)
{
    return false;
}

std::uint64_t Command::approxBytes() const
{
    return 0;
}

namespace {

// Resets the commands in index order because std::vector does not promise in which order clear
// destroys its elements.
void deleteFrontToBack(std::vector<std::unique_ptr<Command>>& commands)
{
    for (auto& command : commands)
        command.reset();
    commands.clear();
}

} // namespace

UndoStack::~UndoStack()
{
    // Callbacks go first so that nothing the commands' destructors do can call back into the shell.
    onUndoRedo = nullptr;
    onChanged = nullptr;
    deleteFrontToBack(redoCommands);
    deleteFrontToBack(undoCommands);
}

void UndoStack::push(std::unique_ptr<Command> command)
{
    if (!command)
        return;
    command->redo();
    deleteFrontToBack(redoCommands);
    bool merged = false;
    // The newest step is asked only after the redo above, so both changes are already on the
    // document when it takes over the after-state.
    if (mergeOpen && !undoCommands.empty())
        merged = undoCommands.back()->coalesceWith(*command);
    if (merged)
        command.reset();
    else
        undoCommands.push_back(std::move(command));
    mergeOpen = true;
    enforceLimits();
    notifyChanged();
}

void UndoStack::undo()
{
    moveStep(undoCommands, redoCommands, &Command::undo);
}

void UndoStack::redo()
{
    moveStep(redoCommands, undoCommands, &Command::redo);
}

void UndoStack::moveStep(std::vector<std::unique_ptr<Command>>& from,
                         std::vector<std::unique_ptr<Command>>& to, void (Command::*apply)())
{
    if (from.empty())
        return;
    std::unique_ptr<Command> command = std::move(from.back());
    // The step is in neither list while it runs, and joins the other list only once it has been
    // applied.
    from.pop_back();
    ((*command).*apply)();
    to.push_back(std::move(command));
    mergeOpen = false;
    notifyChanged();
    if (onUndoRedo)
        onUndoRedo();
}

QByteArray UndoStack::undoText() const
{
    return undoCommands.empty() ? QByteArray() : QByteArray(undoCommands.back()->name());
}

QByteArray UndoStack::redoText() const
{
    return redoCommands.empty() ? QByteArray() : QByteArray(redoCommands.back()->name());
}

void UndoStack::clear()
{
    deleteFrontToBack(undoCommands);
    deleteFrontToBack(redoCommands);
    mergeOpen = true;
    notifyChanged();
}

std::uint64_t UndoStack::approxBytesInUse() const
{
    std::uint64_t total = 0;
    for (const auto& command : undoCommands)
        total += command->approxBytes();
    for (const auto& command : redoCommands)
        total += command->approxBytes();
    return total;
}

// The step cap holds for each list by itself, the byte budget for both together. The floor beats
// both: with minSteps 10 and maxSteps 5, ten undo steps stay.
void UndoStack::enforceLimits()
{
    const std::size_t floor = minSteps < 0 ? 0 : static_cast<std::size_t>(minSteps);
    // A negative maximum keeps nothing beyond the floor.
    const std::size_t cap = maxSteps < 0 ? 0 : static_cast<std::size_t>(maxSteps);

    // Summed once; each dropped step takes its share off instead of the stack being walked again.
    std::uint64_t bytes = approxBytesInUse();
    auto dropOldest = [&](std::vector<std::unique_ptr<Command>>& commands, std::size_t keep) {
        while (commands.size() > keep && (commands.size() > cap || bytes > byteBudget)) {
            // The size is taken off before the erase, which destroys the command.
            bytes -= commands.front()->approxBytes();
            commands.erase(commands.begin());
        }
    };
    dropOldest(undoCommands, floor);
    // Redo steps have no floor and go only after the undo list has been trimmed, farthest step
    // first.
    dropOldest(redoCommands, 0);
}

void UndoStack::setMinSteps(std::int32_t steps)
{
    minSteps = steps;
    enforceLimits();
    notifyChanged();
}

void UndoStack::setMaxSteps(std::int32_t steps)
{
    maxSteps = steps;
    enforceLimits();
    notifyChanged();
}

void UndoStack::setByteBudget(std::uint64_t bytes)
{
    byteBudget = bytes;
    enforceLimits();
    notifyChanged();
}

void UndoStack::notifyChanged()
{
    if (onChanged)
        onChanged();
}

} // namespace tsln
