/*
 * Changes a layer's mask as a whole, keeping three things in step: the mask in the model, the
 * stroke records that paint it, and its pixels in the viewport. The first redo reads the pixels
 * undo will need before it alters the mask, and later redos reuse them. Adding and clearing take
 * records out at each redo, since undo puts them back. Uniform bases and the selection travel as
 * queued uploads instead of being written on the spot.
 */
#include "commands/MaskCommands.h"

#include "commands/CommandMemory.h"
#include "commands/EntryStackEdits.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <algorithm>
#include <utility>

namespace tsln {

namespace {

constexpr int kMaskRole = 6;

void announceMask(const CommandTarget& target)
{
    if (DocumentNotifier* notifier = target.notifier())
        emit notifier->layerDataChanged(target.setIndex, target.layerId, kMaskRole);
}

// Entry id 0 stands for the mask's base. Strokes with another id belong to a paint entry, and a
// clear must leave them in place.
bool paintsMaskBase(const StrokeRecord& record)
{
    return record.toMask && record.maskEntryId == 0;
}

bool paintsMask(const StrokeRecord& record)
{
    return record.toMask;
}

// Moves the matching records out of the recipe, keeping the order of the others.
template <typename Pred>
TakenRecords takeRecords(std::vector<StrokeRecord>& strokes, Pred matches)
{
    TakenRecords taken;
    std::vector<StrokeRecord> kept;
    kept.reserve(strokes.size());
    for (size_t i = 0; i < strokes.size(); ++i) {
        if (matches(strokes[i])) {
            // Positions refer to the list as it was before the call: from A, M1, B, M2 the two M
            // records yield 1 and 3, while A and B stay.
            taken.positions.push_back(i);
            taken.records.push_back(std::move(strokes[i]));
        } else {
            kept.push_back(std::move(strokes[i]));
        }
    }
    strokes = std::move(kept);
    return taken;
}

// Inserts copies of the taken records at their old positions (ascending, so each position already
// counts the records put back before it).
void putBackRecords(std::vector<StrokeRecord>& strokes, const TakenRecords& taken)
{
    for (size_t i = 0; i < taken.records.size(); ++i) {
        // Putting M1 back at 1 gives A, M1, B, and only then does position 3 fit for M2. The clamp
        // appends a record when the recipe has become shorter than its position.
        const size_t at = std::min(taken.positions[i], strokes.size());
        // Inserts copies, so the taken records stay whole and the byte count already stored still
        // holds.
        strokes.insert(strokes.begin() + static_cast<std::ptrdiff_t>(at), taken.records[i]);
    }
}

// The heap parts of a kept mask: its entries with theirs.
std::uint64_t keptMaskBytes(const LayerMask& mask)
{
    std::uint64_t bytes = std::uint64_t(mask.stack.capacity()) * sizeof(MaskEntry);
    for (const MaskEntry& entry : mask.stack)
        bytes += keptEntryHeapBytes(entry);
    return bytes;
}

int resolutionOf(const CommandTarget& target)
{
    const TextureSet* set = target.textureSet();
    return set ? set->resolution : 0;
}

} // namespace

std::uint64_t TakenRecords::bytes() const
{
    return std::uint64_t(positions.capacity()) * sizeof(size_t) + strokeRecordsBytes(records);
}

// ---------------------------------------------------------------------------------------------

AddMaskCommand::AddMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                               bool black)
    : m_target{project, viewport, setIndex, layerId}, m_black(black)
{
}

void AddMaskCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    Layer* layer = set->layerStack.findLayer(m_target.layerId);
    // Runs at the first redo only. The m_replacedMask set here also decides which way undo goes
    // and what markMaskAdded marks.
    if (!m_captured) {
        m_captured = true;
        if (layer && layer->mask) {
            m_replacedMask = true;
            m_oldMask = *layer->mask;
            m_oldPixels.capture(m_target.viewport, m_target.setIndex, m_target.layerId, *layer->mask);
        }
    }
    if (layer) {
        // Also on a layer without a mask: records of a mask removed earlier stay in its recipe and
        // would paint the new one.
        m_oldRecords = takeRecords(layer->strokes, paintsMask);
        m_bytes = m_oldPixels.bytes() + m_oldRecords.bytes() + keptMaskBytes(m_oldMask);
    }
    // The old mask and its pixels must have been captured by now, because this call puts the new
    // mask in their place.
    set->layerStack.addMask(m_target.layerId, m_black);
    markMaskAdded();
    // The store keeps a base it already has, so the replaced one is reset to the new colour.
    if (m_replacedMask && layer)
        queueDeferredTextureRestore(
            m_target.viewport,
            PendingTextureUpload(DocTextureKey::layerMask(m_target.setIndex, m_target.layerId),
                                 uniformMaskImage(set->resolution, m_black)));
    announceMask(m_target);
}

