#include "render/CompositeCoordinator.h"

#include "model/LayerStack.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/CompositeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/LayerColorEffects.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <limits>

namespace tsln::render {

namespace {

// Clears and copies must land before the next pass loads or samples the texture.
constexpr GLbitfield kAfterTransfer = GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;

const TextureSet* setAt(const Project& project, int index)
{
    if (index < 0 || size_t(index) >= project.textureSets.size())
        return nullptr;
    return &project.textureSets[size_t(index)];
}

} // namespace

CompositeCoordinator::CompositeCoordinator(QOpenGLFunctions_4_5_Core* gl, CompositeRenderer* composite,
                                           DilationRenderer* dilation, GBufferBuilder* gbuffers,
                                           LayerTextures* textures, MaskRenderer* masks, ImageLibrary* images)
    : m_gl(gl), m_composite(composite), m_dilation(dilation), m_gbuffers(gbuffers), m_textures(textures),
      m_masks(masks), m_images(images), m_gutterMaps(dilation, kTileSize),
      m_layers(gl, composite, textures, masks, images)
{
}

// ---- stack split and tiles ----

bool CompositeCoordinator::subtreeContains(const Layer& layer, unsigned id)
{
    return LayerStack::subtreeContains(layer, id);
}

CompositeCoordinator::StackSplit CompositeCoordinator::classifyStack(const std::vector<Layer>& layers,
                                                                     unsigned activeLayerId)
{
    StackSplit split;
    if (activeLayerId == 0 || layers.empty())
        return split;
    for (size_t k = 0; k < layers.size(); ++k) {
        if (!subtreeContains(layers[k], activeLayerId))
            continue;
        split.valid = true;
        for (size_t i = 0; i < k; ++i)
            split.below.push_back(&layers[i]);
        split.activeTop = &layers[k];
        for (size_t i = k + 1; i < layers.size(); ++i)
            split.above.push_back(&layers[i]);
        break;
    }
    return split;
}

std::vector<CompositeCoordinator::PixRect> CompositeCoordinator::tileRects(const std::vector<tiles::TileKey>& tiles,
                                                                           int resolution)
{
    std::vector<PixRect> rects;
    rects.reserve(tiles.size());
    // 64-bit, so that hostile tile keys cannot overflow.
    auto span = [resolution](int32_t tile, int32_t& start, int32_t& length) {
        const int64_t t0 = int64_t(tile) * kTileSize;
        const int64_t s0 = std::max<int64_t>(t0, 0);
        const int64_t s1 = std::min<int64_t>(resolution, t0 + kTileSize);
        start = int32_t(std::min<int64_t>(s0, resolution));
        length = int32_t(std::max<int64_t>(s1 - s0, 0));
    };
    for (const tiles::TileKey& key : tiles) {
        PixRect r;
        span(key.x, r.x, r.width);
        span(key.y, r.y, r.height);
        if (r.width > 0 && r.height > 0)
            rects.push_back(r);
    }
    return rects;
}

std::vector<CompositeCoordinator::PixRect>
CompositeCoordinator::partRects(const std::vector<tiles::DirtyTileSet::FreshPart>& parts, int resolution, int grow)
{
    std::vector<PixRect> rects;
    rects.reserve(parts.size());
    for (const tiles::DirtyTileSet::FreshPart& part : parts) {
        const std::vector<PixRect> tile = tileRects({part.key}, resolution);
        if (tile.empty())
            continue;
        PixRect r = tile.front();
        if (!part.whole) {
            // 64-bit, so that hostile rectangles cannot overflow.
            const int64_t x0 = std::max<int64_t>(r.x, int64_t(part.texels.x0) - grow);
            const int64_t y0 = std::max<int64_t>(r.y, int64_t(part.texels.y0) - grow);
            const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, int64_t(part.texels.x1) + grow);
            const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, int64_t(part.texels.y1) + grow);
            if (part.texels.empty() || x1 <= x0 || y1 <= y0)
                continue;
            r = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
        }
        rects.push_back(r);
    }
    return rects;
}

bool CompositeCoordinator::belowCacheValid(int set) const
{
    const auto it = m_belowCacheValid.find(set);
    return it != m_belowCacheValid.end() && it->second;
}

uint32_t CompositeCoordinator::belowCacheSplit(int set) const
{
    const auto it = m_belowCacheSplit.find(set);
    return it == m_belowCacheSplit.end() ? 0 : it->second;
}

// ---- episode entry points ----

