#pragma once

#include "model/StrokeRecord.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "render/MeshRenderer.h"
#include "render/PaintBatching.h"
#include "render/PaintReach.h"
#include "render/PaintSupport.h"
#include "render/SmoothBlurProgress.h"

#include <QtGui/qopengl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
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
// Serves the frame state's replay requests: listed layers (after undo or redo), or every layer that
// is neither a folder nor baked (after a load, a smart material or a format change). Both are spread
// over frames within a time budget and resumed at the next unpainted batch (at a large canvas a
// box-smoothing dab is a batch a piece of it: setDabPieces); a listed layer is taken
// up when asked for (a layer baked then is dropped, one baked later is still redrawn), and readers
// and writers of the store finish it first (finishLayerJobs).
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
    // Tests: a smoothing source made in slices takes this many gather blocks a call whatever the
    // deadline (0: slices fill the time to it).
    void setFixedBlurBlocks(int blocks) { m_fixedBlurBlocks = blocks > 0 ? blocks : 0; }
    // From this canvas side on, the replay draws each box-smoothing dab as batches of one piece
    // (dabPieces, kDabPieceSide texels) that read their cell's box averages, and a budgeted one
    // looks at its deadline between the pieces of a dab. Tests lower both.
    void setDabPieces(int from, int side)
    {
        m_dabPiecesFrom = std::max(1, from);
        m_dabPieceSide = std::max(1, side);
    }

    // One frame of the pending replay: the listed layers first, then a full replay, within one
    // budget. True when it is complete (also when it cannot run at all), false when it continues next
    // frame. Every set whose layer it repainted is added to the frame's stale-cache sets.
    // `allowance`: the frame's shared budget, of which the replay spends the wall time it takes
    // (null: setFrameBudget's).
    bool run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
             FrameAllowance* allowance = nullptr);

    // Moves the listed layers (replayLayers) to the jobs: a baked layer is dropped, a layer whose
    // job is open already starts over. CPU only.
    static void takeUpLayerRequests(FrameState& state, const Project* project);
    // Drops the open job of a layer that is asked for again before the request is taken up, so that
    // nothing finishes its replay of records the asking edit has changed.
    static void supersedeLayerJob(FrameState& state, int set, uint32_t layerId);
    // Runs the jobs taken up to their end, without a budget (requests not taken up wait). True when
    // the whole pending replay is then complete.
    bool finishLayerJobs(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project);
    // A replay of every layer is asked for or under way.
    static bool fullReplayPending(const FrameState& state);
    // Listed layers wait or are under way.
    static bool layerReplaysOpen(const FrameState& state);
    // How far the replay under way is (the full one first), of its whole (0 of 0: none taken up).
    static std::pair<int64_t, int64_t> progress(const FrameState& state);

    // The replay is over: its scratch textures (a canvas-sized snapshot and accumulation per set, and
    // the smoothing source) go until a replay needs them again.
    void releaseScratch();

    // Replays one layer, from batch `resumeIndex` on. -1 when the layer is complete or cannot be
    // replayed, else the number of batches handled so far (the next resume index). The deadline is
    // looked at after every slice of whole batches (a batch: a live draw's dabs; a slice: as many
    // dabs as the time left buys at the last slice's cost), also inside a stroke: the next call of the
    // layer at that batch goes on with the stroke's deposit; if any other call on the set came
    // between, the layer starts over (the stroke cannot be begun again halfway). With a deadline, a
    // smoothing stroke whose inputs the G-buffer builder's worker still builds is not begun: the
    // call returns at its batch, to resume there; without one the inputs are built at once. Only the first
    // `recordLimit` records are painted; a fresh start clears (rather than drops) what later ones
    // paint, as a stroke under way may hold its textures.
    int rasterizeLayer(int set, uint32_t layerId, const MeshRenderer::FrameInputs& frame, const Project* project,
                       int resumeIndex, Clock::time_point deadline, size_t recordLimit = SIZE_MAX);

