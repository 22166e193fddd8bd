#pragma once

#include "model/BakedMap.h"
#include "model/Channel.h"
#include "model/DocTextureKey.h"

#include <QtGui/qopengl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
}

namespace tsln::test {
class LayerTexturesProbe;
} // namespace tsln::test

namespace tsln::render {

struct LayerTextureKeys;

// The GPU texture store of one renderer: every texture that holds document pixels (layer paint,
// masks, painted mask entries, composites, mesh maps) and every per-set working texture of the
// painting, compositing, replay and mask stages, keyed by texture-set index with layer id, channel,
// mask-entry id or mesh map. Textures are square, immutable and created on first use; 0 means none.
// The maps are the store's own: callers reach textures through its named and keyed operations.
// The destructor deletes no GL object: shutdown() does, with the context current.
class LayerTextures
{
public:
    using SetLayer = std::tuple<int32_t, uint32_t>;
    using SetLayerKind = std::tuple<int32_t, uint32_t, ChannelKind>;
    using SetLayerSlot = std::tuple<int32_t, uint32_t, int32_t>;
    using SetLayerEntry = std::tuple<int32_t, uint32_t, uint32_t>;
    using SetChannel = std::tuple<int32_t, int32_t>;
    using SetMap = std::tuple<int32_t, BakedMap>;
    using SetIndex = std::tuple<int32_t, int32_t>;

    // CPU copy of a set's selection handed to strokes as their clip mask.
    struct ClipCache {
        uint64_t generation = 0;
        int32_t dilation = 0;
        int32_t size = 0;
        std::vector<uint8_t> pixels;
    };

    explicit LayerTextures(QOpenGLFunctions_4_5_Core* gl);
    ~LayerTextures() = default;
    LayerTextures(const LayerTextures&) = delete;
    LayerTextures& operator=(const LayerTextures&) = delete;

    void initialize();
    bool isInitialized() const { return initialized; }
    // Brings the store in line with the project: records each set's channels and resolutions,
    // deletes every texture whose owner is gone or whose size changed, resamples an active
    // selection to a new canvas size and creates the flat fill, mask, mask-base and composite
    // textures the document defines. A null project clears the store. Returns the sets that got a
    // new composite texture (a new set or channel, a new size, a cleared store): their composites
    // hold nothing yet. Everything else it changes is an edit its caller marks.
    // At most `compositeLimit` composites of canvases from compositesSlicedFrom() texels a side
    // are made per call (a 4096 canvas's mipped composite costs the software driver a few hundred
    // milliseconds to make): the rest wait for a later call, and a set is returned once, in the
    // call that made its last one. Smaller composites are always made at once.
    static constexpr int kEveryComposite = std::numeric_limits<int>::max();
    std::set<int32_t> syncToProject(const Project* project, int compositeLimit = kEveryComposite);
    // Fill layers whose painted constant copy a reconciliation wrote back to a new fill value (or
    // format): their channel records must be replayed over it. Taking the list empties it.
    std::set<SetLayer> takeFillLayersToReplay();
    // Composites a limited call left to make; makeMissingComposites makes up to `limit` of them and
    // returns the sets whose last one it made.
    bool compositesMissing() const { return !missingComposites.empty(); }
    std::set<int32_t> makeMissingComposites(int limit);
    // Composites of canvases from compositesSlicedFrom() texels a side made so far: a caller that
    // spreads large allocations over calls sees whether a call made one.
    uint64_t slicedCompositesMade() const { return slicedCompositeCount; }
    // What a new composite holds before its first composite: its channel's fill (zeros for a
    // channel the store has no record of).
    std::array<float, 4> compositeSeed(const SetChannel& key) const;
    static constexpr int kCompositesSlicedFrom = 1024;
    void setCompositesSlicedFrom(int size) { compositesSlicedFrom = std::max(size, 1); }
    // Deletes every texture and forgets sizes and selection state; channel records and orphaned
    // paint kinds stay.
    void clearAll();
    void shutdown();

    // Allocation (linear, clamp to edge, immutable). 0 without functions or for size <= 0.
    GLuint allocateForFormat(int size, ChannelFormat format);
    GLuint allocateRgba8(int size);
    // Single-component formats become value + coverage pairs read as (value, value, value, coverage).
    GLuint allocateForPaintFormat(int size, ChannelFormat format);
    GLuint allocateMippedRgba8(int size);
    // Clears every level of the texture (all of a mipped composite's chain, not only level 0).
    void clearTextureToValue(GLuint texture, ChannelFormat format, const std::array<float, 4>& value);
    void clearTextureToColor(GLuint texture, int size, const std::array<float, 4>& value);
    void clearPaintTextureToValue(GLuint texture, ChannelFormat format, const std::array<float, 4>& value);
    void reseedMask(int32_t set, uint32_t layerId, bool black);

