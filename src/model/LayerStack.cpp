/*
 * Edits a tree of layers whose nodes sit by value in nested vectors, together with the entry lists
 * in a layer's mask and effect stack. An operation turns an id into a pointer, or into the holding
 * vector plus an index, checks its conditions, changes the vector and then repairs the selection
 * where that is needed. Layer ids are drawn from one counter shared by the whole tree, while a
 * mask or effect stack numbers its entries with a counter of its own. The selection is kept as
 * ids, so it survives moves that would invalidate pointers. After a tree is read from a file, the
 * layer counter has to be recomputed before anything is added.
 */
#include "model/LayerStack.h"

#include "model/MoveElement.h"

#include <algorithm>
#include <utility>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;

// Depth-first pre-order search; only folders are descended into. Works on a constant tree too.
template <typename Vec>
auto findIn(Vec& siblings, uint32_t id) -> decltype(&siblings[0])
{
    // The element type follows the constness of the vector, so one template yields Layer* or const
    // Layer*. The siblings[0] in the return type is not evaluated, which makes an empty vector
    // fine.
    for (auto& layer : siblings) {
        if (layer.id == id)
            return &layer;
        // A folder's own id is compared before its children are searched, and the first match ends
        // the search, so ids must be unique across the tree.
        if (layer.kind == LayerKind::Folder) {
            if (auto* found = findIn(layer.children, id))
                return found;
        }
    }
    return nullptr;
}

template <typename Vec, typename Fn>
void walk(Vec& siblings, int depth, bool includeFolders, const Fn& callback)
{
    for (auto& layer : siblings) {
        // Depth grows by one per folder even if folders are not reported: a paint layer inside one
        // top-level folder is passed with depth 1 either way.
        const bool folder = layer.kind == LayerKind::Folder;
        if (!folder || includeFolders)
            callback(layer, depth);
        if (folder)
            walk(layer.children, depth + 1, includeFolders, callback);
    }
}

// Finds the vector that holds the id as well as the layer, because erasing and moving need the
// siblings. The outputs are written on success alone, so after false they still hold what the
// caller put there.
bool locateIn(std::vector<Layer>& siblings, uint32_t parentId, uint32_t id,
              std::vector<Layer>*& holder, int& index, uint32_t& holderParent)
{
    for (size_t i = 0; i < siblings.size(); ++i) {
        Layer& layer = siblings[i];
        if (layer.id == id) {
            holder = &siblings;
            index = static_cast<int>(i);
            holderParent = parentId;
            return true;
        }
        // The folder's id goes down as the parent id, so a hit among its children reports this
        // folder as owner. A hit in the outermost vector reports the parentId of the first call.
        if (layer.kind == LayerKind::Folder
            && locateIn(layer.children, layer.id, id, holder, index, holderParent))
            return true;
    }
    return false;
}

uint32_t largestId(const std::vector<Layer>& siblings)
{
    uint32_t largest = 0;
    // Children are followed whatever the layer's kind, unlike in findIn, so an id stored below a
    // non-folder still counts. An empty vector gives 0.
    for (const Layer& layer : siblings)
        largest = std::max({largest, layer.id, largestId(layer.children)});
    return largest;
}

// Layers in the subtree that a fresh-id copy renumbers: the layer and all its descendants.
uint64_t subtreeSize(const Layer& layer)
{
    // Children count regardless of kind, just as reidSubtree renumbers them, so the result equals
    // the number of ids a copy consumes. A folder with two paint layers gives 3.
    uint64_t count = 1;
    for (const Layer& child : layer.children)
        count += subtreeSize(child);
    return count;
}

// How many ids a counter can still hand out; 0 once it has wrapped past the largest id.
uint64_t idsLeft(uint32_t next)
{
    // The subtraction is done in 64 bits because 2^32 does not fit in 32. A counter of 1 leaves
    // 4294967295 ids, and a counter of 4294967295 leaves exactly one.
    return next == 0 ? 0 : (uint64_t(1) << 32) - next;
}

