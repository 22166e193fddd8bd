/*
 * Edits a texture set's channel list in undoable steps. Each command keeps indices instead of
 * pointers, looks its set up again at every run and stops when the lookup fails. After an edit it
 * marks the viewport's stored results as outdated and then notifies listeners, with a structure
 * signal for changes to the list and a data signal for changes to one channel. Adding and removing
 * share the viewport's orphan mark, which keeps the paint of a removed kind available for its
 * return. A format change instead drops the kind's textures, has strokes replayed and restores
 * baked layers from stored pixels.
 */
#include "commands/ChannelCommands.h"

#include "commands/CommandFrame.h"
#include "commands/CommandMemory.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

// Layers, masks and every composite: channel edits change what every set's store must hold.
void markChannelEdit(CommandViewport* viewport)
{
    markBoth(viewport, -1);
}

void announceStructure(Project* project, int setIndex)
{
    if (DocumentNotifier* notifier = readyNotifier(project))
        emit notifier->channelStructureChanged(setIndex);
}

// The commands here pass role 1 for a rename and 0 for a format change.
void announceData(Project* project, int setIndex, int channelIndex, int role)
{
    if (DocumentNotifier* notifier = readyNotifier(project))
        emit notifier->channelDataChanged(setIndex, channelIndex, role);
}

// Accepts a null set, so the result of findTextureSet can be passed in unchecked. The pointer
// leads into the set's channel list and must not be used after a channel is added, removed or
// moved.
Channel* findChannel(TextureSet* set, int channelIndex)
{
    if (!set || channelIndex < 0 || channelIndex >= static_cast<int>(set->channels.size()))
        return nullptr;
    return &set->channels[channelIndex];
}

// Paint of a kind kept from its removal comes back as it was. Where none is kept (the removal was
// saved and reopened, or an add was undone and the store let the kind go before its redo), every
// layer whose records paint the kind draws them again, so that the view shows what a reopen of the
// saved file shows.
void redrawStrokesOfKind(TextureSet& set, int setIndex, ChannelKind kind, int channel, bool kept,
                         CommandViewport& viewport)
{
    set.layerStack.forEachLayer(
        [&](Layer& layer, int) {
            // Strokes that went to the mask do not count, whatever channel kind they record.
            const bool paintsKind = std::any_of(layer.strokes.begin(), layer.strokes.end(), [kind](const StrokeRecord& r) {
                return !r.toMask && r.channelKind == kind;
            });
            if (!paintsKind)
                return;
            // Kept paint is checked layer by layer: a layer whose texture is missing is replayed
            // even when the kind as a whole was kept.
            if (kept && !viewport.holdsNoTexture(DocTextureKey::layerPaint(setIndex, layer.id, channel)))
                return;
            viewport.markRecipeReplayPending(setIndex, layer.id);
        },
        true);
}

} // namespace

// ---------------------------------------------------------------------------------------------

AddChannelCommand::AddChannelCommand(Project* project, CommandViewport* viewport, int setIndex, ChannelKind kind,
                                     int insertAt)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_kind(kind), m_requestedPosition(insertAt)
{
}

void AddChannelCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    // Read before addChannel, so undo gets the selection from before the insertion.
    m_savedActiveChannel = set->activeChannelIndex;
    m_insertedIndex = set->addChannel(makeDefaultChannel(m_kind), m_requestedPosition);
    // A negative index means no channel was added. Undo tests the same member and then leaves the
    // set alone.
    if (m_insertedIndex < 0)
        return;
    if (m_viewport) {
        // The mark must be read before it is cleared: the stroke redraw below needs to know
        // whether paint was kept, and undo needs to know whether to set the mark again.
        m_kindWasOrphaned = m_viewport->isPaintKindOrphaned(m_setIndex, m_kind);
        m_viewport->clearPaintKindOrphan(m_setIndex, m_kind);
    }
    markChannelEdit(m_viewport);
    if (m_viewport)
        redrawStrokesOfKind(*set, m_setIndex, m_kind, m_insertedIndex, m_kindWasOrphaned, *m_viewport);
    announceStructure(m_project, m_setIndex);
}