    // A document texture by its key: the texture (0 when absent), the texture made on demand (a
    // mask base is made by reconciliation only, so for one it is the lookup), its size (the bake
    // resolution for mesh maps, else the canvas one) and its deletion, after which it reads as never
    // written. A key that names no texture (a map outside the seven, an unknown kind) gives 0.
    GLuint texture(const DocTextureKey& key);
    // Whether the key names a texture the store holds (a constant fill channel counts), without
    // expanding one.
    bool holds(const DocTextureKey& key) const;
    GLuint ensureTexture(const DocTextureKey& key);
    // The texture a key names without expanding a constant fill (its 1 x 1 texture instead); 0 when absent.
    GLuint storedTexture(const DocTextureKey& key) const;
    int resolution(const DocTextureKey& key) const;
    void dropTexture(const DocTextureKey& key);

    // Lookups: 0 when absent.
    // A channel index the set does not have gives 0, never another channel's texture. A fill
    // layer's constant channel is expanded to a canvas-sized texture of its value the first time
    // its texels are asked for here, and kept.
    GLuint paintTex(int32_t set, uint32_t layerId, int32_t channel);
    // A fill layer's constant channel as a 1 x 1 texture of the channel's format (nearest
    // filtering, clamped), which any sampling coordinate reads as the fill value; 0 for a channel
    // that is not a constant fill.
    GLuint fillConstantTex(int32_t set, uint32_t layerId, int32_t channel) const;
    // The texture that holds the channel's texels when one exists (painted, or a constant already
    // expanded), else its 1 x 1 constant: what a pass that samples the channel reads.
    GLuint paintSourceTex(int32_t set, uint32_t layerId, int32_t channel) const;
    // Writes the fill value into a constant channel's canvas-sized copy, when one was made; false
    // when there is none (nothing is created).
    bool resetFillCopy(int32_t set, uint32_t layerId, int32_t channel);
    GLuint maskTex(int32_t set, uint32_t layerId) const;
    GLuint maskBasePaintTex(int32_t set, uint32_t layerId) const;
    GLuint compositeTex(int32_t set, int32_t channel) const;
    GLuint bakeTex(int32_t set, BakedMap map) const;
    GLuint pingTex(int32_t set, int32_t index) const;
    GLuint replaySnapshotTex(int32_t set) const;
    GLuint replayMaskAccumTex(int32_t set) const;
    GLuint replaySmoothBlurTex(int32_t set) const;
    GLuint smoothBlurScratchTex(int32_t set) const;
    GLuint maskFilterScratchTex(int32_t set) const;
    GLuint maskEntryPaintTex(int32_t set, uint32_t layerId, uint32_t entryId) const;
    GLuint maskFilterCacheTex(int32_t set, uint32_t layerId, uint32_t entryId) const;
    // The composite of the layers below the active top layer, made at the first stroke that reads it.
    GLuint belowCacheTex(int32_t set, int32_t channel) const;

    // The store has been synchronised with a project that defines channels: it holds composites.
    bool holdsChannelTextures() const { return !compositeTextures.empty(); }
    bool hasChannelIdx(int32_t set, int32_t channel) const;
    ChannelKind kindForChannelIdx(int32_t set, int32_t channel) const;     // BaseColor when unknown
    ChannelFormat formatForChannelIdx(int32_t set, int32_t channel) const; // RGBA8 when unknown
    // The GL format a layer's paint texture of the channel has (ensurePaintTex).
    GLenum paintInternalFormat(int32_t set, int32_t channel) const;
    int canvasResolution(int32_t set) const;
    int bakeResolution(int32_t set) const;
    bool maskFilterCacheValid(int32_t set, uint32_t layerId, uint32_t entryId, uint64_t key) const;
    bool maskFilterCacheHasResult(int32_t set, uint32_t layerId, uint32_t entryId) const;