private:
    struct Batch;
    struct LayerPass;

    // The masked deposit prepared for one stroke on one target: the set's replay snapshot and
    // accumulation, taken a tile at a time before the batches that reach them (whole for a
    // smoothing or smudging stroke, which reads them away from the texels it writes), and its
    // smoothing source made from them.
    struct StrokeDeposit
    {
        bool prepared = false;
        GLuint target = 0;
        uint32_t stroke = 0;
        bool smoothReady = false;
        FrameState::PerTarget taken;
    };
    // Where a budgeted call stopped inside a stroke, and the deposit the stroke goes on with.
    struct OpenStroke
    {
        uint32_t layerId = 0;
        int batch = 0;
        uint32_t strokeId = 0;
        StrokeDeposit deposit;
    };

    bool ready(const Project* project) const;
    // Jobs until the deadline (looked at between batches); true when none remains.
    bool runLayerJobs(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
                      Clock::time_point deadline);
    // The repainted sets' caches are stale and their composites dirty.
    void publish(FrameState& state);
    // Clears what the layer's usable records (indices into its strokes) paint, and drops the
    // textures of channels and paint entries that none of them reaches.
    void clearForRebuild(int set, const TextureSet& textureSet, const Layer& layer, const std::vector<size_t>& usable);
    GLuint targetFor(int set, uint32_t layerId, const StrokeRecord& f);
    // False, with nothing painted, when the batch begins a smoothing stroke whose inputs are being
    // built on the worker or whose source is still being made (only when `mayWait`).
    bool paintBatch(LayerPass& pass, const Batch& batch, bool mayWait);
    // The batches of a budgeted pass: runs of records that share a draw, and a box-smoothing run at
    // a large canvas as one batch per piece of each of its dabs.
    std::vector<Batch> passBatches(const LayerPass& pass);
    // Whether the record's dabs take the box smooth (a smoothing record whose target's format has no
    // pre-blurred source).
    bool boxSmoothing(int set, const StrokeRecord& f) const;
    // The view a record's dabs are measured and drawn with: camera, stamp, UV distance, viewport.
    static void recordedView(const LayerPass& pass, const StrokeRecord& f, PaintRenderer::PaintInputs& in);
    // The smoothing source of the stroke that `batch` begins on `target`, from the pre-stroke
    // `source` into `blurred`; false when it is made in slices (`mayStop`, a large canvas) and not done.
    bool makeSmoothSource(const LayerPass& pass, const Batch& batch, GLuint target,
                          const GBufferBuilder::SmoothAux& aux, const GBufferBuilder::View& view,
                          GLuint source, GLuint blurred, GLuint scratch, int radius, bool scalar,
                          bool mayStop);
    void noteRepainted(int set) { m_repaintedSets.insert(set); }

    // The smoothing source a budgeted call left unfinished: the stroke's first batch on a target of
    // a layer, which the next call of the same job begins again.
    struct SmoothSourceKey
    {
        int set = 0;
        uint32_t layerId = 0;
        uint32_t strokeId = 0;
        GLuint target = 0;
        size_t position = 0; // of the batch in the replay's order
        bool operator==(const SmoothSourceKey&) const = default;
    };
    struct SmoothSourceWork
    {
        SmoothSourceKey key;
        SmoothBlurProgress progress;
    };

    PaintServices m_services;
    std::chrono::nanoseconds m_budget = kFrameBudget;
    std::set<int> m_repaintedSets;
    std::optional<SmoothSourceWork> m_smoothSource;
    std::map<int, OpenStroke> m_openStrokes; // by set: the replay scratch is the set's
    uint64_t m_smoothSourceTakeUps = 0; // FrameState::replayTakeUps when it was begun
    int m_fixedBlurBlocks = 0;
    // Dabs a budgeted call paints between two looks at its deadline (the first slice: one batch).
    SliceSizer m_dabSlices{1, 1, 4};
    // Texels of reach a slice of pieces draws (a piece's cost goes by them, not by its dab).
    SliceSizer m_pieceSlices{1, 1, 4};
    // A masked stroke takes its snapshot in tiles of this side, as its batches reach them: a
    // stroke of a few dabs costs their tiles rather than a copy of the whole canvas.
    static constexpr int kSnapshotTile = 64;
    int32_t m_stoppedAtRecord = 0; // the records before the batch the last stopped call resumes at
    int m_dabPiecesFrom = kDabPiecesFrom;
    int m_dabPieceSide = kDabPieceSide;
    // The pieces of the box-smoothing dabs of the layer a pass went over last, by record index, with
    // the dab they were found for.
    struct PieceCache
    {
        int set = -1;
        uint32_t layerId = 0;
        int resolution = 0;
        uint64_t meshGeneration = 0;
        struct Pieces
        {
            bool found = false;
            uint32_t strokeId = 0;
            DabInstance dab{};
            std::array<float, 16> viewProj{}; // recorded: screen stamps reach by it
            std::vector<TexelRect> rects;
            std::vector<int64_t> weights;
            std::optional<std::vector<TexelRect>> reach;
        };
        std::map<size_t, Pieces> byRecord;
    };
    PieceCache m_pieces;
    // New blocks of box averages the next batch may make (-1: all it needs); with m_blocksOnly it
    // makes them and draws nothing. Whether the last batch still lacks some, and how many it made.
    int32_t m_boxBlocksAtMost = -1;
    bool m_blocksOnly = false;
    bool m_batchLacksBlocks = false;
    int32_t m_blocksMade = 0;
    SliceSizer m_blockSlices{1, 1, 4};
    std::vector<TexelRect> m_reachRects;     // of the batch painted last
    std::vector<tiles::TileKey> m_reachTiles; // its tiles
};

} // namespace tsln::render
