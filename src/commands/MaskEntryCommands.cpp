/*
 * Carries out undoable edits on the entries of a layer's mask: adding, removing, moving, and
 * changing a texture source or colour selection. The commands keep ids and values, not pointers to
 * layers or entries, and look these up again for each redo or undo, so a failed lookup leaves the
 * document unedited. A step that goes through changes the document first, then marks the viewport,
 * and emits the notifier signal last. Removal saves what undo needs in two stages: the entry at
 * construction, the pixels of a paint entry at the first redo.
 */
#include "commands/MaskEntryCommands.h"

#include "commands/CommandMemory.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <utility>
#include <variant>

namespace tsln {

namespace {

constexpr int kGeneratorParamsRole = 0;
constexpr int kTextureSourceRole = 4;

// Callers emit this after their edit and marks, because directly connected slots run inside the
// emit and should find the mask already in its new state. Without a notifier the edit stays
// silent.
void announceStructure(const CommandTarget& target)
{
    if (DocumentNotifier* notifier = target.notifier())
        emit notifier->maskStructureChanged(target.setIndex, target.layerId);
}

void announceEntry(const CommandTarget& target, std::uint32_t entryId, int role)
{
    if (DocumentNotifier* notifier = target.notifier())
        emit notifier->maskEntryDataChanged(target.setIndex, target.layerId, entryId, role);
}

const LayerMask* maskOf(const Layer* layer)
{
    return entryStackOf<LayerMask>(layer);
}

// An entry added or taken out: a neutral one leaves the mask's result, and so every composite, as
// it was.
void markEntryEdit(const CommandTarget& target, bool neutral)
{
    // A non-neutral entry needs the full marking; a neutral one marks just the layers, so no
    // composite is redone for an unchanged result.
    if (!neutral)
        markBoth(target.viewport, target.setIndex);
    else if (target.viewport)
        target.viewport->mark(render::FrameDirtyMarks::layers());
}

} // namespace

AddMaskEntryCommand::AddMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex,
                                         std::uint32_t layerId, Sub sub, GeneratorType generator, FilterType filter)
    : m_target{project, viewport, setIndex, layerId}, m_sub(sub), m_generator(generator), m_filter(filter)
{
}

const char* AddMaskEntryCommand::name() const
{
    switch (m_sub) {
    case Sub::Generator:
        return "Add Mask Generator";
    case Sub::Filter:
        return "Add Mask Filter";
    case Sub::Paint:
        return "Add Mask Paint";
    }
    // Reached only when m_sub holds a value outside the three enumerators, which a cast to the
    // enum could produce.
    return "Add Mask Entry";
}

// Creates the entry through the stack until a copy is held, and from then on appends that copy.
// Creating afresh each time could give a new id, and later commands in the history, which find the
// entry by id, would then miss it.
void AddMaskEntryCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    if (m_added.haveCopy) {
        Layer* layer = stack.findLayer(m_target.layerId);
        if (!layer || !layer->mask)
            return;
        appendKeptEntry(*layer->mask, m_added.kept);
    } else {
        std::uint32_t id = 0;
        switch (m_sub) {
        case Sub::Generator:
            id = stack.addMaskGenerator(m_target.layerId, m_generator);
            break;
        case Sub::Filter:
            id = stack.addMaskFilter(m_target.layerId, m_filter);
            break;
        case Sub::Paint:
            id = stack.addMaskPaint(m_target.layerId);
            break;
        }
        // An id of 0 means the stack added nothing, so there is no entry to take and no copy for a
        // later redo.
        if (id != 0)
            m_added.take(id, maskOf(stack.findLayer(m_target.layerId)));
    }
    // Testing haveCopy first makes an entry without a copy count as not neutral, which selects the
    // wider marking.
    markEntryEdit(m_target, m_added.haveCopy && maskEntryIsNeutral(m_added.kept));
    announceStructure(m_target);
}

void AddMaskEntryCommand::undo()
{
    Layer* layer = m_target.layer();
    if (!layer || !layer->mask)
        return;
    // The copy has to be refreshed before the removal below, while the entry can still be read
    // from the mask. The neutrality test that follows also relies on it, since the entry itself is
    // gone by then.
    m_added.refresh(maskOf(layer));
    m_target.textureSet()->layerStack.removeMaskEntry(m_target.layerId, m_added.id);
    markEntryEdit(m_target, m_added.haveCopy && maskEntryIsNeutral(m_added.kept));
    announceStructure(m_target);
}

// ---------------------------------------------------------------------------------------------

RemoveMaskEntryCommand::RemoveMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex,
                                               std::uint32_t layerId, std::uint32_t entryId)
    : m_target{project, viewport, setIndex, layerId}, m_entryId(entryId)
{
    // The entry, its index and the previously active entry are recorded here, not in redo, so the
    // command must be built while the entry is still in the mask.
    m_removed.take(maskOf(m_target.layer()), entryId);
}

std::uint64_t RemoveMaskEntryCommand::approxBytes() const
{
    return imageBytes(m_paintImage) + keptEntryHeapBytes(m_removed.kept);
}

void RemoveMaskEntryCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    CommandViewport* viewport = m_target.viewport;
    // Pixels are read before the removal, while the document still has the entry. Only paint
    // entries have any to save, and m_captured lets later redos keep the first image.
    if (!m_captured && m_removed.found() && m_removed.kept.kind == MaskEntryKind::Paint) {
        m_captured = true;
        if (viewport && viewport->hasRenderer())
            m_paintImage = viewport->readMaskEntryPaint(m_target.setIndex, m_target.layerId, m_entryId);
    }
    set->layerStack.removeMaskEntry(m_target.layerId, m_entryId);
    const LayerMask* mask = maskOf(set->layerStack.findLayer(m_target.layerId));
    // Emptiness is tested after the removal: taking the sole entry leaves 0 and reseeds from
    // initialBlack, while taking one of two leaves 1 and skips this.
    if (mask && mask->stack.empty() && viewport && viewport->hasRenderer())
        viewport->reseedLayerMask(m_target.setIndex, m_target.layerId, mask->initialBlack);
    markBoth(viewport, m_target.setIndex);
    announceStructure(m_target);
}