void AddChannelCommand::undo()
{
    if (m_insertedIndex < 0)
        return;
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    set->removeChannel(m_insertedIndex);
    // Written after removeChannel, so the saved selection wins over any change the removal made to
    // it.
    set->activeChannelIndex = m_savedActiveChannel;
    // Without this the next reconciliation would drop the textures an earlier removal is keeping.
    if (m_viewport && m_kindWasOrphaned)
        m_viewport->markPaintKindOrphaned(m_setIndex, m_kind);
    markChannelEdit(m_viewport);
    announceStructure(m_project, m_setIndex);
}

// ---------------------------------------------------------------------------------------------

RemoveChannelCommand::RemoveChannelCommand(Project* project, CommandViewport* viewport, int setIndex,
                                           int channelIndex)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_channelIndex(channelIndex)
{
}

void RemoveChannelCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    Channel* channel = findChannel(set, m_channelIndex);
    if (!channel)
        return;
    // Captured on the first run only. Later redos start from the state that undo has put back, so
    // the saved copies still fit.
    if (!m_captured) {
        m_savedChannel = *channel;
        m_savedActiveChannel = set->activeChannelIndex;
        m_savedFills.clear();
        m_savedStates.clear();
        m_savedEffects.clear();
        const size_t index = static_cast<size_t>(m_channelIndex);
        // Saving and restoring walk the same tree in the same order (folders included), so the
        // n-th saved entry is the n-th layer's.
        set->layerStack.forEachLayer(
            [&](Layer& layer, int) {
                // A layer with no entry for this channel still pushes a default, because a skipped
                // layer would shift the entries of all layers after it.
                m_savedFills.push_back(index < layer.channelFills.size()
                                           ? layer.channelFills[index]
                                           : std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f});
                m_savedStates.push_back(index < layer.channelStates.size() ? layer.channelStates[index]
                                                                           : ChannelLayerState{});
                // The layer's effects are saved whole, not just the part for this channel, and
                // undo replaces them whole.
                m_savedEffects.push_back(layer.effects);
            },
            true);
        m_captured = true;
    }
    // Copied now, because the channel pointer is no longer valid once removeChannel has run.
    const ChannelKind kind = channel->kind;
    set->removeChannel(m_channelIndex);
    if (m_viewport)
        m_viewport->markPaintKindOrphaned(m_setIndex, kind);
    markChannelEdit(m_viewport);
    announceStructure(m_project, m_setIndex);
}

void RemoveChannelCommand::undo()
{
    if (!m_captured)
        return;
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    // The restored values go to the index addChannel returns, not to the requested one.
    const int index = set->addChannel(m_savedChannel, m_channelIndex);
    if (index >= 0) {
        const size_t at = static_cast<size_t>(index);
        size_t counter = 0;
        set->layerStack.forEachLayer(
            [&](Layer& layer, int) {
                if (counter >= m_savedFills.size())
                    return;
                // A layer without a slot for the channel is passed over, but the counter still
                // advances so that the next layer meets its own entry.
                if (at < layer.channelFills.size())
                    layer.channelFills[at] = m_savedFills[counter];
                if (counter < m_savedStates.size() && at < layer.channelStates.size())
                    layer.channelStates[at] = m_savedStates[counter];
                if (counter < m_savedEffects.size())
                    layer.effects = m_savedEffects[counter];
                ++counter;
            },
            true);
    }
    set->activeChannelIndex = m_savedActiveChannel;
    // The kind has a channel again, so its kept paint is no longer orphaned.
    if (m_viewport)
        m_viewport->clearPaintKindOrphan(m_setIndex, m_savedChannel.kind);
    markChannelEdit(m_viewport);
    announceStructure(m_project, m_setIndex);
}

// ---------------------------------------------------------------------------------------------

ReorderChannelCommand::ReorderChannelCommand(Project* project, CommandViewport* viewport, int setIndex,
                                             int fromIndex, int toIndex)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_fromIndex(fromIndex), m_toIndex(toIndex)
{
}

void ReorderChannelCommand::redo()
{
    move(m_fromIndex, m_toIndex);
}

void ReorderChannelCommand::undo()
{
    // The same move with the indices swapped: a channel taken from 1 to 3 goes from 3 back to 1.
    move(m_toIndex, m_fromIndex);
}

