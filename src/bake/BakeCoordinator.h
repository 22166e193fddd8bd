#pragma once

#include "bake/BakeBackend.h"
#include "render/BakeSettings.h"
#include "render/FrameBudget.h"

#include <QtGui/qopengl.h>

#include <cstdint>
#include <functional>
#include <memory>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
}

namespace tsln::render {

class BakeRenderer;
class DilationRenderer;
class GBufferBuilder;
class LayerTextures;
struct FrameState;

// Drives mesh-map baking from inside the renderer's frame. The frame state's bake queue (texture set
// -> map mask) becomes a run over a fixed work list of maps, in ascending set and map order, with
// the world normal first whenever AO, curvature or thickness is asked for. Each call works on one
// map: it draws slices of it until the frame's GPU budget is spent, sizing each slice from what the
// last one cost, and finishes the map in the call that draws its last slice, or in the next call
// when that slice spent the budget. Setting a map up goes in steps too (its surface at render size,
// each plane of the surface it reads, its targets): one that spends the call's budget leaves the
// next, and the first slice, to the next call, so that a large surface's rasterisations do not add
// up in one call. A map being drawn leaves the set's own map untouched, so a cancel between two
// calls keeps the old map. Progress counters (maps, and the work of the current map), completed
// maps and the ended-with-nothing flag go back into the frame state for the viewport. A map counts as completed only when it was
// requested and every GPU step wrote it.
//
// GUI thread only, inside the renderer's frame with its GL context current.
class BakeCoordinator
{
public:
    // Builds the set's UV G-buffer at a size and makes it the builder's current entry; false while
    // it is rasterised off the window thread (it is asked for again in a later call).
    using GbufferHook = std::function<bool(int set, int size)>;

    static constexpr uint32_t kMapBits = 0x7F;          // the seven BakedMap bits
    static constexpr uint32_t kNeedsWorldNormal = 0x2C; // AO, Curvature, Thickness
    // The least GPU time a call spends on slices, and the most (see FrameBudget).
    static constexpr int64_t kFrameBudgetNs = FrameBudget::kFloorNs;
    static constexpr int64_t kMostCallBudgetNs = FrameBudget::kMostNs;
    // Work of the first slice of a map (before its cost is known), the least of any slice, and how
    // much larger than the last one a slice may be.
    static constexpr int64_t kFirstSliceWork = 4096;
    static constexpr int64_t kMinSliceWork = 64;
    static constexpr int64_t kSliceGrowth = 4;
    // The least budget of a call that also runs a pass of a map's side work (a pass over the whole
    // map, which on a software rasteriser at 1024 costs more than the short slice the session gives
    // while the user acts): shorter calls draw slices alone.
    static constexpr int64_t kSidePassLeastBudgetNs = 4 * FrameBudget::kActiveSliceNs;

    // The GPU side over the renderer's stages; dilation and settings may be null (no dilation,
    // built-in defaults).
    BakeCoordinator(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                    LayerTextures* textures, DilationRenderer* dilation, const BakeSettings* settings,
                    GbufferHook hook);
    BakeCoordinator(std::unique_ptr<BakeBackend> backend, const BakeSettings* settings);
    ~BakeCoordinator();
    BakeCoordinator(const BakeCoordinator&) = delete;
    BakeCoordinator& operator=(const BakeCoordinator&) = delete;

    // One frame's step. True when there was nothing to do or the run ended (finished, cancelled or
    // dropped) in this call; false while maps remain. The GL framebuffer binding and viewport found
    // at the call are what it leaves behind: that is the frame's target (a target of 0 in the frame's
    // inputs means the widget's own framebuffer, so the inputs are not passed in). `allowance`: the
    // frame's shared budget, which the slices spend (null: the coordinator's own).
    bool run(FrameState& state, const Project* project, FrameAllowance* allowance = nullptr);
    // Ends a running run at once, as the next call would on seeing the cancel mark: the map being
    // drawn is dropped (the set's map keeps what it held) and the scratch is freed. Between frames,
    // with the GL context current. False when no run was running.
    bool cancelRun(FrameState& state);
    BakeBackend& backend() { return *m_backend; }
    // The set whose map was finished (written into its texture) in the last call, and that map (a
    // BakedMap number); both -1 when none was.
    int landedSet() const { return m_landedSet; }
    int landedMap() const { return m_landedMap; }
    // A map is begun and not yet finished: the frame state's map work is its progress.
    bool mapOpen() const { return m_mapOpen; }

    // GPU time per call (kFrameBudgetNs by default), for tests and tools.
    void setFrameBudget(int64_t ns) { m_budget.setFloor(ns); }
    // Every call draws exactly one slice of this much work (0: slices fill the budget), for tests.
    void setFixedSliceWork(int64_t work) { m_fixedSliceWork = work > 0 ? work : 0; }

    // The steady clock in nanoseconds that measures the rest of a frame; tests pass their own.
    using Clock = FrameBudget::Clock;
    void setClock(Clock clock) { m_budget.setClock(std::move(clock)); }

    // GPU time a call may spend: the floor, or half the rest of the last frame up to kMostCallBudgetNs
    // (restNs < 0: not known, the first call of a map).
    static int64_t callBudget(int64_t floorNs, int64_t restNs) { return FrameBudget::callBudget(floorNs, restNs); }

    // The mask with the world normal added when a map that reads it is asked for.
    static uint32_t augmentedMask(uint32_t requested);
    // The supersampling factor for an anti-aliasing setting: halved while the render size is beyond
    // the limit (bakeSize must not exceed it).
    static int supersampleFactor(int antiAliasing, int bakeSize, int limit);

private:
    // Takes the queue into a new run; false (queue dropped) when baking cannot start.
    bool startRun(FrameState& state, const Project* project);
    enum class Slices { Pending, Drawn, Failed };

    // Works on one step of the current work-list entry: skips the entry, or begins, continues or
    // finishes one map, drawing slices for up to `budgetNs` of GPU time. True when the entry is finished.
    bool processEntry(FrameState& state, const Project& project, const BakeSettings& settings, int64_t budgetNs);
    // The call spent its budget on setting the map up: the rest of the setup, or the first slice,
    // waits for the next call.
    bool setupSpentBudget(int64_t budgetNs) const;
    // Draws slices of the begun map until it is drawn or the budget is spent (at least one), adding
    // their GPU time to m_callSpentNs.
    Slices drawSlices(FrameState& state, int64_t budgetNs);
    // Forgets the map being drawn; the set's map keeps what it held.
    void dropOpenMap();
    // Clears the run; `nothing` sets the ended-with-nothing flag.
    void endRun(FrameState& state, bool nothing);

    std::unique_ptr<BakeBackend> m_backend;
    const BakeSettings* m_settings = nullptr;
    int m_completedInRun = 0; // requested maps completed since the run started
    int m_landedSet = -1;
    int m_landedMap = -1;
    int64_t m_fixedSliceWork = 0;

    // The map being drawn across calls, with the settings it began with.
    bool m_mapOpen = false;
    // The map to begin next stopped a call after its surface was made current.
    bool m_surfaceWaited = false;
    BakeMapJob m_job;
    BakeSettings m_mapSettings;
    SliceSizer m_sizer{kFirstSliceWork, kMinSliceWork, kSliceGrowth};
    FrameBudget m_budget;
    int64_t m_callSpentNs = 0; // GPU time of the slices of the current call
};

} // namespace tsln::render