void CompositeCoordinator::runComposite(const MeshRenderer::FrameInputs& /*inputs*/, FrameState& frame,
                                        const Project* project, FrameAllowance* allowance)
{
    if (!project || !m_textures || !m_textures->holdsChannelTextures())
        return;
    if (m_openProject != nullptr && m_openProject != project)
        dropOpenWork();
    if (frame.dirtyTiles.empty()) {
        for (int set : namedSets(frame.dirtySets, *project))
            compositeWhole(frame, *project, set);
        runOpenWork(project, allowance);
        return;
    }
    // A stroke composites its own tiles whole in the channels it painted, so the open work goes on
    // around them in the slices after the stroke; a tile it has not reached yet is composited again
    // then, from the painted layers. Effect results it keeps for its channel were made from the layers before the
    // stroke. (The renderer first finishes what it can of the masks of the stroke's set.)
    if (const auto open = m_open.find(project->activeTextureSetIndex); open != m_open.end())
        releaseOpenEffects(open->first, open->second);
    // Painting leaves no set named, so a request made meanwhile shows only through the cache
    // invalidation that comes with it: such sets other than the painted one are composited in full now.
    const int active = project->activeTextureSetIndex;
    std::set<int> requested;
    if (frame.allCachesStale) {
        for (size_t i = 0; i < project->textureSets.size(); ++i)
            requested.insert(int(i));
    } else {
        requested = frame.staleCacheSets;
    }
    // An ended stroke's last composite of its tiles: the sets a mark named meanwhile come in full
    // (their marked channels; the tiles follow in every channel).
    const int ended = frame.endedStrokeSet;
    if (ended >= 0)
        requested.insert(frame.dirtySets.begin(), frame.dirtySets.end());
    for (int set : requested) {
        if (!setAt(*project, set) || (set == active && (ended < 0 || frame.dirtySets.count(active) == 0)))
            continue;
        compositeWhole(frame, *project, set);
    }
    if (ended < 0 || ended == active) {
        // Tiles composited stay as they are until a dab changes them again.
        if (strokeComposite(frame, *project))
            frame.dirtyTiles.settleFresh();
    } else if (setAt(*project, ended)) {
        // The active set changed before the tiles were composited: they are another set's.
        frame.compositeChannels.erase(ended);
        compositeWhole(frame, *project, ended);
    }
}

void CompositeCoordinator::compositeWhole(const FrameState& frame, const Project& project, int setIndex)
{
    if (m_open.count(setIndex) != 0 || m_held.count(setIndex) != 0 || sliced(project, setIndex))
        openFullComposite(frame, project, setIndex);
    else
        fullComposite(frame, project, setIndex);
}