void ReorderChannelCommand::move(int from, int to)
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    set->reorderChannel(from, to); // ignores indices out of range or equal
    markChannelEdit(m_viewport);
    announceStructure(m_project, m_setIndex);
}

// ---------------------------------------------------------------------------------------------

RenameChannelCommand::RenameChannelCommand(Project* project, CommandViewport* viewport, int setIndex,
                                           int channelIndex, std::string oldName, std::string newName,
                                           std::uint64_t mergeKey)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_channelIndex(channelIndex),
      m_oldName(std::move(oldName)), m_newName(std::move(newName)), m_mergeKey(mergeKey)
{
}

void RenameChannelCommand::redo()
{
    apply(m_newName);
}

void RenameChannelCommand::undo()
{
    apply(m_oldName);
}

void RenameChannelCommand::apply(const std::string& text)
{
    Channel* channel = findChannel(findTextureSet(m_project, m_setIndex), m_channelIndex);
    if (!channel)
        return;
    channel->name = text;
    markChannelEdit(m_viewport);
    announceData(m_project, m_setIndex, m_channelIndex, 1);
}

// Folds a newer rename into this one so that a single undo covers both. With the same nonzero key,
// "a" to "ab" followed by "ab" to "abc" becomes "a" to "abc", since m_oldName is left as it was.
// Set and channel are not compared, so callers must use a key for one channel only. A key of 0
// never merges.
bool RenameChannelCommand::coalesceWith(Command& next)
{
    auto* newer = dynamic_cast<RenameChannelCommand*>(&next);
    if (!newer || m_mergeKey == 0 || newer->m_mergeKey != m_mergeKey)
        return false;
    m_newName = newer->m_newName;
    return true;
}

// ---------------------------------------------------------------------------------------------

SetChannelFormatCommand::SetChannelFormatCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                 int channelIndex, ChannelFormat format)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_channelIndex(channelIndex),
      m_newFormat(format)
{
}

void SetChannelFormatCommand::redo()
{
    Channel* channel = findChannel(findTextureSet(m_project, m_setIndex), m_channelIndex);
    if (!channel)
        return;
    // The old format and the baked pixels can only be read before the first change, so this runs
    // once. When the formats are equal m_changes stays false and undo does nothing.
    if (!m_captured) {
        m_oldFormat = channel->format;
        m_changes = m_oldFormat != m_newFormat;
        m_captured = true;
        if (m_changes)
            captureBakedPixels();
    }
    if (channel->format == m_newFormat)
        return;
    applyFormat(m_newFormat, true);
}

void SetChannelFormatCommand::undo()
{
    if (!m_captured || !m_changes)
        return;
    if (!findChannel(findTextureSet(m_project, m_setIndex), m_channelIndex))
        return;
    applyFormat(m_oldFormat, false);
}

// Reads the channel of every baked layer before any texture of the kind is dropped.
void SetChannelFormatCommand::captureBakedPixels()
{
    // Without a renderer there are no pixels to read. The capture is not repeated, so later undos
    // and redos then change the format without restoring baked pixels.
    if (!m_viewport || !m_viewport->hasRenderer())
        return;
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    std::vector<std::uint32_t> baked;
    set->layerStack.forEachLayer(
        [&](Layer& layer, int) {
            // Only baked layers are read back; for the others applyFormat relies on replaying
            // their strokes.
            if (layer.baked)
                baked.push_back(layer.id);
        },
        false);
    for (std::uint32_t id : baked) {
        QImage before = m_viewport->readLayerPaint(m_setIndex, id, m_channelIndex);
        if (before.isNull())
            continue;
        QImage after = convertPaintSnapshot(before, m_oldFormat, m_newFormat);
        // An equal cache key means the conversion handed back the same shared image, which is
        // counted once. The count comes before the images are moved into the list.
        m_bytes += imageBytes(before) + (after.cacheKey() == before.cacheKey() ? 0 : imageBytes(after));
        m_bakedPixels.push_back({id, std::move(before), std::move(after)});
    }
}