    // Creation on demand: the existing texture, else a new one; 0 without functions or canvas size.
    GLuint ensurePaintTex(int32_t set, uint32_t layerId, int32_t channel);
    GLuint ensureMaskEntryPaintTex(int32_t set, uint32_t layerId, uint32_t entryId);
    // A missing mask base starts white, or black for a mask that starts black, as reconciliation makes it.
    GLuint ensureMaskBasePaintTex(int32_t set, uint32_t layerId, bool black);
    void ensurePingTextures(int32_t set);
    void ensureMaskFilterScratch(int32_t set);
    void ensureReplayScratch(int32_t set);
    void ensureSmoothBlurScratch(int32_t set);
    void ensureReplaySnapshotFormat(int32_t set, GLenum internalFormat);
    GLuint ensurePreLitTex(int32_t set, uint32_t layerId, bool* created = nullptr);
    GLuint ensureEffectTex(int32_t set, uint32_t layerId, int32_t slot, bool* created = nullptr);
    GLuint ensureBelowCacheTex(int32_t set, int32_t channel, bool* created = nullptr);
    GLuint ensureAboveCacheTex(int32_t set, int32_t channel, bool* created = nullptr);
    // Deletes the set's below caches (a stack that needs none keeps no memory for them).
    void releaseBelowCaches(int32_t set);
    // Deletes every set's replay scratch (snapshot, mask accumulation, smoothing source and its
    // scratch): a replay makes them again as its masked or smoothing strokes need them.
    void releaseReplayScratch();
    GLuint ensureBakeTex(int32_t set, BakedMap map);
    GLuint ensureMaskFilterCacheTex(int32_t set, uint32_t layerId, uint32_t entryId);
    void markMaskFilterCacheValid(int32_t set, uint32_t layerId, uint32_t entryId, uint64_t key);

    // Folder compositing buffers, pooled per set (last released, first reused; never cleared).
    GLuint acquireFolderBuf(int32_t set);
    void releaseFolderBuf(int32_t set, GLuint texture);

    // Paint textures of a removed channel kind are kept for undo while the kind is orphaned.
    void markPaintKindOrphaned(int32_t set, ChannelKind kind);
    bool isPaintKindOrphaned(int32_t set, ChannelKind kind) const
    {
        const auto it = orphanedPaintKinds.find(set);
        return it != orphanedPaintKinds.end() && it->second.count(kind) > 0;
    }
    void clearPaintKindOrphan(int32_t set, ChannelKind kind);
    void dropPaintTexturesForKind(int32_t set, ChannelKind kind);
    // A mesh map's write stamp: a new value after each creation, drop or reported write of its
    // texture, never an old one again, so that a copy made from the texture can tell it is stale.
    uint64_t bakeStamp(int32_t set, BakedMap map) const;
    void markBakeWritten(int32_t set, BakedMap map);

    // Selection: one R8 texture per set (255 selected), switched on and off by `selectionPresent`.
    // Byte images are size x size, row-major, row 0 first, tightly packed.
    void ensureSelectionTex(int32_t set);
    GLuint selectionTex(int32_t set) const;
    bool hasSelection(int32_t set) const;
    void setHasSelection(int32_t set, bool present);
    void selectionFill(int32_t set, float value);
    bool writeSelection(int32_t set, const std::vector<uint8_t>& bytes, int size);
    bool readSelection(int32_t set, std::vector<uint8_t>& bytes, int& size, int dilate);
    void selectionInvert(int32_t set);
    void selectionGrow(int32_t set, int iterations, const std::vector<uint8_t>& region);
    void selectionShrink(int32_t set, int iterations, const std::vector<uint8_t>& region);
    void selectionFeather(int32_t set, int radius, const std::vector<uint8_t>& region);
    void applySelectionMask(int32_t set, const std::vector<uint8_t>& mask, int size, bool add, bool subtract,
                            int grow);
    // The selection as a clip mask, read back only when the generation or the dilation changed.
    bool selectionClip(int32_t set, int dilate, std::vector<uint8_t>& bytes, int& size);
    // Ends a selection edit: bumps the set's generation and drops its clip copy, so the next
    // selectionClip reads the texture again. The pixel operations above leave both alone.
    void markSelectionChanged(int32_t set);

