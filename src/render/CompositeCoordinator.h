#pragma once

#include "render/DilationRenderer.h"
#include "render/DirtyTileSet.h"
#include "render/FrameBudget.h"
#include "render/GutterMaps.h"
#include "render/LayerRangeCompositor.h"
#include "render/MeshRenderer.h"
#include "render/TileMipmaps.h"

#include <QtGui/qopengl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <unordered_map>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Layer;
struct Mesh;
struct TextureSet;
}

namespace tsln::render {

class CompositeRenderer;
class DilationRenderer;
class GBufferBuilder;
class ImageLibrary;
class LayerTextures;
class MaskRenderer;
struct FrameState;

// Turns the layer stacks of the document into the channel composites, one RGBA8 texture per texture
// set and channel, which the mesh is drawn with and export and read-backs see.
//
// A full composite rebuilds every channel of the sets the frame names. When the active layer lies
// above other top-level layers, everything below the active top-level layer is kept in a per-channel
// below cache and reused while the user works on that layer; the cache stays valid until the frame
// invalidates it or the active top-level layer changes. While a stroke paints, only the stroke's
// 256-texel tiles of the active set are rebuilt, seeded from the below cache, leaving gutter texels
// and mip levels as the last full composite and its dilation left them. Requests for other sets that
// arrive during a stroke are composited in full (at once, or as open work as below), and the active
// set's cache invalidations are honoured, so that nothing asked for while painting is lost.
//
// A full composite of a large canvas outside a stroke is open work worked through in slices over
// frames: each call works on tiles, channel by channel, in place in the composite textures until
// the frame's GPU budget (FrameBudget) is spent. A channel's tiles are composited first (a tile shows
// its old pixels until it is redone and its new ones after), then its gutters are gathered through the
// set's gutter map tile by tile, then its mip levels are rebuilt above each slice's tiles; the upper
// levels show old pixels until then. A new request for a set being composited starts the channels it
// names again. A stroke composites its own tiles whole and leaves the rest of the open work to the
// slices after it. Readers that need finished pixels call finishOpenWork.
//
// GUI thread only, with the renderer's GL context current. Reads the frame state, never writes it.
class CompositeCoordinator
{
public:
    // One rectangle of a stroke composite.
    struct PixRect
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };

    // A stack cut around the active layer: layers 0..k-1 of the top level (k = splitIndex()) go into
    // the below cache, the top-level layer that is or holds the active layer and everything above it
    // are composited over that cache. Pointers are into the classified layer vector.
    struct StackSplit
    {
        bool valid = false;
        std::vector<const Layer*> below; // bottom first
        const Layer* activeTop = nullptr;
        std::vector<const Layer*> above; // bottom first

        size_t splitIndex() const { return below.size(); }
    };

    static constexpr int kTileSize = 256;
    // Full composites of canvases with more texels than this run in slices.
    static constexpr int64_t kSlicedTexels = int64_t(512) * 512;
    // Tiles of the first slice of a channel, the least of any slice, and how much larger than the
    // last one a slice may be.
    static constexpr int64_t kFirstSliceTiles = 1;
    static constexpr int64_t kMinSliceTiles = 1;
    static constexpr int64_t kSliceGrowth = 4;

    CompositeCoordinator(QOpenGLFunctions_4_5_Core* gl, CompositeRenderer* composite, DilationRenderer* dilation,
                         GBufferBuilder* gbuffers, LayerTextures* textures, MaskRenderer* masks,
                         ImageLibrary* images);

    // The current low-poly mesh; null while none is loaded (composites then touch every texel and
    // no dilation runs).
    void setMesh(std::shared_ptr<const Mesh> mesh) { m_mesh = std::move(mesh); }

