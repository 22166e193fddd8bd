#pragma once

#include "model/StrokeRecord.h"
#include "render/FrameBudget.h"
#include "render/MeshRenderer.h"
#include "render/PaintSupport.h"

#include <QtGui/qopengl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace tsln {
class Project;
struct Layer;
struct Mesh;
struct TextureSet;
}

namespace tsln::render {

struct FrameState;

// Rebuilds layers from their stroke records on the GPU, through the same paint renderer and
// program as live painting, so that a replayed dab lands exactly where and how the live one did.
// Serves the frame state's replay requests: the listed layers at once (after undo or redo), or
// every layer that is neither a folder nor baked, spread over frames within a time budget and
// resumed at the next unpainted stroke (after a load, a smart material or a format change).
//
// Records are checked before any texture is made for them: a record naming a target its layer does
// not have, or carrying non-finite values, is not painted; a clip mask of unusable size is ignored.
//
// GUI thread only, inside the frame, with the renderer's GL context current.
class RecipeReplayCoordinator
{
public:
    using Clock = std::chrono::steady_clock;
    // Work allowed per frame when the frame lends no budget of its own.
    static constexpr std::chrono::nanoseconds kFrameBudget{40'000'000};

    explicit RecipeReplayCoordinator(const PaintServices& services);

    void setMesh(std::shared_ptr<const Mesh> mesh) { m_services.mesh = std::move(mesh); }
    // Work allowed per frame for a full replay without a frame's allowance; tests shorten it to force
    // resumption.
    void setFrameBudget(std::chrono::nanoseconds budget) { m_budget = budget; }

    // One frame of the pending replay. True when it is complete (also when it cannot run at all),
    // false when a full replay continues next frame. Every set whose layer it repainted is added to
    // the frame's stale-cache sets. `allowance`: the frame's shared budget, of which a full replay
    // spends the wall time it takes (null: setFrameBudget's).
    bool run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
             FrameAllowance* allowance = nullptr);

    // Replays one layer, from batch `resumeIndex` on. -1 when the layer is complete or cannot be
    // replayed, else the number of batches handled so far (the next resume index). A stroke is
    // never split: the deadline is looked at only where a new stroke begins.
    int rasterizeLayer(int set, uint32_t layerId, const MeshRenderer::FrameInputs& frame, const Project* project,
                       int resumeIndex, Clock::time_point deadline);

private:
    struct Batch;
    struct LayerPass;

    bool ready(const Project* project) const;
    // Clears what the layer's usable records (indices into its strokes) paint, and drops the
    // textures of channels and paint entries that none of them reaches.
    void clearForRebuild(int set, const TextureSet& textureSet, const Layer& layer, const std::vector<size_t>& usable);
    GLuint targetFor(int set, uint32_t layerId, const StrokeRecord& f);
    void paintBatch(LayerPass& pass, const Batch& batch);
    void noteRepainted(int set) { m_repaintedSets.insert(set); }

    PaintServices m_services;
    std::chrono::nanoseconds m_budget = kFrameBudget;
    std::set<int> m_repaintedSets;
};

} // namespace tsln::render