// Both callers have checked that the channel exists, so the pointer is used without a test.
void SetChannelFormatCommand::applyFormat(ChannelFormat format, bool after)
{
    Channel* channel = findChannel(findTextureSet(m_project, m_setIndex), m_channelIndex);
    const ChannelKind kind = channel->kind;
    channel->format = format;
    // Without a renderer only the stored format changes, as there are no textures to drop or
    // strokes to replay.
    if (m_viewport && m_viewport->hasRenderer()) {
        m_viewport->dropPaintTexturesForKind(m_setIndex, kind);
        m_viewport->markRecipeReplayPending();
    }
    markChannelEdit(m_viewport);
    announceData(m_project, m_setIndex, m_channelIndex, 0);
    // The frame reconciles the store first, so these land in textures of the new format.
    for (const BakedPixels& pixels : m_bakedPixels) {
        queueDeferredTextureRestore(
            m_viewport,
            PendingTextureUpload(DocTextureKey::layerPaint(m_setIndex, pixels.layerId, m_channelIndex),
                                 after ? pixels.after : pixels.before));
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// In a snapshot, a one-component format keeps its value in the first byte of a pixel and its
// coverage in the second.
bool isPairedScalar(ChannelFormat format)
{
    return channelComponentCount(format) == 1;
}

// Rounds to the nearest step, so 0.5 gives 127.5 and then 128; values outside 0 to 1 are clamped
// first.
uint8_t toByte(float v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// 8-bit sRGB <-> linear tables, built once.
struct SrgbTables
{
    std::array<uint8_t, 256> decode{};
    std::array<uint8_t, 256> encode{};
    SrgbTables()
    {
        // Applies the standard sRGB curve with its linear part near black. Byte 128 decodes to 55,
        // and 55 encodes back to 128. Dark values do not survive the round trip: 0 to 6 all decode
        // to 0.
        for (int i = 0; i < 256; ++i) {
            const float c = static_cast<float>(i) / 255.0f;
            decode[i] = toByte(c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f));
            encode[i] = toByte(c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f);
        }
    }
};

const SrgbTables& srgbTables()
{
    // Built at the first call; C++ guarantees that the initialisation of a local static runs once
    // even with several threads.
    static const SrgbTables tables;
    return tables;
}

} // namespace

// Rewrites a snapshot's bytes from the layout and encoding of one format to those of another,
// pixel by pixel. The conversion can lose data, which is why the command stores both images and
// undo uses the earlier one instead of converting back.
QImage convertPaintSnapshot(const QImage& image, ChannelFormat from, ChannelFormat to)
{
    if (image.isNull())
        return image;
    const bool pairedFrom = isPairedScalar(from);
    const bool pairedTo = isPairedScalar(to);
    const bool srgbFrom = channelFormatIsSrgb(from);
    const bool srgbTo = channelFormatIsSrgb(to);
    // Only the layout and the sRGB encoding matter here. Formats alike in both get the same image
    // back, with its data shared.
    if (pairedFrom == pairedTo && srgbFrom == srgbTo)
        return image;
    // This format fixes the byte order as red, green, blue, alpha, which the indexing below
    // depends on.
    QImage out = image.convertToFormat(QImage::Format_RGBA8888);
    if (out.isNull())
        return out;
    const SrgbTables& tables = srgbTables();
    for (int y = 0; y < out.height(); ++y) {
        // The non-const scanLine detaches the pixel data, so the caller's image stays unchanged
        // even if the conversion shared it.
        uint8_t* px = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, px += 4) {
            // To (r, g, b, coverage) in linear values.
            std::array<uint8_t, 4> c = {px[0], px[1], px[2], px[3]};
            // The value is spread to grey: bytes (200, 128, 0, 255) become (200, 200, 200, 128).
            if (pairedFrom)
                c = {px[0], px[0], px[0], px[1]};
            if (srgbFrom) {
                // Stops before index 3, because coverage is never sRGB encoded.
                for (int i = 0; i < 3; ++i)
                    c[i] = tables.decode[c[i]];
            }
            // Into the target's layout.
            if (srgbTo) {
                for (int i = 0; i < 3; ++i)
                    c[i] = tables.encode[c[i]];
            }
            // Only red survives as the value: (200, 100, 50, 128) becomes (200, 128, 0, 255), and
            // green and blue are lost. This comes last because it moves coverage into the second
            // byte, which the encoding step would otherwise treat as a colour.
            if (pairedTo)
                c = {c[0], c[3], 0, 255};
            std::copy(c.begin(), c.end(), px);
        }
    }
    return out;
}

} // namespace tsln
