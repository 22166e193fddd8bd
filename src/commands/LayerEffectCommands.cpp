/*
 * Carries out the undoable steps on a layer's effect stack and on its pre-lit parameters. Each
 * redo and undo looks its target up again by set index and ids, changes the model, then marks the
 * viewport and, for the effect stack, tells listeners what changed. Both add commands share one
 * pair of helpers, which keep a copy of the new entry so that later redos bring back the same one.
 * When the texture set cannot be found, a step changes nothing.
 */
#include "commands/LayerEffectCommands.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <utility>
#include <variant>

namespace tsln {

namespace {

constexpr int kFillColourRole = 7;

const EffectStack* effectsOf(const Layer* layer)
{
    return entryStackOf<EffectStack>(layer);
}

// The redo shared by both add commands: the first one runs the stack operation and keeps what it
// added; every later one puts that same entry back.
template <typename AddNew>
void redoEffectAdd(const CommandTarget& target, AddedEntry& added, AddNew addNew)
{
    TextureSet* set = target.textureSet();
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    // Running the add operation a second time could hand out another id, and later steps that name
    // added.id would miss their entry. With a copy at hand, the kept entry goes back instead.
    if (added.haveCopy) {
        Layer* layer = stack.findLayer(target.layerId);
        if (!layer)
            return;
        if (!layer->effects)
            layer->effects = EffectStack{};
        appendKeptEntry(*layer->effects, added.kept);
        stack.setActiveLayerEffectEntry(target.layerId, added.id);
    } else {
        // An id of 0 means nothing was added: no copy is taken, so the next redo tries the add
        // operation again.
        const std::uint32_t id = addNew(stack);
        if (id != 0) {
            stack.setActiveLayerEffectEntry(target.layerId, id);
            added.take(id, effectsOf(stack.findLayer(target.layerId)));
        }
    }
    markBoth(target.viewport, target.setIndex);
    announceLayerStructure(target.project, target.setIndex);
}

void undoEffectAdd(const CommandTarget& target, AddedEntry& added)
{
    TextureSet* set = target.textureSet();
    if (!set)
        return;
    // Edits made to the effect since it was added come back with the next redo.
    added.refresh(effectsOf(set->layerStack.findLayer(target.layerId)));
    // The refresh has to come before this removal, because afterwards the stack no longer holds an
    // entry to copy.
    set->layerStack.removeLayerEffectEntry(target.layerId, added.id);
    markBoth(target.viewport, target.setIndex);
    announceLayerStructure(target.project, target.setIndex);
}

} // namespace

AddLayerEffectCommand::AddLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex,
                                             std::uint32_t layerId, FilterType filter)
    : m_target{project, viewport, setIndex, layerId}, m_filter(filter)
{
}

void AddLayerEffectCommand::redo()
{
    redoEffectAdd(m_target, m_added,
                  [this](LayerStack& stack) { return stack.addLayerEffect(m_target.layerId, m_filter); });
}

void AddLayerEffectCommand::undo()
{
    undoEffectAdd(m_target, m_added);
}

std::uint64_t AddLayerEffectCommand::approxBytes() const
{
    return m_added.bytes();
}

AddLayerFillEffectCommand::AddLayerFillEffectCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                     std::uint32_t layerId, std::vector<std::array<float, 4>> colours)
    : m_target{project, viewport, setIndex, layerId}, m_colours(std::move(colours))
{
}

void AddLayerFillEffectCommand::redo()
{
    redoEffectAdd(m_target, m_added,
                  [this](LayerStack& stack) { return stack.addLayerFillEffect(m_target.layerId, m_colours); });
}

void AddLayerFillEffectCommand::undo()
{
    undoEffectAdd(m_target, m_added);
}

std::uint64_t AddLayerFillEffectCommand::approxBytes() const
{
    // Counts allocated slots, not used ones. With 4-byte floats a colour takes 16 bytes, so a
    // capacity of 8 adds 128. sizeof does not evaluate m_colours[0], which keeps this valid for an
    // empty list.
    return m_added.bytes() + std::uint64_t(m_colours.capacity()) * sizeof(m_colours[0]);
}

// ---------------------------------------------------------------------------------------------

RemoveLayerEffectCommand::RemoveLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                   std::uint32_t layerId, std::uint32_t entryId)
    : m_target{project, viewport, setIndex, layerId}, m_entryId(entryId)
{
    // The copy, the index and the previously active effect are read at construction, so the
    // command must be built while the entry is still in the stack.
    m_removed.take(effectsOf(m_target.layer()), entryId);
}

void RemoveLayerEffectCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    set->layerStack.removeLayerEffectEntry(m_target.layerId, m_entryId);
    markBoth(m_target.viewport, m_target.setIndex);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