void RemoveMaskEntryCommand::undo()
{
    Layer* layer = m_target.layer();
    if (!layer || !layer->mask || !m_removed.found())
        return;
    // The entry goes back before its pixels are queued, because the upload is addressed by entry
    // id and the next frame recreates textures for the entries the document then holds.
    reinsertKeptEntry(*layer->mask, m_removed.kept, m_removed.index, m_removed.previousActive);
    markBoth(m_target.viewport, m_target.setIndex);
    if (m_captured && !m_paintImage.isNull())
        queueDeferredTextureRestore(
            m_target.viewport,
            PendingTextureUpload(
                DocTextureKey::maskEntryPaint(m_target.setIndex, m_target.layerId, m_entryId), m_paintImage));
    announceStructure(m_target);
}

// ---------------------------------------------------------------------------------------------

ReorderMaskEntryCommand::ReorderMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                 std::uint32_t layerId, std::uint32_t entryId, int step)
    : m_target{project, viewport, setIndex, layerId}, m_reorder{&LayerStack::reorderMaskEntry, entryId, step}
{
}

void ReorderMaskEntryCommand::redo()
{
    if (TextureSet* set = m_target.textureSet()) {
        m_reorder.redo(set->layerStack, m_target.layerId);
        markBoth(m_target.viewport, m_target.setIndex);
        announceStructure(m_target);
    }
}

// Relies on the distance m_reorder noted in redo: with a step of 3 and one place left above the
// entry, redo moves it 1 and undo moves it back 1.
void ReorderMaskEntryCommand::undo()
{
    if (TextureSet* set = m_target.textureSet()) {
        m_reorder.undo(set->layerStack, m_target.layerId);
        markBoth(m_target.viewport, m_target.setIndex);
        announceStructure(m_target);
    }
}

// ---------------------------------------------------------------------------------------------

SetMaskEntryTextureRefCommand::SetMaskEntryTextureRefCommand(Project* project, CommandViewport* viewport,
                                                             int setIndex, std::uint32_t layerId,
                                                             std::uint32_t entryId, const TextureRef& oldRef,
                                                             const TextureRef& newRef, const char* name)
    : m_target{project, viewport, setIndex, layerId},
      m_entryId(entryId),
      m_old(oldRef),
      m_new(newRef),
      m_name(name ? name : "Set Texture Source")
{
}

void SetMaskEntryTextureRefCommand::apply(const TextureRef& ref)
{
    MaskEntry* entry = findMaskEntry(m_target.layer(), m_entryId);
    if (!entry)
        return;
    // Assigns the texture alone, so the other sampling parameters keep whatever values they have
    // now. get_if gives null when the entry holds another kind of parameters.
    if (auto* sample = std::get_if<GenTextureSampleParams>(&entry->params))
        sample->texture = ref;
    markBoth(m_target.viewport, m_target.setIndex);
    announceEntry(m_target, m_entryId, kTextureSourceRole);
}

// ---------------------------------------------------------------------------------------------

SetColorSelectionCommand::SetColorSelectionCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                   std::uint32_t layerId, std::uint32_t entryId,
                                                   const GenColorSelectionParams& oldParams,
                                                   const GenColorSelectionParams& newParams, const char* name,
                                                   std::uint64_t mergeKey)
    : m_target{project, viewport, setIndex, layerId},
      m_entryId(entryId),
      m_old(oldParams),
      m_new(newParams),
      m_name(name ? name : "Edit Color Selection"),
      m_mergeKey(mergeKey)
{
}

void SetColorSelectionCommand::apply(const GenColorSelectionParams& params)
{
    MaskEntry* entry = findMaskEntry(m_target.layer(), m_entryId);
    if (!entry)
        return;
    // Replaces the whole parameter block, picked colours included, so the old and new values must
    // each be complete and not just the edited field.
    if (auto* selection = std::get_if<GenColorSelectionParams>(&entry->params))
        *selection = params;
    markBoth(m_target.viewport, m_target.setIndex);
    announceEntry(m_target, m_entryId, kGeneratorParamsRole);
}

// Absorbs a newer edit by taking over its new value and keeping this command's old one: A to B
// followed by B to C becomes A to C, and one undo returns to A. Nothing is applied here. The
// entry, layer and set are compared besides the key, so equal keys alone cannot join edits of
// different entries.
bool SetColorSelectionCommand::coalesceWith(Command& next)
{
    auto* newer = dynamic_cast<SetColorSelectionCommand*>(&next);
    if (!newer || m_mergeKey == 0 || newer->m_mergeKey != m_mergeKey || newer->m_entryId != m_entryId ||
        newer->m_target.setIndex != m_target.setIndex || newer->m_target.layerId != m_target.layerId)
        return false;
    m_new = newer->m_new;
    return true;
}

std::uint64_t SetColorSelectionCommand::approxBytes() const
{
    // Capacity is counted, not size, as that is what the vectors have allocated. sizeof does not
    // evaluate picked[0], so an empty list is fine.
    return std::uint64_t(m_old.picked.capacity() + m_new.picked.capacity()) * sizeof(m_old.picked[0]);
}

} // namespace tsln