    // Change stamps that read-back caches compare: a layer's stamp moves whenever its paint (any
    // channel) or its evaluated mask may have new pixels, whenever its set changes as a whole, and
    // when the store is cleared. Serials come from one process-wide counter, so a store that
    // replaces another never repeats a stamp. The notes are made where the pixels are written.
    void notePaintChanged(int32_t set, uint32_t layerId);
    void noteMaskChanged(int32_t set, uint32_t layerId);
    void noteSetChanged(int32_t set);
    uint64_t paintStamp(int32_t set, uint32_t layerId) const;
    uint64_t maskStamp(int32_t set, uint32_t layerId) const;

private:
    friend class tsln::test::LayerTexturesProbe;
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    std::map<SetLayerKind, GLuint> paintTextures;
    // Constant channels of fill layers: the channel's format, and its 1 x 1 texture.
    struct FillConstant
    {
        GLuint texture = 0;
        ChannelFormat format = ChannelFormat::RGBA8;
        std::array<float, 4> value = {0.0f, 0.0f, 0.0f, 0.0f};
    };
    std::map<SetLayerKind, FillConstant> fillConstants;
    std::set<SetLayer> fillLayersToReplay;
    std::map<SetLayer, GLuint> maskTextures;
    std::map<SetLayer, GLuint> preLitTextures;
    std::map<SetLayerSlot, GLuint> effectTextures;
    std::map<SetChannel, GLuint> belowCacheTextures;
    std::map<SetChannel, GLuint> aboveCacheTextures;
    std::map<SetLayer, GLuint> maskBasePaintTextures;
    std::map<SetLayerEntry, GLuint> maskEntryPaintTextures;
    std::map<SetChannel, GLuint> compositeTextures;
    // Composites a limited syncToProject left to the next call, and the sets that got some of
    // theirs but not yet all.
    std::vector<SetChannel> missingComposites;
    std::set<int32_t> partlyMadeComposites;
    int compositesSlicedFrom = kCompositesSlicedFrom;
    uint64_t slicedCompositeCount = 0;
    std::map<SetMap, GLuint> bakeTextures;
    std::map<SetIndex, GLuint> pingTextures;
    std::map<int32_t, GLuint> replaySnapshotTextures;
    std::map<int32_t, GLuint> replayMaskAccumTextures;
    std::map<int32_t, GLuint> replaySmoothBlurTextures;
    std::map<int32_t, GLuint> smoothBlurScratchTextures;
    std::map<int32_t, GLuint> selectionTextures;
    std::map<int32_t, bool> selectionPresent;
    std::map<int32_t, uint64_t> selectionGeneration;
    std::map<int32_t, ClipCache> clipCache;
    std::map<int32_t, GLuint> maskFilterScratchTextures;
    std::map<SetLayerEntry, GLuint> maskFilterCacheTextures;
    std::map<SetLayerEntry, uint64_t> maskFilterCacheKeys;
    std::map<int32_t, std::vector<GLuint>> freeFolderBuffers;
    std::map<int32_t, std::vector<GLuint>> folderBuffers;
    std::map<int32_t, int32_t> canvasResolutions;
    std::map<int32_t, std::vector<ChannelKind>> channelKinds;
    std::map<int32_t, std::vector<ChannelFormat>> channelFormats;
    std::map<int32_t, std::vector<std::array<float, 4>>> channelFills;
    std::map<int32_t, std::set<ChannelKind>> orphanedPaintKinds;
    std::map<int32_t, int32_t> bakeResolutions;
    std::map<SetMap, uint64_t> bakeStamps;
    float maxAnisotropy = 1.0f;
    bool initialized = false;

    uint64_t stampOf(const std::map<SetLayer, uint64_t>& serials, int32_t set, uint32_t layerId) const;
    void noteTextureChanges(const std::map<SetLayerKind, GLuint>& paintBefore,
                            const std::map<SetLayer, GLuint>& maskBefore);

    std::map<SetLayer, uint64_t> paintSerials;
    std::map<SetLayer, uint64_t> maskSerials;
    std::map<int32_t, uint64_t> setSerials;
    uint64_t storeSerial = 0;

    template <typename Map, typename Pred>
    void deleteWhere(Map& map, Pred pred);
    void dropSetTexturesForResize(int32_t set);
    // Replaces the set's selection by its smooth rescale to newSize; false when it cannot be read.
    bool resampleSelection(int32_t set, int newSize);
    GLuint allocate(int size, GLenum internalFormat, int levels, bool swizzled, const GLint* swizzle);
    void deleteTexture(GLuint texture);
    // The canvas-sized texture of a constant fill channel, made from its value; 0 when the key is
    // not a constant fill or the set has no canvas size.
    GLuint expandFillConstant(const SetLayerKind& key);
    // Writes the fill constants the project defines and deletes those it no longer does.
    void syncFillConstants(const LayerTextureKeys& keys);
    // Reads / writes the whole selection texture (no present check); false on any failure.
    bool readSelectionPixels(int32_t set, std::vector<uint8_t>& bytes, int& size);
    bool uploadSelectionPixels(int32_t set, const std::vector<uint8_t>& bytes, int size);
    // Reads the selection, lets `edit` change the bytes and writes them back.
    void editSelection(int32_t set, const std::function<void(std::vector<uint8_t>&, int)>& edit);
};

} // namespace tsln::render