Layer makeContentLayer(uint32_t id, const std::string& name, LayerKind kind,
                       const std::array<float, 4>& fill, int channelCount)
{
    Layer layer;
    layer.id = id;
    layer.name = name;
    layer.kind = kind;
    // A negative channel count is treated as zero; cast directly to size_t it would become an
    // enormous size. Fills and states get the same length so that one channel index serves both.
    const size_t count = static_cast<size_t>(std::max(channelCount, 0));
    layer.channelFills.assign(count, fill);
    layer.channelStates.assign(count, ChannelLayerState{});
    return layer;
}

// Appends a paint or fill layer at the top of the stack and makes its content the edit target;
// 0 once the ids have run out.
uint32_t addContentLayer(LayerStack& stack, const std::string& name, LayerKind kind,
                         const std::array<float, 4>& fill, int channelCount)
{
    if (stack.nextLayerId == 0)
        return 0;
    // Handing out 4294967295 wraps the unsigned counter to 0, which the check above then reads as
    // exhausted.
    const uint32_t id = stack.nextLayerId++;
    stack.layers.push_back(makeContentLayer(id, name, kind, fill, channelCount));
    stack.activeLayerId = id;
    stack.activeEditTarget = EditTarget::Content;
    return id;
}

// Entry id 0 means none, so it never finds an entry. Works on a constant stack too.
template <typename Stack>
auto findEntry(Stack& stack, uint32_t entryId) -> decltype(&stack.stack[0])
{
    if (entryId == 0)
        return nullptr;
    // A linear search is enough, as the add operations stop at kMaxStackEntries.
    for (auto& entry : stack.stack) {
        if (entry.id == entryId)
            return &entry;
    }
    return nullptr;
}

// Appends an entry with the stack's next id and makes it active; 0 when the stack is full.
template <typename Stack>
uint32_t appendEntry(Stack& stack, MaskEntry entry)
{
    // Both limits are tested before the id is drawn, so a refused entry uses none up. With a limit
    // of 16, an entry is accepted at size 15 and refused at size 16.
    if (stack.stack.size() >= LayerStack::kMaxStackEntries || stack.nextEntryId == 0)
        return 0;
    entry.id = stack.nextEntryId++;
    stack.stack.push_back(std::move(entry));
    stack.activeEntryId = stack.stack.back().id;
    return stack.activeEntryId;
}

// Tells the callers whether the edit target must fall back, since the entry stack itself knows
// nothing of the layer selection.
struct EraseResult
{
    bool erased = false;
    bool lastActiveGone = false; // the active entry was removed and nothing is left
};

// Erases an entry; when it was active, the first remaining entry becomes active (not a
// neighbour), or none when the stack is empty.
template <typename Stack>
EraseResult eraseEntry(Stack& stack, uint32_t entryId)
{
    auto it = std::find_if(stack.stack.begin(), stack.stack.end(),
                           [&](const MaskEntry& entry) { return entry.id == entryId; });
    if (it == stack.stack.end())
        return {};
    // Read before the erase, while the active id still names an entry. With entries 1, 2, 3 and 3
    // active, erasing 3 makes 1 active; erasing 2 leaves 3 active.
    const bool wasActive = stack.activeEntryId == entryId;
    stack.stack.erase(it);
    if (!wasActive)
        return {true, false};
    stack.activeEntryId = stack.stack.empty() ? 0 : stack.stack.front().id;
    return {true, stack.stack.empty()};
}

// Shifts an entry by an offset and stops at the ends of the stack. The active entry is remembered
// by id, so it stays active wherever it lands.
template <typename Stack>
void moveEntry(Stack& stack, uint32_t entryId, int offset)
{
    if (offset == 0)
        return;
    auto it = std::find_if(stack.stack.begin(), stack.stack.end(),
                           [&](const MaskEntry& entry) { return entry.id == entryId; });
    if (it == stack.stack.end())
        return;
    const int index = static_cast<int>(it - stack.stack.begin());
    // The entry was found, so the stack is not empty and last is at least 0, as std::clamp needs.
    // In a stack of 4, index 1 with offset 10 gives 11, clamped to 3.
    const int last = static_cast<int>(stack.stack.size()) - 1;
    // Widened so that extreme offsets cannot overflow.
    const int target = static_cast<int>(std::clamp<int64_t>(int64_t(index) + offset, 0, last));
    moveElement(stack.stack, index, target);
}

} // namespace