void CompositeCoordinator::runDilation(const MeshRenderer::FrameInputs& /*inputs*/, FrameState& frame,
                                       const Project* project)
{
    if (!project)
        return;
    if (m_gbuffers)
        m_gutterMaps.prune(m_gbuffers->cachedSets(), m_mesh);
    const bool stroke = !frame.dirtyTiles.empty() && frame.endedStrokeSet < 0;
    if (stroke) {
        dilateStrokeTiles(*project);
        rebuildStrokeTileMips(*project);
    }
    m_strokeRects.clear();
    m_strokeChannels = 0;
    // The stroke's own tiles wait for its end: until then they change every frame.
    const int active = project->activeTextureSetIndex;
    std::vector<CompositeMips> composited;
    for (auto it = m_pendingDilation.begin(); it != m_pendingDilation.end();) {
        const int set = it->first;
        // A set still being composited is dilated once its last tile is.
        if (m_open.count(set) != 0 || (stroke && set == active && it->second.wholeChannels != kEveryChannel)) {
            ++it;
            continue;
        }
        if (!setAt(*project, set)) {
            it = m_pendingDilation.erase(it);
            continue;
        }
        // A set whose G-buffer or textures are not there yet keeps its request for the next episode;
        // its mipmaps follow the composite now and the dilation later.
        CompositeMips mips{set, it->second.wholeChannels, {}, it->second.tileChannels};
        const bool dilated = dilateComposites(*project, set, it->second, mips);
        if (dilated || !it->second.mipmapsMade)
            composited.push_back(std::move(mips));
        if (dilated) {
            it = m_pendingDilation.erase(it);
        } else {
            it->second.mipmapsMade = true;
            ++it;
        }
    }
    if (!stroke) {
        std::set<int> maskSets;
        for (const CompositeMips& mips : composited)
            maskSets.insert(mips.set);
        const std::vector<int> named = namedSets(frame.dirtySets, *project);
        maskSets.insert(named.begin(), named.end());
        for (int set : maskSets)
            dilateChangedMasks(*project, set);
    }
    if (!m_textures || composited.empty())
        return;
    for (const CompositeMips& mips : composited)
        rebuildCompositeMips(*project, mips);
    if (m_gl)
        m_gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

void CompositeCoordinator::rebuildCompositeMips(const Project& project, const CompositeMips& mips)
{
    const TextureSet* set = setAt(project, mips.set);
    if (!set || !m_gl)
        return;
    const int res = m_textures->canvasResolution(mips.set);
    // The blits read what the composite and the gutter gather wrote with image stores.
    if (!mips.rects.empty())
        m_gl->glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    for (size_t c = 0; c < set->channels.size(); ++c) {
        const GLuint composite = m_textures->compositeTex(mips.set, int(c));
        if (composite == 0)
            continue;
        if (holdsChannel(mips.wholeChannels, c))
            m_gl->glGenerateTextureMipmap(composite);
        else if (!mips.rects.empty() && holdsChannel(mips.rectChannels, c))
            m_tileMips.rebuild(m_gl, composite, res, mips.rects);
    }
}

// ---- per set ----

std::vector<int> CompositeCoordinator::namedSets(const std::set<int>& sets, const Project& project)
{
    std::vector<int> out;
    if (sets.empty()) {
        for (size_t i = 0; i < project.textureSets.size(); ++i)
            out.push_back(int(i));
        return out;
    }
    for (int set : sets)
        if (setAt(project, set))
            out.push_back(set);
    return out;
}

std::uint32_t CompositeCoordinator::channelsToComposite(const FrameState& frame, int setIndex)
{
    if (frame.dirtySets.empty())
        return kEveryChannel;
    const auto limit = frame.compositeChannels.find(setIndex);
    return limit == frame.compositeChannels.end() ? kEveryChannel : limit->second;
}

bool CompositeCoordinator::cacheInvalidatedBy(const FrameState& frame, int setIndex) const
{
    return frame.allCachesStale || frame.staleCacheSets.count(setIndex) != 0;
}

bool CompositeCoordinator::prepareSet(const Project& project, int setIndex, bool reuse, SetContext& ctx)
{
    const TextureSet* set = setAt(project, setIndex);
    if (!set || set->resolution < 1)
        return false;
    // A store not yet reconciled with a resized set holds textures of another size (or none).
    if (m_textures->canvasResolution(setIndex) != set->resolution)
        return false;
    ctx.inputs.project = &project;
    ctx.inputs.set = set;
    ctx.inputs.setIndex = setIndex;
    ctx.inputs.resolution = set->resolution;

    GLuint worldPos = 0, worldNormal = 0;
    if (m_gbuffers && m_mesh) {
        const GBufferBuilder::View view = m_gbuffers->gbufferFor(setIndex, m_mesh, set->resolution);
        if (view.valid) {
            worldPos = view.worldPosTex;
            worldNormal = view.worldNormalTex;
            ctx.inputs.uvMask = view.uvMaskTex;
            ctx.uvMaskConservative = view.uvMaskConservativeTex;
        }
    }
    if (m_composite)
        m_composite->setWorldTextures(worldPos, worldNormal);
    if (m_masks) {
        m_masks->gWorldPos = worldPos;
        m_masks->gWorldNormal = worldNormal;
    }

    generatePreLitBufs(m_masks, m_textures, setIndex, set->resolution, ctx.inputs.uvMask, *set, reuse,
                       ctx.preLitBuffers);
    ctx.inputs.preLitBuffers = &ctx.preLitBuffers;
    ctx.inputs.reuseEffects = reuse;
    ctx.split = classifyStack(set->layerStack.layers, set->layerStack.activeLayerId);
    return true;
}

void CompositeCoordinator::fullComposite(const FrameState& frame, const Project& project, int setIndex)
{
    SetContext ctx;
    if (!prepareSet(project, setIndex, frame.lightDirtyMarks, ctx))
        return;
    const TextureSet& set = *ctx.inputs.set;
    const std::vector<Layer>& layers = set.layerStack.layers;
    const StackSplit& split = ctx.split;
    const uint32_t splitKey = split.valid ? split.activeTop->id : set.layerStack.activeLayerId;
    if (cacheInvalidatedBy(frame, setIndex))
        m_belowCacheValid[setIndex] = false;
    // Rebuilt whole below for every channel it composites, or stale: a partial cache ends here.
    m_belowCacheTiles.erase(setIndex);
    const bool cached = split.valid && belowWorthCaching(ctx);
    if (split.valid && !cached)
        m_textures->releaseBelowCaches(setIndex);
    const bool reuse = cached && belowCacheValid(setIndex) && m_belowCacheSplit.count(setIndex) != 0
        && m_belowCacheSplit[setIndex] == splitKey && belowCachesExist(ctx, setIndex);
    const size_t k = split.splitIndex();
    const int res = ctx.inputs.resolution;
    const std::uint32_t channels = channelsToComposite(frame, setIndex);
    bool everyChannel = true;

    for (size_t c = 0; c < set.channels.size(); ++c) {
        const int channel = int(c);
        if (c >= 32 || (channels & (1u << c)) == 0) {
            everyChannel = everyChannel && c >= 32;
            continue;
        }
        const GLuint target = m_textures->compositeTex(setIndex, channel);
        if (target == 0)
            continue;
        const float* fill = set.channels[c].fill.data();
        // The below cache only serves strokes: the first stroke composite that reads it makes it and
        // fills the tiles it reaches; once it exists it is rebuilt here whole.
        const GLuint below = split.valid ? m_textures->belowCacheTex(setIndex, channel) : 0;
        if (below == 0) {
            clearTexture(target, fill);
            m_layers.composite(ctx.inputs, layers, 0, LayerRangeCompositor::kToEnd, channel, target, nullptr);
            everyChannel = false;
            continue;
        }
        if (!reuse)
            fillBelowCache(ctx, channel, below);
        copyTexture(below, target, res);
        m_layers.composite(ctx.inputs, layers, k, LayerRangeCompositor::kToEnd, channel, target, nullptr);
    }
    if (split.valid) {
        // A cache rebuilt for some channels only (or missing for some) is not a cache of this split
        // for the others.
        m_belowCacheValid[setIndex] = everyChannel || reuse;
        m_belowCacheSplit[setIndex] = splitKey;
    }
    PendingDilation& pending = m_pendingDilation[setIndex];
    pending.wholeChannels |= channels;
    if (pending.wholeChannels == kEveryChannel) {
        pending.tiles.clear();
        pending.tileChannels = 0;
    }
    pending.mipmapsMade = false;
}

bool CompositeCoordinator::strokeComposite(const FrameState& frame, const Project& project)
{
    const int setIndex = project.activeTextureSetIndex;
    SetContext ctx;
    if (!prepareSet(project, setIndex, frame.lightDirtyMarks, ctx))
        return false;
    // An invalidation arriving mid-stroke: the cache is made again tile by tile as the stroke reaches
    // them, and the next full composite rebuilds it whole.
    if (cacheInvalidatedBy(frame, setIndex)) {
        m_belowCacheValid[setIndex] = false;
        m_belowCacheTiles.erase(setIndex);
    }
    // The texels the stroke's dabs changed since its last composite, by tile; the others hold what
    // they showed. The paint of a layer's channel changes that channel's composite alone.
    const std::vector<tiles::DirtyTileSet::FreshPart> parts = frame.dirtyTiles.freshParts();
    std::vector<tiles::TileKey> changed;
    for (const tiles::DirtyTileSet::FreshPart& part : parts)
        changed.push_back(part.key);
    const std::uint32_t channels = changed.empty() ? 0 : frame.dirtyTiles.freshChannels();
    const std::vector<PixRect> rects = partRects(parts, ctx.inputs.resolution, 0);
    const std::vector<PixRect> band = partRects(parts, ctx.inputs.resolution, DilationRenderer::kRimSearchRadius);
    m_strokeRects.insert(m_strokeRects.end(), band.begin(), band.end());
    m_strokeChannels |= channels;
    PendingDilation& pending = m_pendingDilation[setIndex];
    pending.mipmapsMade = false;
    if (pending.wholeChannels != kEveryChannel) {
        for (const tiles::TileKey& key : changed)
            pending.tiles.insert({key.x, key.y});
        pending.tileChannels |= channels;
    }
    const TextureSet& set = *ctx.inputs.set;
    const std::vector<Layer>& layers = set.layerStack.layers;
    const StackSplit& split = ctx.split;
    const bool cached = split.valid && belowWorthCaching(ctx);
    const bool reuse = cached && belowCacheValid(setIndex) && m_belowCacheSplit.count(setIndex) != 0
        && m_belowCacheSplit[setIndex] == split.activeTop->id && belowCachesExist(ctx, setIndex);
    const bool partial = cached && !reuse && beginPartialBelowCache(ctx, setIndex);
    // The tiles of this frame the partial cache does not hold yet.
    std::vector<tiles::TileKey> fresh;
    if (partial)
        for (const tiles::TileKey& key : frame.dirtyTiles.tiles())
            if (m_belowCacheTiles[setIndex].insert({key.x, key.y}).second)
                fresh.push_back(key);
    const std::vector<PixRect> freshRects = tileRects(fresh, ctx.inputs.resolution);

    for (size_t c = 0; c < set.channels.size(); ++c) {
        const int channel = int(c);
        const GLuint target = m_textures->compositeTex(setIndex, channel);
        if (target == 0)
            continue;
        const GLuint below = reuse || partial ? m_textures->belowCacheTex(setIndex, channel) : 0;
        const size_t from = below != 0 ? split.splitIndex() : 0;
        LayerRangeCompositor::EffectResults effects;
        // The layers below the cut over the channel's fill, on every texel of the new tiles.
        for (const PixRect& r : freshRects) {
            if (below == 0)
                break;
            const LayerRangeCompositor::Rect rect{r.x, r.y, r.width, r.height};
            if (m_composite)
                m_composite->dispatchInitRect(below, 0, set.channels[c].fill.data(), r.x, r.y, r.width, r.height,
                                              0);
            m_layers.composite(ctx.inputs, layers, 0, split.splitIndex(), channel, below, &rect, &effects);
        }
        for (const PixRect& r : rects) {
            if (!holdsChannel(channels, c))
                break;
            const LayerRangeCompositor::Rect rect{r.x, r.y, r.width, r.height};
            if (m_composite)
                m_composite->dispatchInitRect(target, ctx.inputs.uvMask, set.channels[c].fill.data(), r.x, r.y,
                                              r.width, r.height, below);
            m_layers.composite(ctx.inputs, layers, from, LayerRangeCompositor::kToEnd, channel, target, &rect,
                               &effects);
        }
        m_layers.releaseEffects(setIndex, effects);
    }
    return true;
}

// ---- full composites in slices ----

bool CompositeCoordinator::sliced(const Project& project, int setIndex) const
{
    const TextureSet* set = setAt(project, setIndex);
    if (!set || !m_gl)
        return false;
    return m_fixedSliceTiles > 0 || int64_t(set->resolution) * set->resolution > kSlicedTexels;
}

size_t CompositeCoordinator::sliceCount(int resolution) const
{
    const size_t perSide = size_t(std::max(0, (resolution + m_sliceTile - 1) / m_sliceTile));
    return perSide * perSide;
}

std::pair<int64_t, int64_t> CompositeCoordinator::openProgress() const
{
    int64_t done = m_closedSteps, total = m_closedSteps;
    for (const auto& [set, open] : m_open) {
        const size_t steps = kStepsPerTile * sliceCount(open.resolution);
        for (size_t step : open.nextStep) {
            done += int64_t(std::min(step, steps));
            total += int64_t(steps);
        }
    }
    return {done, total};
}

bool CompositeCoordinator::openDone(const OpenComposite& open) const
{
    const size_t steps = kStepsPerTile * sliceCount(open.resolution);
    return std::all_of(open.nextStep.begin(), open.nextStep.end(), [steps](size_t step) { return step >= steps; });
}

CompositeCoordinator::PixRect CompositeCoordinator::sliceRect(int resolution, size_t n) const
{
    const size_t perSide = size_t(std::max(1, (resolution + m_sliceTile - 1) / m_sliceTile));
    const int x = int(n % perSide) * m_sliceTile;
    const int y = int(n / perSide) * m_sliceTile;
    return {x, y, std::min(m_sliceTile, resolution - x), std::min(m_sliceTile, resolution - y)};
}

void CompositeCoordinator::openFullComposite(const FrameState& frame, const Project& project, int setIndex)
{
    const TextureSet* set = setAt(project, setIndex);
    if (!set || set->resolution < 1)
        return;
    if (m_open.empty()) {
        for (SliceSizer& sizer : m_sizers)
            sizer.reset();
        m_closedSteps = 0;
    }
    m_openProject = &project;
    auto found = m_open.find(setIndex);
    if (found != m_open.end() && found->second.resolution != set->resolution) {
        releaseOpenEffects(setIndex, found->second);
        m_open.erase(found);
        found = m_open.end();
    }
    const bool fresh = found == m_open.end();
    OpenComposite& open = m_open[setIndex];
    const size_t steps = kStepsPerTile * sliceCount(set->resolution);
    open.resolution = set->resolution;
    open.nextStep.resize(set->channels.size(), steps);
    const std::uint32_t channels = channelsToComposite(frame, setIndex);
    for (size_t c = 0; c < set->channels.size(); ++c) {
        if (!holdsChannel(channels, c))
            continue;
        open.nextStep[c] = 0;
        if (open.effectsChannel == int(c))
            releaseOpenEffects(setIndex, open);
    }
    // Cached pre-lit and effect results serve only while every request since the work opened allows.
    open.reuseEffects = fresh ? frame.lightDirtyMarks : open.reuseEffects && frame.lightDirtyMarks;
    if (!frame.lightDirtyMarks)
        open.prepared = false;
    // The below cache is not kept: the strokes that follow fill it again tile by tile.
    m_belowCacheValid[setIndex] = false;
    m_belowCacheTiles.erase(setIndex);
}

bool CompositeCoordinator::runOpenWork(const Project* project, FrameAllowance* allowance)
{
    return workOnOpen(project, false, allowance);
}

bool CompositeCoordinator::finishOpenWork(const Project* project)
{
    return workOnOpen(project, true, nullptr);
}

bool CompositeCoordinator::workOnOpen(const Project* project, bool all, FrameAllowance* allowance)
{
    if (m_open.empty())
        return false;
    if (!project || project != m_openProject) {
        dropOpenWork();
        return false;
    }
    int64_t spentNs = 0;
    if (all)
        return runSlices(*project, -1, spentNs);
    if (allowance) {
        const bool finished = runSlices(*project, allowance->leftNs(), spentNs);
        allowance->spend(spentNs);
        return finished;
    }
    const bool finished = runSlices(*project, m_budget.beginCall(), spentNs);
    m_budget.endCall(!m_open.empty());
    return finished;
}

void CompositeCoordinator::dropOpenWork()
{
    for (auto& [set, open] : m_open)
        releaseOpenEffects(set, open);
    m_open.clear();
    m_openProject = nullptr;
}

void CompositeCoordinator::releaseOpenEffects(int setIndex, OpenComposite& open)
{
    m_layers.releaseEffects(setIndex, open.effects);
    open.effectsChannel = -1;
}

std::map<int, CompositeCoordinator::OpenComposite>::iterator
CompositeCoordinator::closeOpen(std::map<int, OpenComposite>::iterator it)
{
    // Its steps stay in the progress, as done, until the work is empty.
    m_closedSteps += int64_t(kStepsPerTile * sliceCount(it->second.resolution) * it->second.nextStep.size());
    releaseOpenEffects(it->first, it->second);
    return m_open.erase(it);
}

bool CompositeCoordinator::runSlices(const Project& project, int64_t budgetNs, int64_t& spentNs)
{
    bool finished = false;
    const bool fixed = m_fixedSliceTiles > 0;
    int64_t fixedLeft = m_fixedSliceTiles;
    // At least one slice, so that work that finds the frame's budget spent by others still moves on.
    bool moved = false;
    auto spent = [&] { return budgetNs >= 0 && moved && (fixed ? fixedLeft <= 0 : spentNs >= budgetNs); };
    for (auto it = m_open.begin(); it != m_open.end() && !spent();) {
        const int setIndex = it->first;
        OpenComposite& open = it->second;
        if (budgetNs >= 0 && m_held.count(setIndex) != 0) {
            ++it;
            continue;
        }
        SetContext ctx;
        // A set gone or resized before its store was: the request that comes with the change
        // composites it again.
        if (!prepareSet(project, setIndex, open.prepared, ctx) || ctx.inputs.resolution != open.resolution) {
            it = closeOpen(it);
            continue;
        }
        open.prepared = true;
        ctx.inputs.reuseEffects = open.reuseEffects;
        for (;;) {
            if (spent())
                return finished;
            SliceSizer& sizer = m_sizers[nextStepKind(open)];
            const int64_t most = budgetNs < 0 ? std::numeric_limits<int64_t>::max()
                : fixed                       ? fixedLeft
                                              : sizer.next(budgetNs - spentNs);
            int64_t done = 0;
            if (budgetNs < 0 || fixed) {
                done = advanceSet(ctx, setIndex, open, most);
                fixedLeft -= done;
            } else {
                bool drew = false;
                const int64_t costNs = FrameBudget::timeGpu(
                    m_gl, [&] { return (done = advanceSet(ctx, setIndex, open, most)) > 0; }, drew);
                sizer.record(done, costNs);
                spentNs += std::max<int64_t>(1, costNs);
            }
            moved = true;
            if (done == 0 || openDone(open))
                break; // every step of the set is done
        }
        it = closeOpen(it);
        finished = true;
    }
    if (m_open.empty())
        m_openProject = nullptr;
    return finished;
}

int64_t CompositeCoordinator::advanceSet(const SetContext& ctx, int setIndex, OpenComposite& open, int64_t most)
{
    const TextureSet& set = *ctx.inputs.set;
    const int resolution = ctx.inputs.resolution;
    const size_t tiles = sliceCount(resolution);
    const size_t last = kStepsPerTile * tiles;
    // Looked up at the first gather; null: the set's gutters and mips are left to runDilation, which
    // dilates without a map or waits for the G-buffer.
    const DilationRenderer::GutterMap* map = nullptr;
    bool mapLooked = false;
    // One kind of step per call, so that each kind is sized by its own cost.
    size_t kind = kStepsPerTile;
    int64_t done = 0;
    for (size_t c = 0; c < set.channels.size() && c < open.nextStep.size() && done < most;) {
        size_t& step = open.nextStep[c];
        const GLuint target = step < last ? m_textures->compositeTex(setIndex, int(c)) : 0;
        if (target == 0) {
            step = last;
            ++c;
            continue;
        }
        if (kind != kStepsPerTile && step / tiles != kind)
            break;
        kind = step / tiles;
        if (kind == 0) {
            done += compositeSteps(ctx, setIndex, open, c, target, most - done);
            continue;
        }
        if (!mapLooked) {
            GBufferView view;
            GutterMaps::Held held;
            map = dilationInputs(*ctx.inputs.project, setIndex, view, held) ? held.map : nullptr;
            mapLooked = true;
        }
        if (!map) {
            PendingDilation& pending = m_pendingDilation[setIndex];
            pending.wholeChannels |= c < 32 ? 1u << c : kEveryChannel;
            if (pending.wholeChannels == kEveryChannel) {
                pending.tiles.clear();
                pending.tileChannels = 0;
            }
            pending.mipmapsMade = false;
            step = last;
            continue;
        }
        done += kind == 1 ? gatherSteps(target, *map, resolution, step, most - done)
                          : mipSteps(target, resolution, step, most - done);
    }
    if (kind != 0 && kind != kStepsPerTile && m_gl)
        m_gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    m_slicedSteps += uint64_t(done);
    return done;
}

size_t CompositeCoordinator::nextStepKind(const OpenComposite& open) const
{
    const size_t tiles = sliceCount(open.resolution);
    for (size_t step : open.nextStep)
        if (step < kStepsPerTile * tiles)
            return step / tiles;
    return 0;
}

int64_t CompositeCoordinator::compositeSteps(const SetContext& ctx, int setIndex, OpenComposite& open, size_t channel,
                                             GLuint target, int64_t most)
{
    const TextureSet& set = *ctx.inputs.set;
    // Each layer's effects run once per channel, at its first tile, and serve its other tiles.
    if (open.effectsChannel != int(channel)) {
        releaseOpenEffects(setIndex, open);
        open.effectsChannel = int(channel);
    }
    const float* fill = set.channels[channel].fill.data();
    const size_t tiles = sliceCount(ctx.inputs.resolution);
    size_t& next = open.nextStep[channel];
    int64_t done = 0;
    for (; next < tiles && done < most; ++next, ++done) {
        const PixRect r = sliceRect(ctx.inputs.resolution, next);
        m_gl->glClearTexSubImage(target, 0, r.x, r.y, 0, r.width, r.height, 1, GL_RGBA, GL_FLOAT, fill);
        m_gl->glMemoryBarrier(kAfterTransfer);
        const LayerRangeCompositor::Rect rect{r.x, r.y, r.width, r.height};
        m_layers.composite(ctx.inputs, set.layerStack.layers, 0, LayerRangeCompositor::kToEnd, int(channel), target,
                           &rect, &open.effects);
    }
    if (next >= tiles)
        releaseOpenEffects(setIndex, open);
    m_slicedTiles += uint64_t(done);
    return done;
}

int64_t CompositeCoordinator::gatherSteps(GLuint target, const DilationRenderer::GutterMap& map,
                                          int resolution, size_t& step, int64_t most)
{
    // The gather copies island texels, which it never writes, into gutter texels: gathering the tiles
    // one by one leaves what a gather of the whole canvas leaves.
    // Slices of the map's tiles visit only the texels the map lists for them.
    const size_t tiles = sliceCount(resolution);
    const bool mapTiles = map.tileSize == m_sliceTile;
    int64_t done = 0;
    for (; step >= tiles && step < 2 * tiles && done < most; ++step, ++done) {
        const PixRect r = sliceRect(resolution, step - tiles);
        if (mapTiles)
            m_dilation->dispatchGutterGatherTile(target, map, DilationRenderer::GatherSource::FloodAndRim,
                                                 DilationRenderer::JfaResolveFormat::Rgba8, r.x / m_sliceTile,
                                                 r.y / m_sliceTile);
        else
            m_dilation->dispatchGutterGatherRect(target, map, DilationRenderer::GatherSource::FloodAndRim,
                                                 DilationRenderer::JfaResolveFormat::Rgba8,
                                                 {r.x, r.y, r.x + r.width, r.y + r.height});
    }
    return done;
}

int64_t CompositeCoordinator::mipSteps(GLuint target, int resolution, size_t& step, int64_t most)
{
    // A texel of an upper level is made again with each slice of tiles beneath it, and last with the
    // last of them, by then from finished texels beneath: the chain ends as a whole generation makes
    // it. Level 0 of every tile is final by now (the channel's composite and gather came first), so
    // the slice's tiles go up the chain together, a blit a level over each row of them: one chain a
    // tile cost 13 blits for each of 256 tiles at 4096 texels, most of them of a few texels, and
    // more than the texels they made.
    const size_t tiles = sliceCount(resolution);
    if (step < 2 * tiles || step >= 3 * tiles || most <= 0)
        return 0;
    // The blits read what the composite and the gather wrote with image stores.
    m_gl->glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    std::vector<TileMipmaps::Rect> rows;
    int64_t done = 0;
    for (; step < 3 * tiles && done < most; ++step, ++done) {
        const PixRect r = sliceRect(resolution, step - 2 * tiles);
        TileMipmaps::Rect* row = rows.empty() ? nullptr : &rows.back();
        if (row && row->y == r.y && row->height == r.height && row->x + row->width == r.x)
            row->width += r.width;
        else
            rows.push_back({r.x, r.y, r.width, r.height});
    }
    m_tileMips.rebuild(m_gl, target, resolution, rows);
    return done;
}

void CompositeCoordinator::fillBelowCache(const SetContext& ctx, int channel, GLuint below)
{
    clearTexture(below, ctx.inputs.set->channels[size_t(channel)].fill.data());
    m_layers.composite(ctx.inputs, ctx.inputs.set->layerStack.layers, 0, ctx.split.splitIndex(), channel, below,
                       nullptr);
}

bool CompositeCoordinator::belowCachesExist(const SetContext& ctx, int setIndex) const
{
    const TextureSet& set = *ctx.inputs.set;
    for (size_t c = 0; c < set.channels.size(); ++c)
        if (m_textures->compositeTex(setIndex, int(c)) != 0 && m_textures->belowCacheTex(setIndex, int(c)) == 0)
            return false;
    return true;
}

bool CompositeCoordinator::belowWorthCaching(const SetContext& ctx) const
{
    const int set = ctx.inputs.setIndex;
    const int channels = int(ctx.inputs.set->channels.size());
    for (const Layer* layer : ctx.split.below) {
        if (!layer->visible)
            continue;
        if (layer->mask || layer->prelit || (layer->effects && !layer->effects->stack.empty()))
            return true;
        if (layer->kind != LayerKind::Fill && layer->kind != LayerKind::Paint)
            return true;
        for (int c = 0; c < channels; ++c) {
            const GLuint source = m_textures->paintSourceTex(set, layer->id, c);
            const bool flat = layer->kind == LayerKind::Fill
                ? source != 0 && source == m_textures->fillConstantTex(set, layer->id, c)
                : source == 0;
            if (!flat)
                return true;
        }
    }
    return false;
}

bool CompositeCoordinator::beginPartialBelowCache(const SetContext& ctx, int setIndex)
{
    const uint32_t split = ctx.split.activeTop->id;
    if (m_belowCacheTiles.count(setIndex) != 0 && m_belowCacheSplit[setIndex] == split)
        return true;
    const TextureSet& set = *ctx.inputs.set;
    for (size_t c = 0; c < set.channels.size(); ++c)
        if (m_textures->compositeTex(setIndex, int(c)) != 0 && m_textures->ensureBelowCacheTex(setIndex, int(c)) == 0)
            return false;
    m_belowCacheTiles[setIndex].clear();
    m_belowCacheSplit[setIndex] = split;
    m_belowCacheValid[setIndex] = false;
    return true;
}

bool CompositeCoordinator::dilationInputs(const Project& project, int setIndex, GBufferView& view,
                                          GutterMaps::Held& map)
{
    const TextureSet* set = setAt(project, setIndex);
    if (!set || set->resolution < 1 || !m_gbuffers || !m_mesh || !m_dilation || !m_textures)
        return false;
    const int res = set->resolution;
    if (m_textures->canvasResolution(setIndex) != res)
        return false; // the store still holds textures of another size
    view = m_gbuffers->gbufferFor(setIndex, m_mesh, res);
    if (!view.valid || view.uvMaskTex == 0)
        return false;
    map = m_gutterMaps.mapFor(setIndex, m_mesh, view);
    return true;
}

bool CompositeCoordinator::dilateComposites(const Project& project, int setIndex, const PendingDilation& pending,
                                            CompositeMips& mips)
{
    // Until the dilation runs, the composited tiles are all that changed besides the whole channels.
    std::vector<tiles::TileKey> keys;
    for (const auto& [tx, ty] : pending.tiles)
        keys.push_back({tx, ty});
    for (const PixRect& r : tileRects(keys, m_textures ? m_textures->canvasResolution(setIndex) : 0))
        mips.rects.push_back({r.x, r.y, r.width, r.height});
    GBufferView view;
    GutterMaps::Held held;
    if (!dilationInputs(project, setIndex, view, held))
        return false;
    const int res = view.resolution;
    const std::vector<std::pair<int, int>> tiles(pending.tiles.begin(), pending.tiles.end());
    const size_t channels = setAt(project, setIndex)->channels.size();
    if (!held.map) {
        // The flood below runs over the whole canvas of every channel it dilates.
        for (size_t c = 0; c < channels && c < 32; ++c)
            if (pending.coversChannel(c) || pending.coversTiles(c))
                mips.wholeChannels |= 1u << c;
    } else {
        // A tile's gather writes every texel whose source lies in it.
        for (const auto& [tx, ty] : tiles) {
            const DilationRenderer::TexelRect r = DilationRenderer::tileDilationRect(*held.map, tx, ty);
            if (!r.empty())
                mips.rects.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        }
    }
    for (size_t c = 0; c < channels; ++c) {
        const bool whole = pending.coversChannel(c);
        if (!whole && !pending.coversTiles(c))
            continue;
        const GLuint composite = m_textures->compositeTex(setIndex, int(c));
        if (composite == 0)
            continue;
        if (!held.map) {
            // No map (it could not be allocated): the flood itself. Rim completion overwrites rim
            // texels the flood filled, so it must come second.
            m_dilation->dispatchJFA(composite, view.uvMaskTex, res);
            m_dilation->dispatchRimComplete(composite, view.uvMaskTex, view.uvMaskConservativeTex, res);
        } else if (whole) {
            m_dilation->dispatchGutterGather(composite, *held.map, DilationRenderer::GatherSource::FloodAndRim,
                                             DilationRenderer::JfaResolveFormat::Rgba8);
        } else {
            m_dilation->dispatchGutterGatherTiles(composite, *held.map,
                                                  DilationRenderer::GatherSource::FloodAndRim,
                                                  DilationRenderer::JfaResolveFormat::Rgba8, tiles);
        }
    }
    return true;
}

void CompositeCoordinator::dilateChangedMasks(const Project& project, int setIndex)
{
    const TextureSet* set = setAt(project, setIndex);
    if (!set || !m_textures)
        return;
    // The masks whose pixels moved; nothing else is looked at when none did.
    std::vector<std::pair<unsigned, uint64_t>> changed;
    set->layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (!layer.mask || m_textures->maskTex(setIndex, layer.id) == 0)
                return;
            const uint64_t stamp = m_textures->maskStamp(setIndex, layer.id);
            const auto it = m_maskDilated.find({setIndex, layer.id});
            if (it == m_maskDilated.end() || it->second != stamp)
                changed.push_back({layer.id, stamp});
        },
        true);
    if (changed.empty())
        return;
    GBufferView view;
    GutterMaps::Held held;
    if (!dilationInputs(project, setIndex, view, held))
        return;
    for (const auto& [layerId, stamp] : changed) {
        const GLuint mask = m_textures->maskTex(setIndex, layerId);
        if (held.map)
            m_dilation->dispatchGutterGather(mask, *held.map, DilationRenderer::GatherSource::Flood,
                                             DilationRenderer::JfaResolveFormat::R8);
        else
            m_dilation->dispatchJFA(mask, view.uvMaskTex, view.resolution, DilationRenderer::JfaResolveFormat::R8);
        m_maskDilated[{setIndex, layerId}] = stamp;
    }
}