// Also serves the undo of a mask that replaced none: taking away a white mask alters the composite
// as little as adding it did. It reads m_replacedMask, so the capture has to come first.
void AddMaskCommand::markMaskAdded()
{
    // A white mask where the layer had none multiplies it by one: nothing composited changes.
    if (!m_black && !m_replacedMask) {
        if (m_target.viewport)
            m_target.viewport->mark(render::FrameDirtyMarks::layers());
        return;
    }
    markBoth(m_target.viewport, m_target.setIndex);
}

void AddMaskCommand::undo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    Layer* layer = set->layerStack.findLayer(m_target.layerId);
    // Not tied to m_replacedMask, since redo also takes leftover mask records from a layer without
    // a mask.
    if (layer)
        putBackRecords(layer->strokes, m_oldRecords);
    if (!m_replacedMask) {
        set->layerStack.removeMask(m_target.layerId);
        markMaskAdded();
        announceMask(m_target);
        return;
    }
    if (layer)
        layer->mask = m_oldMask;
    markBoth(m_target.viewport, m_target.setIndex);
    if (layer)
        m_oldPixels.restore(m_target.viewport, m_target.setIndex, m_target.layerId);
    announceMask(m_target);
}

// ---------------------------------------------------------------------------------------------

RemoveMaskCommand::RemoveMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId)
    : m_target{project, viewport, setIndex, layerId}
{
    m_savedMask.initialBlack = true;
    // The mask is copied at construction, so the command must be built while the layer still has
    // it. The pixels are read later, at the first redo.
    if (const Layer* layer = m_target.layer(); layer && layer->mask) {
        m_savedMask = *layer->mask;
        m_hadMask = true;
    }
}

void RemoveMaskCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    if (m_hadMask && !m_captured) {
        m_captured = true;
        const Layer* layer = set->layerStack.findLayer(m_target.layerId);
        if (layer && layer->mask)
            m_pixels.capture(m_target.viewport, m_target.setIndex, m_target.layerId, *layer->mask);
        m_bytes = m_pixels.bytes() + keptMaskBytes(m_savedMask);
    }
    // The layer's stroke records are left in the recipe, so undo has none to put back.
    // AddMaskCommand takes such leftovers out.
    set->layerStack.removeMask(m_target.layerId);
    markBoth(m_target.viewport, m_target.setIndex);
    announceMask(m_target);
}

void RemoveMaskCommand::undo()
{
    TextureSet* set = m_target.textureSet();
    // Without a mask at construction, m_savedMask holds nothing real, and restoring it would give
    // the layer a mask it did not have.
    if (!set || !m_hadMask)
        return;
    Layer* layer = set->layerStack.findLayer(m_target.layerId);
    if (layer)
        layer->mask = m_savedMask;
    markBoth(m_target.viewport, m_target.setIndex);
    if (layer && m_captured)
        m_pixels.restore(m_target.viewport, m_target.setIndex, m_target.layerId);
    announceMask(m_target);
}

// ---------------------------------------------------------------------------------------------

ClearMaskCommand::ClearMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId)
    : m_target{project, viewport, setIndex, layerId}
{
}

void ClearMaskCommand::redo()
{
    Layer* layer = m_target.layer();
    if (!layer || !layer->mask)
        return;
    if (!m_captured) {
        m_captured = true;
        // Kept for undo as well, which falls back on this colour when no pixels could be read.
        m_savedInitialBlack = layer->mask->initialBlack;
        if (m_target.viewport && m_target.viewport->hasRenderer())
            m_maskImage = m_target.viewport->readLayerMask(m_target.setIndex, m_target.layerId);
    }
    // Taken afresh at every redo: after the undo that put them back, the recipe reads as it did.
    m_savedRecords = takeRecords(layer->strokes, paintsMaskBase);
    m_bytes = imageBytes(m_maskImage) + m_savedRecords.bytes();
    if (m_target.viewport) {
        markBoth(m_target.viewport, m_target.setIndex);
        queueDeferredTextureRestore(
            m_target.viewport,
            PendingTextureUpload(DocTextureKey::layerMask(m_target.setIndex, m_target.layerId),
                                 uniformMaskImage(resolutionOf(m_target), m_savedInitialBlack)));
    }
    announceMask(m_target);
}