Layer* LayerStack::findLayer(uint32_t id) { return findIn(layers, id); }
const Layer* LayerStack::findLayer(uint32_t id) const { return findIn(layers, id); }
Layer* LayerStack::activeLayer() { return findLayer(activeLayerId); }
const Layer* LayerStack::activeLayer() const { return findLayer(activeLayerId); }

// Gives structural edits the holding vector by reference. The locator must be dropped once an
// outer vector is changed, because that can move the folder owning the referenced vector.
std::optional<LayerStack::ParentLocator> LayerStack::locateInTree(uint32_t id)
{
    std::vector<Layer>* holder = nullptr;
    int index = -1;
    uint32_t parentId = 0;
    if (!locateIn(layers, 0, id, holder, index, parentId))
        return std::nullopt;
    return ParentLocator{*holder, index, parentId};
}

void LayerStack::forEachLayer(const std::function<void(Layer&, int)>& callback, bool includeFolders)
{
    walk(layers, 0, includeFolders, callback);
}

void LayerStack::forEachLayerConst(const std::function<void(const Layer&, int)>& callback,
                                   bool includeFolders) const
{
    walk(layers, 0, includeFolders, callback);
}

// An unknown id leaves both the active layer and the edit target as they were.
void LayerStack::setActiveLayer(uint32_t id, EditTarget target)
{
    const Layer* layer = findLayer(id);
    if (!layer)
        return;
    activeLayerId = id;
    if ((target == EditTarget::Mask || target == EditTarget::MaskEntry) && !layer->mask)
        target = EditTarget::Content;
    activeEditTarget = target;
}

// A paint layer still gets a fill per channel, all four components zero, so its per-channel arrays
// have the same shape as a fill layer's.
uint32_t LayerStack::addPaintLayer(const std::string& name, int channelCount)
{
    return addContentLayer(*this, name, LayerKind::Paint, {0.0f, 0.0f, 0.0f, 0.0f}, channelCount);
}

uint32_t LayerStack::addFillLayer(const std::string& name, const std::array<float, 4>& color,
                                  int channelCount)
{
    return addContentLayer(*this, name, LayerKind::Fill, color, channelCount);
}

uint32_t LayerStack::addFolder(const std::string& name, uint32_t parentId)
{
    if (nextLayerId == 0)
        return 0;
    // Taken before the parent is checked: a refused call still uses up the id.
    const uint32_t id = nextLayerId++;
    // The new folder goes to the top level unless a parent is named. The pointer into the parent
    // stays valid up to the push_back, as nothing else alters the tree in between.
    std::vector<Layer>* destination = &layers;
    if (parentId != 0) {
        Layer* parent = findLayer(parentId);
        if (!parent || !parent->isFolder())
            return 0;
        destination = &parent->children;
    }
    Layer folder;
    folder.id = id;
    folder.name = name;
    folder.kind = LayerKind::Folder;
    folder.blendMode = BlendMode::PassThrough;
    destination->push_back(std::move(folder));
    activeLayerId = id;
    activeEditTarget = EditTarget::Content;
    return id;
}

bool LayerStack::removeLayer(uint32_t id)
{
    std::optional<ParentLocator> where = locateInTree(id);
    if (!where)
        return false;
    where->siblings.erase(where->siblings.begin() + where->index);
    // Searching after the erase also catches an active layer that was deeper inside the removed
    // subtree. The replacement is the topmost top-level layer, even when the removal happened in a
    // folder.
    if (activeLayerId != 0 && !findLayer(activeLayerId)) {
        activeLayerId = layers.empty() ? 0 : layers.back().id;
        activeEditTarget = EditTarget::Content;
    }
    return true;
}

