#pragma once

#include "commands/CommandMemory.h"
#include "model/LayerStack.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tsln {

// Putting kept entries back into a layer's mask or effect stack (both share the entry-stack shape).
// Undo and redo of the add and remove commands restore the same ids, so the counter must move past
// any id that comes back; a counter that is used up (0) stays used up.

template <typename Stack>
void keepNextEntryIdPast(Stack& stack, std::uint32_t id)
{
    if (stack.nextEntryId != 0 && id >= stack.nextEntryId)
        stack.nextEntryId = id + 1;
}

template <typename Stack>
const MaskEntry* findStackEntry(const Stack& stack, std::uint32_t id)
{
    const auto found =
        std::find_if(stack.stack.begin(), stack.stack.end(), [id](const MaskEntry& e) { return e.id == id; });
    return found == stack.stack.end() ? nullptr : &*found;
}

// Appends the entry at the top with its own id and makes it the stack's active entry. An id that
// is already in the stack is not added twice.
template <typename Stack>
void appendKeptEntry(Stack& stack, const MaskEntry& entry)
{
    if (!findStackEntry(stack, entry.id))
        stack.stack.push_back(entry);
    keepNextEntryIdPast(stack, entry.id);
    stack.activeEntryId = entry.id;
}

// Inserts the entry at its old position (clamped to the end) and gives the stack back the active
// entry it had when that one still exists, else makes the entry active.
template <typename Stack>
void reinsertKeptEntry(Stack& stack, const MaskEntry& entry, int index, std::uint32_t previousActive)
{
    if (!findStackEntry(stack, entry.id)) {
        const auto at = std::min<size_t>(static_cast<size_t>(std::max(index, 0)), stack.stack.size());
        stack.stack.insert(stack.stack.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
    keepNextEntryIdPast(stack, entry.id);
    stack.activeEntryId =
        previousActive != 0 && findStackEntry(stack, previousActive) ? previousActive : entry.id;
}

// Position of an entry in a stack that may be missing; -1 when there is none.
template <typename Stack>
int entryPosition(const Stack* stack, std::uint32_t id)
{
    if (!stack)
        return -1;
    for (size_t i = 0; i < stack->stack.size(); ++i) {
        if (stack->stack[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

// The layer's mask or effect stack, or null when it has none.
template <typename Stack>
const Stack* entryStackOf(const Layer* layer)
{
    if constexpr (std::is_same_v<Stack, LayerMask>)
        return layer && layer->mask ? &*layer->mask : nullptr;
    else
        return layer && layer->effects ? &*layer->effects : nullptr;
}

// The moves of the two reorder commands. Undo moves the entry back by the distance the last redo
// actually moved it, so a move clamped at an end of the stack does not shift it on undo.
template <typename Stack>
struct EntryReorder
{
    using Move = void (LayerStack::*)(std::uint32_t layerId, std::uint32_t entryId, int step);

    Move move;
    std::uint32_t entryId;
    int step;
    int moved = 0;

    void redo(LayerStack& stack, std::uint32_t layerId)
    {
        const int from = entryPosition(entryStackOf<Stack>(stack.findLayer(layerId)), entryId);
        (stack.*move)(layerId, entryId, step);
        const int to = entryPosition(entryStackOf<Stack>(stack.findLayer(layerId)), entryId);
        moved = (from >= 0 && to >= 0) ? to - from : 0;
    }
    void undo(LayerStack& stack, std::uint32_t layerId) { (stack.*move)(layerId, entryId, -moved); }
};

// What a remove command takes of its entry at construction: the entry, its position and the
// stack's active entry, to put back on undo.
struct RemovedEntry
{
    int index = -1; // -1: the entry was not found
    MaskEntry kept;
    std::uint32_t previousActive = 0;

    template <typename Stack>
    void take(const Stack* stack, std::uint32_t entryId)
    {
        if (!stack)
            return;
        previousActive = stack->activeEntryId;
        index = entryPosition(stack, entryId);
        if (index >= 0)
            kept = stack->stack[static_cast<size_t>(index)];
    }
    bool found() const { return index >= 0; }
};

// The heap parts of an entry a command keeps by value (the entry struct is part of the command).
inline std::uint64_t keptEntryHeapBytes(const MaskEntry& entry)
{
    return maskEntryBytes(entry) - sizeof(MaskEntry);
}

// What an add command keeps of the entry its first redo created, so that every later redo puts back
// the same entry with the same id.
struct AddedEntry
{
    std::uint32_t id = 0; // 0 when the first redo added nothing
    MaskEntry kept;
    bool haveCopy = false;

    std::uint64_t bytes() const { return keptEntryHeapBytes(kept); }

    // After the first redo: remember the id the stack operation returned and copy the entry.
    template <typename Stack>
    void take(std::uint32_t newId, const Stack* stack)
    {
        id = newId;
        const MaskEntry* entry = (id != 0 && stack) ? findStackEntry(*stack, id) : nullptr;
        if (entry) {
            kept = *entry;
            haveCopy = true;
        }
    }

    // Before an undo takes the entry out: the entry as it stands now, so that edits made to it since
    // the add come back with the next redo.
    template <typename Stack>
    void refresh(const Stack* stack)
    {
        const MaskEntry* entry = (haveCopy && stack) ? findStackEntry(*stack, id) : nullptr;
        if (entry)
            kept = *entry;
    }
};

} // namespace tsln