    // The stroke composite while the frame's dirty-tile set is not empty, else the full composite
    // (opened as sliced work on a large canvas, and its first slices run). Nothing without a project
    // or before the texture store holds a composite. `allowance`: the frame's shared budget, which
    // the slices spend (null: the coordinator's own).
    void runComposite(const MeshRenderer::FrameInputs& inputs, FrameState& frame, const Project* project,
                      FrameAllowance* allowance = nullptr);
    // Whether a full composite is still being worked through.
    bool hasOpenWork() const { return !m_open.empty(); }
    // The steps of the open full composites done, and of them all (channels not asked count as done),
    // with those of the sets finished since the work was last empty.
    std::pair<int64_t, int64_t> openProgress() const;
    // One frame's slices of the open full composites, within the frame budget. True when a set's
    // composite was finished (what runDilation does after a composite, its masks' gutters and what
    // the slices could not dilate, is then pending).
    bool runOpenWork(const Project* project, FrameAllowance* allowance = nullptr);
    // Does every step of the open work now, held sets included (their masks are evaluated first).
    // True when a set's composite was finished.
    bool finishOpenWork(const Project* project);
    // Sets whose full composite waits (their masks are still being evaluated): it is opened as
    // sliced work and composites no tile until the set is no longer held.
    void holdSets(std::set<int> sets) { m_held = std::move(sets); }
    // Forgets the open work (its document or textures are gone); its tiles keep what they hold.
    // With the GL context current.
    void dropOpenWork();
    // The budget of the sliced work; tests set its clock and floor.
    FrameBudget& frameBudget() { return m_budget; }
    // Side of the tiles of sliced work (kTileSize by default), for tests.
    void setSliceTile(int texels) { m_sliceTile = texels > 0 ? texels : kTileSize; }
    // Side of the tiles the gutter maps list their texels by (kTileSize by default, which a stroke's
    // dirty tiles assume), for tests: at the slice tile, each slice gathers its tile's listed texels.
    // With the GL context current (maps built before are freed).
    void setGutterMapTile(int texels) { m_gutterMaps.setTileSize(texels > 0 ? texels : kTileSize); }
    // Every call composites exactly this many tiles, and every full composite is sliced (0: slices
    // fill the budget, and only large canvases are sliced), for tests.
    void setFixedSliceWork(int64_t tiles) { m_fixedSliceTiles = tiles > 0 ? tiles : 0; }
    // Tiles composited by sliced work so far, and its steps (tiles composited, gathered and mipmapped).
    uint64_t slicedTiles() const { return m_slicedTiles; }
    uint64_t slicedSteps() const { return m_slicedSteps; }
    // Rebuilds of a composite's mip levels over some of its tiles (a stroke's, or a slice's) so far.
    uint64_t tileMipRebuilds() const { return m_tileMips.rebuilds(); }
    // Gutter dilation of what changed since the last one, then the mipmaps of the sets whose
    // composites changed. Each dilation is a gather through the set's gutter map (GutterMaps):
    // composites composited in full are dilated over the whole canvas; composites a stroke rebuilt
    // in tiles only inside those tiles and over the gutter texels whose source lies in them, once
    // the stroke has ended; layer masks whose pixels moved (their change stamp) over the whole mask.
    // While a stroke runs, the stroke's own tiles get only the gutter band beside their islands (see
    // dilateStrokeTiles) and masks wait for the stroke's end.
    void runDilation(const MeshRenderer::FrameInputs& inputs, FrameState& frame, const Project* project);
    // The gutter map of a set for the current mesh, built from `view` (the set's G-buffer) when
    // missing; null without a mesh or when it cannot be built. Valid until the next dilation or call.
    const DilationRenderer::GutterMap* gutterMapFor(int set, const GBufferView& view)
    {
        return m_gutterMaps.mapFor(set, m_mesh, view).map;
    }
    // Frees every gutter map and the framebuffers of the tiles' mip rebuild; with the GL context
    // current (the renderer's shutdown).
    void releaseGutterMaps()
    {
        m_gutterMaps.releaseAll();
        m_tileMips.release(m_gl);
    }
    const GutterMaps& gutterMaps() const { return m_gutterMaps; }

    // Invalid when the active id is 0, the stack is empty or no top-level subtree holds the id.
    static StackSplit classifyStack(const std::vector<Layer>& layers, unsigned activeLayerId);
    static bool subtreeContains(const Layer& layer, unsigned id);
    // The clipped rectangles of 256-texel tiles on a canvas of `resolution`, in the tiles' order;
    // tiles that fall off the canvas give none.
    static std::vector<PixRect> tileRects(const std::vector<tiles::TileKey>& tiles, int resolution);
    // The texels of fresh tiles to redo, clipped to the canvas: each tile whole, or its part grown by
    // `grow` texels and kept inside the tile; nothing for a part outside its tile.
    static std::vector<PixRect> partRects(const std::vector<tiles::DirtyTileSet::FreshPart>& parts, int resolution,
                                          int grow);

    // Whether the set's below cache is valid, and the top-level layer it was cut under (0: none).
    bool belowCacheValid(int set) const;
    uint32_t belowCacheSplit(int set) const;

private:
    struct SetContext
    {
        LayerRangeCompositor::SetInputs inputs;
        GLuint uvMaskConservative = 0;
        StackSplit split;
        std::unordered_map<unsigned, unsigned> preLitBuffers;
    };