void LayerStack::reorderLayer(uint32_t id, int delta)
{
    if (delta == 0)
        return;
    std::optional<ParentLocator> where = locateInTree(id);
    if (!where)
        return;
    // The located layer is one of the siblings, so last is at least 0. Among five siblings, index
    // 2 with delta -9 is widened, summed to -7 and clamped to 0.
    const int last = static_cast<int>(where->siblings.size()) - 1;
    const int target = static_cast<int>(std::clamp<int64_t>(int64_t(where->index) + delta, 0, last));
    moveElement(where->siblings, where->index, target);
}

// Works in two phases: it validates while the tree is intact, then takes the layer out and inserts
// it elsewhere. The active layer and target are untouched, since the moved subtree keeps its ids.
bool LayerStack::reparentLayer(uint32_t id, uint32_t newParentId, int index)
{
    if (id == newParentId)
        return false;
    std::optional<ParentLocator> where = locateInTree(id);
    if (!where)
        return false;
    if (newParentId != 0) {
        const Layer* parent = findLayer(newParentId);
        const Layer& moved = where->siblings[where->index];
        // A folder placed inside its own subtree would be cut off from the tree, so a destination
        // within the moved layer is refused before anything is taken out.
        if (!parent || !parent->isFolder() || subtreeContains(moved, newParentId))
            return false;
    }

    std::vector<Layer>& oldSiblings = where->siblings;
    const int oldIndex = where->index;
    // Moving out leaves an emptied element behind, which the erase then removes. The later
    // siblings shift down by one.
    Layer moved = std::move(oldSiblings[oldIndex]);
    oldSiblings.erase(oldSiblings.begin() + oldIndex);

    // Looked up again: the removal may have shifted the destination.
    std::vector<Layer>* destination = &layers;
    if (newParentId != 0) {
        Layer* parent = findLayer(newParentId);
        if (!parent || !parent->isFolder()) {
            // Puts the layer back at its former index, so a refusal at this stage restores the
            // original order.
            oldSiblings.insert(oldSiblings.begin() + oldIndex, std::move(moved));
            return false;
        }
        destination = &parent->children;
    }
    // The size is taken after the removal. Moving A to index 2 within A, B, C leaves B, C, clamps
    // to 2 and gives B, C, A.
    const int position = std::clamp(index, 0, static_cast<int>(destination->size()));
    destination->insert(destination->begin() + position, std::move(moved));
    return true;
}

// Stricter than insertLayerCopyAt, which clamps: an index outside 0..size is refused here. An
// index equal to the size appends.
uint32_t LayerStack::insertLayerCopy(int index, const Layer& layer)
{
    if (index < 0 || index > static_cast<int>(layers.size()))
        return 0;
    return insertLayerCopyAt(0, index, layer);
}

uint32_t LayerStack::insertLayerCopyAt(uint32_t parentId, int index, const Layer& layer)
{
    std::vector<Layer>* destination = &layers;
    if (parentId != 0) {
        Layer* parent = findLayer(parentId);
        if (!parent || !parent->isFolder())
            return 0;
        destination = &parent->children;
    }
    // Compared before an id is drawn, so a refusal leaves the counter alone and the renumbering
    // below cannot wrap part-way through a subtree.
    if (subtreeSize(layer) > idsLeft(nextLayerId))
        return 0;
    const int position = std::clamp(index, 0, static_cast<int>(destination->size()));
    // Copied before inserting: `layer` may live inside the destination vector.
    Layer copy = layer;
    // The root takes its id first, then its descendants. With the counter at 10, a folder with two
    // paint layers becomes 10, 11 and 12, and the counter ends at 13. The selection does not move
    // to the copy.
    copy.id = nextLayerId++;
    reidSubtree(copy);
    const uint32_t id = copy.id;
    destination->insert(destination->begin() + position, std::move(copy));
    return id;
}

void LayerStack::insertLayerExact(int index, Layer layer)
{
    if (index < 0 || index > static_cast<int>(layers.size()))
        return;
    insertLayerExactAt(0, index, std::move(layer));
}