void CompositeCoordinator::dilateStrokeTiles(const Project& project)
{
    const int setIndex = project.activeTextureSetIndex;
    const TextureSet* set = setAt(project, setIndex);
    if (!set || set->resolution < 1 || !m_gbuffers || !m_mesh || !m_dilation || !m_textures)
        return;
    const int res = set->resolution;
    if (m_textures->canvasResolution(setIndex) != res)
        return;
    const GBufferBuilder::View view = m_gbuffers->gbufferFor(setIndex, m_mesh, res);
    if (!view.valid || view.uvMaskTex == 0)
        return;
    for (size_t c = 0; c < set->channels.size(); ++c) {
        const GLuint composite = m_textures->compositeTex(setIndex, int(c));
        if (composite == 0 || !holdsChannel(m_strokeChannels, c))
            continue;
        for (const PixRect& r : m_strokeRects)
            m_dilation->dispatchGutterBandRect(composite, view.uvMaskTex, res, r.x, r.y, r.width, r.height);
    }
}

void CompositeCoordinator::rebuildStrokeTileMips(const Project& project)
{
    const int setIndex = project.activeTextureSetIndex;
    const TextureSet* set = setAt(project, setIndex);
    if (!set || set->resolution < 2 || !m_gl || !m_textures || m_textures->canvasResolution(setIndex) != set->resolution)
        return;
    const int res = set->resolution;
    std::vector<TileMipmaps::Rect> rects;
    for (const PixRect& r : m_strokeRects)
        rects.push_back({r.x, r.y, r.width, r.height});
    if (rects.empty())
        return;
    // The blits read what the composite and the gutter band wrote with image stores.
    m_gl->glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    for (size_t c = 0; c < set->channels.size(); ++c) {
        const GLuint composite = m_textures->compositeTex(setIndex, int(c));
        if (composite != 0 && holdsChannel(m_strokeChannels, c))
            m_tileMips.rebuild(m_gl, composite, res, rects);
    }
}

// ---- transfers ----

void CompositeCoordinator::clearTexture(GLuint texture, const float value[4])
{
    if (!m_gl || texture == 0)
        return;
    m_gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, value);
    m_gl->glMemoryBarrier(kAfterTransfer);
}

void CompositeCoordinator::copyTexture(GLuint from, GLuint to, int resolution)
{
    if (!m_gl || from == 0 || to == 0 || resolution < 1)
        return;
    m_gl->glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, resolution, resolution,
                             1);
    m_gl->glMemoryBarrier(kAfterTransfer);
}

} // namespace tsln::render