void ClearMaskCommand::undo()
{
    Layer* layer = m_target.layer();
    if (!layer)
        return;
    putBackRecords(layer->strokes, m_savedRecords);
    if (m_target.viewport) {
        markBoth(m_target.viewport, m_target.setIndex);
        // A null image means no pixels were read, so the base returns to its initial colour. The
        // stored image is copied, not moved, so that the next undo can use it again.
        QImage image = m_maskImage.isNull() ? uniformMaskImage(resolutionOf(m_target), m_savedInitialBlack)
                                            : m_maskImage;
        queueDeferredTextureRestore(
            m_target.viewport,
            PendingTextureUpload(DocTextureKey::layerMask(m_target.setIndex, m_target.layerId),
                                 std::move(image)));
    }
    announceMask(m_target);
}

// ---------------------------------------------------------------------------------------------

SelectionToMaskCommand::SelectionToMaskCommand(Project* project, CommandViewport* viewport, int setIndex,
                                               std::uint32_t layerId, QImage selection)
    : m_target{project, viewport, setIndex, layerId}, m_selection(std::move(selection))
{
}

std::uint64_t SelectionToMaskCommand::approxBytes() const
{
    return imageBytes(m_selection) + imageBytes(m_previous);
}

void SelectionToMaskCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    Layer* layer = m_target.layer();
    if (!layer)
        return;
    // Read before addMask below, because afterwards the answer would no longer tell whether the
    // layer came with a mask.
    const bool has = layer->mask.has_value();
    if (!m_captured) {
        m_captured = true;
        m_hadMask = has;
        // Has to be saved before the flag is forced to true further down.
        m_wasBaked = layer->baked;
        if (has && m_target.viewport && m_target.viewport->hasRenderer())
            m_previous = m_target.viewport->readLayerMask(m_target.setIndex, m_target.layerId);
    }
    if (!has) {
        set->layerStack.addMask(m_target.layerId, true);
        // Set by the redo that creates the mask and cleared by the undo that removes it, so an
        // undo removes only a mask that its own redo made.
        m_createdMask = true;
    }
    // No record paints the selection, so replay must leave this layer alone.
    layer->baked = true;
    markBoth(m_target.viewport, m_target.setIndex);
    // A null selection still leaves the layer masked and baked; only the upload is dropped.
    if (!m_selection.isNull())
        queueDeferredTextureRestore(
            m_target.viewport,
            PendingTextureUpload(DocTextureKey::layerMask(m_target.setIndex, m_target.layerId), m_selection));
    announceMask(m_target);
}

void SelectionToMaskCommand::undo()
{
    TextureSet* set = m_target.textureSet();
    Layer* layer = m_target.layer();
    if (!layer)
        return;
    // Before a first redo m_wasBaked is just its default, and writing it would overwrite the
    // layer's real flag.
    if (m_captured)
        layer->baked = m_wasBaked;
    if (m_createdMask) {
        set->layerStack.removeMask(m_target.layerId);
        m_createdMask = false;
    } else if (m_hadMask && m_target.viewport) {
        QImage image = m_previous;
        // When the earlier pixels could not be read, a black base the size of the selection stands
        // in: a 1024 by 1024 selection gives a black 1024 by 1024 image. With no selection either,
        // nothing is queued.
        if (image.isNull() && !m_selection.isNull()) {
            image = QImage(m_selection.size(), QImage::Format_Grayscale8);
            // QImage leaves the pixels of a new image uninitialised, so the fill is required.
            image.fill(Qt::black);
        }
        if (!image.isNull())
            queueDeferredTextureRestore(
                m_target.viewport,
                PendingTextureUpload(DocTextureKey::layerMask(m_target.setIndex, m_target.layerId),
                                     std::move(image)));
    }
    markBoth(m_target.viewport, m_target.setIndex);
    announceMask(m_target);
}

} // namespace tsln