// The kept ids must not be in the tree already, because lookups stop at the first match and would
// miss one of the two layers.
void LayerStack::insertLayerExactAt(uint32_t parentId, int index, Layer layer)
{
    std::vector<Layer>* destination = &layers;
    if (parentId != 0) {
        Layer* parent = findLayer(parentId);
        if (!parent || !parent->isFolder())
            return;
        destination = &parent->children;
    }
    const int position = std::clamp(index, 0, static_cast<int>(destination->size()));
    // The whole subtree is examined, not only the layer itself, so that a snapshot whose
    // descendants carry larger ids can never lead to an id being handed out twice.
    // An exhausted counter (0) stays exhausted; one past the largest id wraps to exhausted.
    const uint32_t largest = std::max(layer.id, largestId(layer.children));
    // The counter is only raised: at 5, a snapshot whose largest id is 9 sets it to 10, while one
    // whose largest is 3 leaves it at 5.
    if (nextLayerId != 0 && largest >= nextLayerId)
        nextLayerId = largest + 1;
    destination->insert(destination->begin() + position, std::move(layer));
}

void LayerStack::reidSubtree(Layer& layer)
{
    for (Layer& child : layer.children) {
        child.id = nextLayerId++;
        reidSubtree(child);
    }
}

// Replaces the counter instead of raising it, so it belongs right after loading. Run later, with
// the counter at 12 and 7 the largest id left, it would go back to 8 and reuse ids of removed
// layers. An empty tree gives 1.
void LayerStack::recomputeNextIdAfterLoad()
{
    // A file holding the largest possible id leaves the counter exhausted (0) rather than wrapped
    // around to ids that are in use.
    nextLayerId = largestId(layers) + 1;
}

// The layer itself counts as part of its subtree. Descending through folders alone matches
// findLayer, so both agree on which ids can be reached.
bool LayerStack::subtreeContains(const Layer& layer, uint32_t id)
{
    if (layer.id == id)
        return true;
    if (layer.kind != LayerKind::Folder)
        return false;
    for (const Layer& child : layer.children) {
        if (subtreeContains(child, id))
            return true;
    }
    return false;
}

void LayerStack::addMask(uint32_t layerId, bool initialBlack)
{
    if (Layer* layer = findLayer(layerId)) {
        // Assigning a new mask discards an existing one together with its entries.
        layer->mask = LayerMask{};
        layer->mask->initialBlack = initialBlack;
    }
}

void LayerStack::removeMask(uint32_t layerId)
{
    Layer* layer = findLayer(layerId);
    if (!layer)
        return;
    layer->mask.reset();
    // The mask targets need a mask to refer to, so they fall back if this layer is the active one.
    // Content and LayerEffect are kept.
    if (activeLayerId == layerId
        && (activeEditTarget == EditTarget::Mask || activeEditTarget == EditTarget::MaskEntry))
        activeEditTarget = EditTarget::Content;
}

// The mask has to exist beforehand; it is not created on demand as an effect stack is. The new
// entry becomes active within its mask, but the stack's active layer and edit target stay as they
// are until setActiveMaskEntry is called.
uint32_t LayerStack::addMaskGenerator(uint32_t layerId, GeneratorType type)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->mask)
        return 0;
    return appendEntry(*layer->mask, makeMaskGeneratorEntry(type));
}

uint32_t LayerStack::addMaskFilter(uint32_t layerId, FilterType type)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->mask)
        return 0;
    return appendEntry(*layer->mask, makeMaskFilterEntry(type));
}

uint32_t LayerStack::addMaskPaint(uint32_t layerId)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->mask)
        return 0;
    return appendEntry(*layer->mask, makeMaskPaintEntry());
}

uint32_t LayerStack::addLayerEffect(uint32_t layerId, FilterType type)
{
    Layer* layer = findLayer(layerId);
    if (!layer)
        return 0;
    // The effect stack is created with the first effect, the counterpart of its removal along with
    // the last one.
    if (!layer->effects)
        layer->effects = EffectStack{};
    return appendEntry(*layer->effects, makeMaskFilterEntry(type));
}