    // Common set-up of a set: G-buffer (handed to the composite and mask renderers), pre-lit
    // buffers (kept when `reuse`), stack split. False when the set cannot be composited.
    bool prepareSet(const Project& project, int setIndex, bool reuse, SetContext& ctx);
    void fullComposite(const FrameState& frame, const Project& project, int setIndex);
    // A full composite of the set now, or as open work when the set is large, open or held.
    void compositeWhole(const FrameState& frame, const Project& project, int setIndex);
    // A full composite of a set worked through over frames: per channel, the next step, of
    // kStepsPerTile for each tile: its composite (steps 0..tiles-1), its gutter gather (tiles..2 tiles-1)
    // and its mip levels (2 tiles..3 tiles-1).
    static constexpr size_t kStepsPerTile = 3;
    struct OpenComposite
    {
        std::vector<size_t> nextStep; // by channel; kStepsPerTile x tiles when done or not asked
        int resolution = 0;
        bool reuseEffects = false;    // the effect results from before may be composited as they are
        bool prepared = false;        // the pre-lit buffers are made
        int effectsChannel = -1;      // whose results `effects` holds
        LayerRangeCompositor::EffectResults effects;
    };
    // Adds a full composite of a set to the open work (or starts the channels it names again).
    void openFullComposite(const FrameState& frame, const Project& project, int setIndex);
    // Whether a full composite of the set runs in slices.
    bool sliced(const Project& project, int setIndex) const;
    // One frame's slices of the open work, or `all` of it.
    bool workOnOpen(const Project* project, bool all, FrameAllowance* allowance);
    // Runs steps of the open work until `budgetNs` is spent, at least one slice (< 0: all of it, held
    // sets included), adding the GPU time to `spentNs`. True when a set was finished.
    bool runSlices(const Project& project, int64_t budgetNs, int64_t& spentNs);
    // Runs up to `most` steps of one kind of the set's open work; how many it ran.
    int64_t advanceSet(const SetContext& ctx, int setIndex, OpenComposite& open, int64_t most);
    // Composites, gathers or mipmaps tiles of one channel from `step` on, up to `most` steps.
    int64_t compositeSteps(const SetContext& ctx, int setIndex, OpenComposite& open, size_t channel, GLuint target,
                           int64_t most);
    int64_t gatherSteps(GLuint target, const DilationRenderer::GutterMap& map, int resolution, size_t& step,
                        int64_t most);
    int64_t mipSteps(GLuint target, int resolution, size_t& step, int64_t most);
    // The n-th slice tile of a canvas of `resolution`, row by row.
    PixRect sliceRect(int resolution, size_t n) const;
    // Tiles of a slice of a canvas of `resolution`.
    size_t sliceCount(int resolution) const;
    // Whether every step of every channel is done, and the kind of the next step (its index over tiles).
    bool openDone(const OpenComposite& open) const;
    size_t nextStepKind(const OpenComposite& open) const;
    void releaseOpenEffects(int setIndex, OpenComposite& open);
    // Takes a set's work out of the open work (finished, or given up) and the next one.
    std::map<int, OpenComposite>::iterator closeOpen(std::map<int, OpenComposite>::iterator it);
    // The active set's tiles the stroke changed since its last composite; false when the set cannot be
    // composited now (the tiles stay to be composited).
    bool strokeComposite(const FrameState& frame, const Project& project);
    // The layers below the split composited over the channel's fill into `below`.
    void fillBelowCache(const SetContext& ctx, int channel, GLuint below);
    // A stroke composite without a valid below cache of the current split: makes the cache textures
    // that are missing and starts (or continues) filling the cache tile by tile; false when a texture
    // cannot be made.
    bool beginPartialBelowCache(const SetContext& ctx, int setIndex);
    // Every channel that has a composite has its below cache texture (the store may drop them).
    bool belowCachesExist(const SetContext& ctx, int setIndex) const;
    // Whether the layers below the split are worth a cache: false when each of them is hidden, an
    // unmasked fill of constant channels or a paint layer with nothing painted, none with effects.
    // Their composite is then as cheap as copying a cache, which at a large canvas costs an RGBA8
    // texture a channel; a stroke composites them over its tiles instead.
    bool belowWorthCaching(const SetContext& ctx) const;
    static constexpr std::uint32_t kEveryChannel = ~0u;
    // The channels of `setIndex` the frame asks to composite (kEveryChannel unless a mark limited them).
    static std::uint32_t channelsToComposite(const FrameState& frame, int setIndex);
    // Whether a mask of channels (bit c = channel c) holds channel c; channels from 32 on go with any.
    static bool holdsChannel(std::uint32_t channels, size_t c)
    {
        return channels != 0 && (c >= 32 || (channels & (1u << c)) != 0);
    }
    // What a set's composites need dilated: the whole canvas of the channels composited in full
    // (bit c = channel c; channels from 32 on go with any), and the tiles a stroke rebuilt in the
    // channels it painted.
    struct PendingDilation
    {
        std::uint32_t wholeChannels = 0;
        std::set<std::pair<int, int>> tiles;
        std::uint32_t tileChannels = 0; // the channels a stroke rebuilt `tiles` in
        bool mipmapsMade = false; // made once, while the dilation waits for the set's G-buffer

