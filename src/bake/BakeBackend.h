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

// The GPU steps of a bake run. The bake coordinator keeps the run's bookkeeping (work list, map
// order, factors, counters, completion) and calls these; tests drive it with a recording fake.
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

    // Brackets every call that may bake: begin notes the GL state to restore and prepares the
    // per-call inputs (curvature smoothing, name matching); end restores that state.
    virtual void beginCall(const BakeSettings& settings) = 0;
    virtual void endCall() = 0;

    // Makes the set's G-buffer at renderSize current; false when the current surface is not that one.
    virtual bool makeGbufferCurrent(int set, int renderSize) = 0;
    // Renders, resolves, dilates and mip-maps one map; true only when every step wrote its target.
    virtual bool bakeMap(const BakeMapJob& job, const BakeSettings& settings) = 0;
    // Deletes the scratch textures of the set being baked.
    virtual void releaseScratch() = 0;
};

} // namespace tsln::render