// Shares the effect stack with the filters, so both kinds draw ids from the same counter and count
// towards the same limit.
uint32_t LayerStack::addLayerFillEffect(uint32_t layerId, const std::vector<std::array<float, 4>>& colors)
{
    Layer* layer = findLayer(layerId);
    if (!layer)
        return 0;
    if (!layer->effects)
        layer->effects = EffectStack{};
    return appendEntry(*layer->effects, makeContentFillEntry(colors));
}

void LayerStack::removeMaskEntry(uint32_t layerId, uint32_t entryId)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->mask)
        return;
    const EraseResult result = eraseEntry(*layer->mask, entryId);
    // The target falls back when no entry is left to edit. Otherwise it stays MaskEntry and now
    // means the entry eraseEntry made active. The mask itself remains, even without entries.
    if (result.lastActiveGone && activeLayerId == layerId && activeEditTarget == EditTarget::MaskEntry)
        activeEditTarget = EditTarget::Content;
}

void LayerStack::removeLayerEffectEntry(uint32_t layerId, uint32_t entryId)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->effects)
        return;
    const EraseResult result = eraseEntry(*layer->effects, entryId);
    if (!result.erased)
        return;
    if (result.lastActiveGone && activeLayerId == layerId && activeEditTarget == EditTarget::LayerEffect)
        activeEditTarget = EditTarget::Content;
    // An effect stack exists only while it has entries.
    if (layer->effects->stack.empty())
        layer->effects.reset();
}

void LayerStack::reorderMaskEntry(uint32_t layerId, uint32_t entryId, int offset)
{
    Layer* layer = findLayer(layerId);
    if (layer && layer->mask)
        moveEntry(*layer->mask, entryId, offset);
}

void LayerStack::reorderLayerEffectEntry(uint32_t layerId, uint32_t entryId, int offset)
{
    Layer* layer = findLayer(layerId);
    if (layer && layer->effects)
        moveEntry(*layer->effects, entryId, offset);
}

void LayerStack::setActiveMaskEntry(uint32_t layerId, uint32_t entryId)
{
    Layer* layer = findLayer(layerId);
    // Everything is checked before the first assignment, so the entry, layer and target change
    // together or not at all. Entry id 0 is refused by findEntry.
    if (!layer || !layer->mask || !findEntry(*layer->mask, entryId))
        return;
    layer->mask->activeEntryId = entryId;
    activeLayerId = layerId;
    activeEditTarget = EditTarget::MaskEntry;
}

void LayerStack::setActiveLayerEffectEntry(uint32_t layerId, uint32_t entryId)
{
    Layer* layer = findLayer(layerId);
    if (!layer || !layer->effects || !findEntry(*layer->effects, entryId))
        return;
    layer->effects->activeEntryId = entryId;
    activeLayerId = layerId;
    activeEditTarget = EditTarget::LayerEffect;
}

MaskEntry* LayerStack::activeMaskEntry()
{
    // std::as_const selects the const overload; without it this function would call itself
    // endlessly. Casting the const away is allowed because the call came through a non-const
    // stack.
    return const_cast<MaskEntry*>(std::as_const(*this).activeMaskEntry());
}

const MaskEntry* LayerStack::activeMaskEntry() const
{
    const Layer* layer = activeLayer();
    // Null when there is no active layer, no mask or no entry with the active id. The edit target
    // is not consulted, so a result does not mean that the entry is being edited.
    return layer && layer->mask ? findEntry(*layer->mask, layer->mask->activeEntryId) : nullptr;
}

MaskEntry* LayerStack::activeLayerEffectEntry()
{
    return const_cast<MaskEntry*>(std::as_const(*this).activeLayerEffectEntry());
}

const MaskEntry* LayerStack::activeLayerEffectEntry() const
{
    const Layer* layer = activeLayer();
    return layer && layer->effects ? findEntry(*layer->effects, layer->effects->activeEntryId) : nullptr;
}

} // namespace tsln