void RemoveLayerEffectCommand::undo()
{
    // No entry was found at construction, so there is nothing to put back and the layer stays as
    // it is.
    if (!m_removed.found())
        return;
    Layer* layer = m_target.layer();
    if (!layer)
        return;
    if (!layer->effects)
        layer->effects = EffectStack{};
    reinsertKeptEntry(*layer->effects, m_removed.kept, m_removed.index, m_removed.previousActive);
    markBoth(m_target.viewport, m_target.setIndex);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

std::uint64_t RemoveLayerEffectCommand::approxBytes() const
{
    // The entry itself lies inside the command, so only what it owns on the heap is added. The
    // figure is settled at construction, as neither redo nor undo changes m_removed.
    return keptEntryHeapBytes(m_removed.kept);
}

// ---------------------------------------------------------------------------------------------

ReorderLayerEffectCommand::ReorderLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                     std::uint32_t layerId, std::uint32_t entryId, int step)
    : m_target{project, viewport, setIndex, layerId}, m_reorder{&LayerStack::reorderLayerEffectEntry, entryId, step}
{
}

void ReorderLayerEffectCommand::redo()
{
    if (TextureSet* set = m_target.textureSet()) {
        m_reorder.redo(set->layerStack, m_target.layerId);
        markBoth(m_target.viewport, m_target.setIndex);
        announceLayerStructure(m_target.project, m_target.setIndex);
    }
}

// Relies on the distance m_reorder noted during redo. An effect one place below the top with a
// step of 3 rises by one place, so undo lowers it by one, not three.
void ReorderLayerEffectCommand::undo()
{
    if (TextureSet* set = m_target.textureSet()) {
        m_reorder.undo(set->layerStack, m_target.layerId);
        markBoth(m_target.viewport, m_target.setIndex);
        announceLayerStructure(m_target.project, m_target.setIndex);
    }
}

// ---------------------------------------------------------------------------------------------

EditContentFillColorCommand::EditContentFillColorCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                         std::uint32_t layerId, std::uint32_t entryId,
                                                         int channelIndex, std::array<float, 4> before,
                                                         std::array<float, 4> after)
    : m_target{project, viewport, setIndex, layerId},
      m_entryId(entryId),
      m_channelIndex(channelIndex),
      m_before(before),
      m_after(after)
{
}

void EditContentFillColorCommand::apply(const std::array<float, 4>& colour)
{
    // Searching by id on every call keeps the command working after another step has removed the
    // entry and put it back, which a stored pointer would not survive.
    MaskEntry* entry = findEffectEntry(m_target.layer(), m_entryId);
    auto* fill = entry ? std::get_if<ContentFillParams>(&entry->params) : nullptr;
    // get_if gives null for an entry of another kind. With four channel colours, indices 0 to 3
    // pass, and -1 is caught before the cast to size_t could turn it into a huge index. A refused
    // call neither marks nor announces.
    if (!fill || m_channelIndex < 0 || m_channelIndex >= static_cast<int>(fill->channelFills.size()))
        return;
    fill->channelFills[static_cast<size_t>(m_channelIndex)] = colour;
    markBoth(m_target.viewport, m_target.setIndex);
    if (DocumentNotifier* notifier = m_target.notifier())
        emit notifier->layerDataChanged(m_target.setIndex, m_target.layerId, kFillColourRole);
}

// ---------------------------------------------------------------------------------------------

EditLayerPreLitCommand::EditLayerPreLitCommand(Project* project, CommandViewport* viewport, int setIndex,
                                               std::uint32_t layerId, const PreLitDiffuseParams& before,
                                               const PreLitDiffuseParams& after, std::uint64_t mergeKey,
                                               const char* name)
    : m_target{project, viewport, setIndex, layerId},
      m_before(before),
      m_after(after),
      m_mergeKey(mergeKey),
      m_name(name ? name : "Edit Pre-lit Diffuse")
{
}

void EditLayerPreLitCommand::apply(const PreLitDiffuseParams& params)
{
    Layer* layer = m_target.layer();
    if (!layer)
        return;
    layer->prelit = params;
    markBoth(m_target.viewport, m_target.setIndex);
}

bool EditLayerPreLitCommand::coalesceWith(Command& next)
{
    auto* newer = dynamic_cast<EditLayerPreLitCommand*>(&next);
    if (!newer || m_mergeKey == 0 || newer->m_mergeKey != m_mergeKey ||
        newer->m_target.setIndex != m_target.setIndex || newer->m_target.layerId != m_target.layerId)
        return false;
    m_after = newer->m_after;
    return true;
}

} // namespace tsln
