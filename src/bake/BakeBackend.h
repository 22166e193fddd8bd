#pragma once

#include "model/BakedMap.h"
#include "render/BakeSettings.h"

#include <cstdint>

namespace tsln::render {

// No bake renders into a square larger than this, whatever the GPU offers.
inline constexpr int kMaxBakeRenderSize = 16384;

// One mesh map of one texture set, as the bake coordinator hands it to the GPU side.
struct BakeMapJob
{
    int set = -1;
    BakedMap map = BakedMap::Normal;
    int bakeSize = 0;        // edge of the set's bake texture
    int factor = 1;          // supersampling factor
    int renderSize = 0;      // factor x bakeSize
    uint32_t requested = 0;  // the maps asked for
    uint32_t augmented = 0;  // requested plus the world normal AO, curvature and thickness read
    int32_t idSource = 0;    // the set's ID-map source: 0 vertex colours, 1 high-poly material IDs
};

// What one slice of a map did: whether it wrote its texels, and what it cost in nanoseconds of GPU
// time (measured with a timer query, or by the wall clock after waiting for the GPU).
struct BakeSliceResult
{
    bool drew = false;
    int64_t costNs = 0;
    // GPU time of other steps of the map run in the same call (its dilation's passes): spent from
    // the call's budget, but no part of the slice's cost per unit of work.
    int64_t extraNs = 0;
};

// The GPU steps of a bake run. The bake coordinator keeps the run's bookkeeping (work list, map
// order, factors, counters, completion, how much of a map each frame draws) and calls these; tests
// drive it with a recording fake.
//
// A map is drawn in slices over several calls: beginMap, then drawSlice until the map's work is
// drawn, then finishMap. Until finishMap the set's own map is untouched; dropMap forgets a begun map.
class BakeBackend
{
public:
    virtual ~BakeBackend() = default;

    // Checks before a run starts.
    virtual bool gbufferReady() const = 0;
    virtual bool programsReady() const = 0;
    virtual bool storeSynced() const = 0;

    // The largest square the GPU can render into and sample (at most 16384).
    virtual int renderSizeLimit() = 0;
    // Edge of the set's bake texture in the texture store (0 when the store does not know the set).
    virtual int storeBakeSize(int set) const = 0;

    // Brackets every call that may bake: begin notes the GL state to restore, end restores it.
    // `sidePasses`: the call has room for a pass of the map's side work (its gutters' seeds), which
    // else waits for a call that has, or for finishMap.
    virtual void beginCall(bool sidePasses) = 0;
    virtual void endCall() = 0;

    // Makes the set's G-buffer at renderSize current. A large surface is rasterised off the window
    // thread: Building until it is there (ask again in a later call); Failed when it cannot be made.
    enum class SurfaceState { Current, Building, Failed };
    virtual SurfaceState makeGbufferCurrent(int set, int renderSize) = 0;
    // Starts what a map of these settings needs that is built off the window thread (the ray
    // hierarchies for its curvature smoothing) and tells whether all of it is there; false: the map
    // cannot begin yet, ask again in the next call.
    virtual bool mapInputsReady(const BakeSettings& settings) = 0;
    // Builds the next of the surface planes a map of this job reads beside the G-buffer's own (a
    // normal map's tangents, an ID map's vertex colours, the part groups of a matched bake), each a
    // rasterisation of the whole surface: Ready once every one is there, having built none in this
    // call; Built when one was built in this call, so the caller can stop between two of them when
    // one took its time; Building while a large one is rasterised off the window thread (ask again
    // in a later call). The set's G-buffer at render size is current.
    enum class PlanesState { Ready, Built, Building };
    virtual PlanesState prepareMapPlanes(const BakeMapJob& job, const BakeSettings& settings) = 0;
    // Prepares a map: the per-map inputs (curvature smoothing, name matching) and a scratch target at
    // render size. Returns the map's work, a measure of its cost that grows with its covered texels
    // (0 when the map cannot be drawn). The set's G-buffer at render size is current.
    virtual int64_t beginMap(const BakeMapJob& job, const BakeSettings& settings) = 0;
    // Draws the part [workFirst, workEnd) of the begun map's work into its scratch. The set's
    // G-buffer at render size is current.
    virtual BakeSliceResult drawSlice(int64_t workFirst, int64_t workEnd) = 0;
    // Resolves, dilates and mip-maps the drawn map into the set's map; true only when every step
    // wrote its target. Ends the begun map.
    virtual bool finishMap() = 0;
    // Forgets the begun map, if any; the set's map keeps what it held.
    virtual void dropMap() = 0;
    // Deletes the scratch textures of the set being baked (and forgets a begun map).
    virtual void releaseScratch() = 0;
};

} // namespace tsln::render