        bool coversChannel(size_t c) const { return holdsChannel(wholeChannels, c); }
        bool coversTiles(size_t c) const { return !tiles.empty() && holdsChannel(tileChannels, c); }
    };
    // What a set's mip levels need after its composite and dilation: whole chains for the channels
    // changed whole, the levels above `rects` of level 0 for the others.
    struct CompositeMips
    {
        int set = -1;
        std::uint32_t wholeChannels = 0;
        std::vector<TileMipmaps::Rect> rects;
        std::uint32_t rectChannels = kEveryChannel; // the channels whose `rects` changed
    };
    // The composites of a set, or their pending tiles, through its gutter map; false when the set
    // has no G-buffer or its textures are of another size. `mips` gets what the composite and the
    // dilation changed (the pending tiles even when it returns false).
    bool dilateComposites(const Project& project, int setIndex, const PendingDilation& pending,
                          CompositeMips& mips);
    // The mip levels over what `mips` names, each channel whole or over its rectangles.
    void rebuildCompositeMips(const Project& project, const CompositeMips& mips);
    // The set's layer masks whose change stamp moved since their last dilation.
    void dilateChangedMasks(const Project& project, int setIndex);
    // The G-buffer of a set whose textures match its resolution; invalid otherwise.
    bool dilationInputs(const Project& project, int setIndex, GBufferView& view, GutterMaps::Held& map);
    // The band fill of the active set's composites inside the tiles the stroke composite just made:
    // without it the texels that filtering reads beside each island edge keep the colour from before
    // the stroke, and every UV seam the stroke crosses shows as a line through it until it ends.
    void dilateStrokeTiles(const Project& project);
    // The mip levels above the stroke's tiles of the active set's composites, so that a model shown
    // small shows the stroke while it is drawn; after its end the levels above what its last composite
    // and dilation wrote follow (rebuildCompositeMips).
    void rebuildStrokeTileMips(const Project& project);
    // The sets a frame names (every set of the project when it names none).
    static std::vector<int> namedSets(const std::set<int>& sets, const Project& project);
    bool cacheInvalidatedBy(const FrameState& frame, int setIndex) const;

    void clearTexture(GLuint texture, const float value[4]);
    void copyTexture(GLuint from, GLuint to, int resolution);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    CompositeRenderer* m_composite = nullptr;
    DilationRenderer* m_dilation = nullptr;
    GBufferBuilder* m_gbuffers = nullptr;
    LayerTextures* m_textures = nullptr;
    MaskRenderer* m_masks = nullptr;
    ImageLibrary* m_images = nullptr;
    std::shared_ptr<const Mesh> m_mesh;
    std::map<int, bool> m_belowCacheValid;
    std::map<int, uint32_t> m_belowCacheSplit;
    // Sets whose below cache of that split is being filled by strokes: the 256-texel tiles it holds.
    std::map<int, std::set<std::pair<int, int>>> m_belowCacheTiles;
    // Composites written since their last dilation, by set.
    std::map<int, PendingDilation> m_pendingDilation;
    // What stroke composites made in the active set since the last dilation, each part grown by the
    // band's reach inside its tile: their gutter band and mip levels follow.
    std::vector<PixRect> m_strokeRects;
    std::uint32_t m_strokeChannels = 0; // the channels m_strokeRects were composited in
    // Per (set, layer id) mask: its change stamp at its last dilation. A rebuilt gutter map needs no
    // new dilation of its own: it names the same sources while the mesh and resolution are the same,
    // and a new mesh or resolution brings new mask textures with new stamps.
    std::map<std::pair<int, unsigned>, uint64_t> m_maskDilated;
    GutterMaps m_gutterMaps;
    TileMipmaps m_tileMips;
    LayerRangeCompositor m_layers;
    // Open full composites by set, and the project they are of.
    std::map<int, OpenComposite> m_open;
    const Project* m_openProject = nullptr;
    int64_t m_closedSteps = 0; // of the sets that left m_open since it was last empty
    std::set<int> m_held;
    FrameBudget m_budget;
    // By kind of step (composite, gather, mips), each kind sized by what it cost the last time.
    SliceSizer m_sizers[kStepsPerTile] = {{kFirstSliceTiles, kMinSliceTiles, kSliceGrowth},
                                          {kFirstSliceTiles, kMinSliceTiles, kSliceGrowth},
                                          {kFirstSliceTiles, kMinSliceTiles, kSliceGrowth}};
    int m_sliceTile = kTileSize;
    int64_t m_fixedSliceTiles = 0;
    uint64_t m_slicedTiles = 0;
    uint64_t m_slicedSteps = 0;
};

} // namespace tsln::render
