// Reconciliation of the texture store with the project: the one place where textures follow the
// document's sets, layers, channels, masks and entries.
#include "render/LayerTextures.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "model/StrokeRecord.h"
#include "render/LayerTextureKeys.h"
#include "render/TextureTransfer.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace tsln::render {

namespace {

template <typename Key>
int32_t setOf(const Key& key)
{
    if constexpr (std::is_integral_v<Key>)
        return key;
    else
        return std::get<0>(key);
}

} // namespace

template <typename Map, typename Pred>
void LayerTextures::deleteWhere(Map& map, Pred pred)
{
    for (auto it = map.begin(); it != map.end();) {
        if (pred(it->first)) {
            deleteTexture(it->second);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

void LayerTextures::dropSetTexturesForResize(int32_t set)
{
    noteSetChanged(set);
    auto ofSet = [set](const auto& key) { return setOf(key) == set; };
    deleteWhere(paintTextures, ofSet);
    deleteWhere(maskTextures, ofSet);
    deleteWhere(preLitTextures, ofSet);
    deleteWhere(effectTextures, ofSet);
    deleteWhere(belowCacheTextures, ofSet);
    deleteWhere(aboveCacheTextures, ofSet);
    deleteWhere(maskBasePaintTextures, ofSet);
    deleteWhere(maskEntryPaintTextures, ofSet);
    deleteWhere(maskFilterCacheTextures, ofSet);
    deleteWhere(compositeTextures, ofSet);
    deleteWhere(pingTextures, ofSet);
    deleteWhere(replaySnapshotTextures, ofSet);
    deleteWhere(replayMaskAccumTextures, ofSet);
    deleteWhere(replaySmoothBlurTextures, ofSet);
    deleteWhere(smoothBlurScratchTextures, ofSet);
    deleteWhere(maskFilterScratchTextures, ofSet);
}

void LayerTextures::releaseReplayScratch()
{
    const auto all = [](const auto&) { return true; };
    deleteWhere(replaySnapshotTextures, all);
    deleteWhere(replayMaskAccumTextures, all);
    deleteWhere(replaySmoothBlurTextures, all);
    deleteWhere(smoothBlurScratchTextures, all);
}

bool LayerTextures::resampleSelection(int32_t set, int newSize)
{
    std::vector<uint8_t> pixels;
    int oldSize = 0;
    if (!readSelectionPixels(set, pixels, oldSize))
        return false;
    const QImage wrapped(pixels.data(), oldSize, oldSize, oldSize, QImage::Format_Grayscale8);
    const QImage scaled = TextureTransfer::toSquare(wrapped, newSize, QImage::Format_Grayscale8);
    if (scaled.isNull())
        return false;
    const GLuint texture = allocateForFormat(newSize, ChannelFormat::R8);
    if (texture == 0)
        return false;
    TextureTransfer(gl).uploadTextureR8(texture, newSize, scaled);
    deleteTexture(selectionTextures[set]);
    selectionTextures[set] = texture;
    return true;
}

std::set<int32_t> LayerTextures::syncToProject(const Project* project, int compositeLimit)
{
    missingComposites.clear();
    std::set<int32_t> newComposites;
    if (!gl)
        return newComposites;
    if (!project) {
        clearAll();
        partlyMadeComposites.clear();
        return newComposites;
    }
    const std::map<SetLayerKind, GLuint> paintBefore = paintTextures;
    const std::map<SetLayer, GLuint> maskBefore = maskTextures;

    // Channels, resolutions and every key the document allows, in one walk.
    const LayerTextureKeys keys = LayerTextureKeys::gather(project->textureSets, orphanedPaintKinds);
    channelKinds = keys.channelKinds;
    channelFormats = keys.channelFormats;
    channelFills = keys.channelFills;

    // A set whose canvas changed size loses everything sized by it; its selection is resampled.
    for (const auto& [set, desired] : keys.canvasResolutions) {
        const auto recorded = canvasResolutions.find(set);
        if (recorded == canvasResolutions.end() || recorded->second == desired)
            continue;
        const int old = recorded->second;
        dropSetTexturesForResize(set);

        const auto selection = selectionTextures.find(set);
        const auto present = selectionPresent.find(set);
        const bool active = present != selectionPresent.end() && present->second;
        if (selection != selectionTextures.end()) {
            // readSelectionPixels reads at the recorded (old) canvas size, replaced only below.
            const bool kept = old > 0 && active && desired > 0 && resampleSelection(set, desired);
            if (!kept) {
                // A selection that cannot be carried over is dropped rather than left at the old size.
                deleteTexture(selection->second);
                selectionTextures.erase(set);
                selectionPresent.erase(set);
            }
        } else {
            selectionPresent.erase(set);
        }
        ++selectionGeneration[set];
        clipCache.erase(set);

        if (const auto buffers = folderBuffers.find(set); buffers != folderBuffers.end()) {
            for (GLuint texture : buffers->second)
                deleteTexture(texture);
            folderBuffers.erase(buffers);
        }
        freeFolderBuffers.erase(set);
    }
    canvasResolutions = keys.canvasResolutions;

    // Bakes follow the effective bake resolution (which follows the canvas when not set).
    for (const auto& [set, desired] : keys.bakeResolutions) {
        const auto recorded = bakeResolutions.find(set);
        if (recorded == bakeResolutions.end() || recorded->second != desired)
            deleteWhere(bakeTextures, [set](const SetMap& key) { return std::get<0>(key) == set; });
    }
    bakeResolutions = keys.bakeResolutions;

    // Textures whose owner is gone.
    deleteWhere(paintTextures, [&](const SetLayerKind& key) { return !keys.paintKeysToKeep.count(key); });
    deleteWhere(maskTextures, [&](const SetLayer& key) { return !keys.maskedLayerKeys.count(key); });
    deleteWhere(maskBasePaintTextures, [&](const SetLayer& key) { return !keys.maskedLayerKeys.count(key); });
    deleteWhere(maskEntryPaintTextures, [&](const SetLayerEntry& key) { return !keys.paintEntryKeys.count(key); });
    deleteWhere(maskFilterCacheTextures, [&](const SetLayerEntry& key) { return !keys.blurEntryKeys.count(key); });
    deleteWhere(preLitTextures, [&](const SetLayer& key) { return !keys.layerKeys.count(key); });
    deleteWhere(effectTextures, [&](const SetLayerSlot& key) {
        return !keys.layerKeys.count({std::get<0>(key), std::get<1>(key)});
    });
    auto staleChannel = [&](const SetChannel& key) { return !keys.compositeKeys.count(key); };
    deleteWhere(compositeTextures, staleChannel);
    deleteWhere(belowCacheTextures, staleChannel);
    deleteWhere(aboveCacheTextures, staleChannel);

    // Per-set scratch of sets that no longer exist.
    const auto setCount = static_cast<int32_t>(project->textureSets.size());
    auto removedSet = [setCount](const auto& key) { return setOf(key) >= setCount; };
    deleteWhere(replaySnapshotTextures, removedSet);
    deleteWhere(replayMaskAccumTextures, removedSet);
    deleteWhere(replaySmoothBlurTextures, removedSet);
    deleteWhere(smoothBlurScratchTextures, removedSet);
    deleteWhere(selectionTextures, removedSet);
    deleteWhere(maskFilterScratchTextures, removedSet);
    for (auto it = folderBuffers.lower_bound(setCount); it != folderBuffers.end(); ++it)
        for (GLuint texture : it->second)
            deleteTexture(texture);
    folderBuffers.erase(folderBuffers.lower_bound(setCount), folderBuffers.end());
    freeFolderBuffers.erase(freeFolderBuffers.lower_bound(setCount), freeFolderBuffers.end());
    deleteWhere(pingTextures, removedSet);
    deleteWhere(bakeTextures, removedSet);
    selectionPresent.erase(selectionPresent.lower_bound(setCount), selectionPresent.end());
    selectionGeneration.erase(selectionGeneration.lower_bound(setCount), selectionGeneration.end());
    clipCache.erase(clipCache.lower_bound(setCount), clipCache.end());

    syncFillConstants(keys);

    // Masks and their painted bases start white or black as the mask says.
    for (auto* masks : {&maskTextures, &maskBasePaintTextures}) {
        for (const SetLayer& key : keys.maskedLayerKeys) {
            if (masks->count(key))
                continue;
            const LayerTextureKeys::LayerInfo& info = keys.layerInfo(std::get<0>(key), std::get<1>(key));
            const GLuint texture = allocateForFormat(info.resolution, ChannelFormat::R8);
            if (texture == 0)
                continue;
            const float seed = info.layer && info.layer->mask && info.layer->mask->initialBlack ? 0.0f : 1.0f;
            clearTextureToValue(texture, ChannelFormat::R8, {seed, seed, seed, seed});
            (*masks)[key] = texture;
        }
    }

    // A composite for every channel of every set, up to the limit.
    partlyMadeComposites.erase(partlyMadeComposites.lower_bound(setCount), partlyMadeComposites.end());
    for (const SetChannel& key : keys.compositeKeys) {
        if (canvasResolutions.count(std::get<0>(key)) && !compositeTextures.count(key))
            missingComposites.push_back(key);
    }
    noteTextureChanges(paintBefore, maskBefore);
    return makeMissingComposites(compositeLimit);
}

std::array<float, 4> LayerTextures::compositeSeed(const SetChannel& key) const
{
    const auto fills = channelFills.find(std::get<0>(key));
    const auto channel = size_t(std::get<1>(key));
    if (fills == channelFills.end() || channel >= fills->second.size())
        return {0.0f, 0.0f, 0.0f, 0.0f};
    return fills->second[channel];
}

std::set<int32_t> LayerTextures::makeMissingComposites(int limit)
{
    int made = 0;
    std::vector<SetChannel> left;
    for (const SetChannel& key : missingComposites) {
        const auto canvas = canvasResolutions.find(std::get<0>(key));
        if (canvas == canvasResolutions.end() || compositeTextures.count(key))
            continue;
        const bool large = canvas->second >= compositesSlicedFrom;
        if (large && made == limit) {
            left.push_back(key);
            continue;
        }
        const GLuint texture = allocateMippedRgba8(canvas->second);
        if (texture == 0)
            continue;
        made += large ? 1 : 0;
        slicedCompositeCount += large ? 1 : 0;
        // A new composite holds its channel's fill, as the composite of an empty stack does, until
        // its first composite: a view drawn meanwhile (a large canvas composites over many steps)
        // shows the surface in its base values and each tile as it is made, not black.
        clearTextureToColor(texture, canvas->second, compositeSeed(key));
        compositeTextures[key] = texture;
        partlyMadeComposites.insert(std::get<0>(key));
    }
    missingComposites = std::move(left);
    // A set counts as new once all of its composites exist, so that its first composite sees every
    // channel.
    std::set<int32_t> complete;
    for (auto it = partlyMadeComposites.begin(); it != partlyMadeComposites.end();) {
        const int32_t set = *it;
        if (std::any_of(missingComposites.begin(), missingComposites.end(),
                        [set](const SetChannel& key) { return std::get<0>(key) == set; })) {
            ++it;
            continue;
        }
        complete.insert(set);
        it = partlyMadeComposites.erase(it);
    }
    return complete;
}

void LayerTextures::syncFillConstants(const LayerTextureKeys& keys)
{
    for (auto it = fillConstants.begin(); it != fillConstants.end();) {
        if (keys.fillConstantKeys.count(it->first)) {
            ++it;
            continue;
        }
        deleteTexture(it->second.texture);
        it = fillConstants.erase(it);
    }
    // Written when made and when the value or the format changed, and nothing else is rewritten: a
    // canvas-sized copy keeps what strokes painted into it, and a reconciliation that changes no fill
    // leaves the copies (a canvas each) and the layers' paint stamps (their cached histograms) alone.
    // A copy written back to a new value loses its strokes, so a layer with records on that channel
    // is listed for a replay that paints them over it again.
    for (const SetLayerKind& key : keys.fillConstantKeys) {
        const auto [set, layerId, kind] = key;
        const LayerTextureKeys::LayerInfo& info = keys.layerInfo(set, layerId);
        const std::vector<ChannelKind>& kinds = keys.channelKinds.at(set);
        const auto found = std::find(kinds.begin(), kinds.end(), kind);
        const int channel = found == kinds.end() ? -1 : static_cast<int>(found - kinds.begin());
        FillConstant& constant = fillConstants[key];
        const ChannelFormat format = formatForChannelIdx(set, channel);
        std::array<float, 4> value = {0.0f, 0.0f, 0.0f, 0.0f};
        if (channel >= 0 && info.layer && channel < static_cast<int>(info.layer->channelFills.size()))
            value = info.layer->channelFills[channel];
        bool changed = constant.value != value;
        if (constant.texture != 0 && constant.format != format) {
            deleteTexture(constant.texture);
            constant.texture = 0;
        }
        if (constant.texture == 0) {
            changed = true;
            constant.texture = allocateForFormat(1, format);
            if (constant.texture == 0) {
                fillConstants.erase(key);
                continue;
            }
            // One texel: every sampling coordinate reads it whole.
            gl->glTextureParameteri(constant.texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl->glTextureParameteri(constant.texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        constant.format = format;
        constant.value = value;
        if (!changed)
            continue;
        clearTextureToValue(constant.texture, format, value);
        notePaintChanged(set, layerId);
        const auto expanded = paintTextures.find(key);
        if (expanded == paintTextures.end())
            continue;
        clearTextureToValue(expanded->second, format, value);
        const bool painted = info.layer && std::any_of(info.layer->strokes.begin(), info.layer->strokes.end(),
                                                       [channel](const StrokeRecord& record) {
                                                           return !record.toMask && record.channel == channel;
                                                       });
        if (painted)
            fillLayersToReplay.insert({set, layerId});
    }
}

std::set<LayerTextures::SetLayer> LayerTextures::takeFillLayersToReplay()
{
    return std::exchange(fillLayersToReplay, {});
}

void LayerTextures::noteTextureChanges(const std::map<SetLayerKind, GLuint>& paintBefore,
                                       const std::map<SetLayer, GLuint>& maskBefore)
{
    // A paint or evaluated mask texture that appeared, went or was replaced changes what its layer reads.
    auto differs = [](const auto& before, const auto& after, auto note) {
        for (const auto& [key, texture] : before) {
            const auto it = after.find(key);
            if (it == after.end() || it->second != texture)
                note(std::get<0>(key), std::get<1>(key));
        }
        for (const auto& [key, texture] : after)
            if (!before.count(key))
                note(std::get<0>(key), std::get<1>(key));
    };
    differs(paintBefore, paintTextures,
            [this](int32_t set, uint32_t layerId) { notePaintChanged(set, layerId); });
    differs(maskBefore, maskTextures,
            [this](int32_t set, uint32_t layerId) { noteMaskChanged(set, layerId); });
}

} // namespace tsln::render
