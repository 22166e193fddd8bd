#pragma once

#include "model/PaintOperation.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"
#include "render/PaintSupport.h"
#include "render/StrokeReachQuery.h"
#include "render/StrokeSnapshot.h"

#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tsln {
class Project;
struct Mesh;
}

namespace tsln::render {

class MeshPaintBvh;
struct FrameState;

// The live half of GPU painting. Once per frame it paints every dab queued since the last frame into
// its target (a layer's channel, its mask base, a mask entry's paint texture or the set's
// selection), in batches of consecutive dabs that share one draw, marks the 256-texel tiles they
// touch so that the stroke composite stays incremental, and keeps each stroke's GPU state: the
// pre-stroke snapshot and accumulation texture of every masked target (taken a tile at a time as
// the stroke's draws reach it, StrokeSnapshot.h), the pre-blurred smoothing source and the island
// mask; the snapshots and coverages are kept for the next stroke (StrokeTexturePool). Stroke starts
// and ends queued with the dabs are applied where they fall among them: each stroke's dabs paint
// with its own settings, as its records replay. The end
// of a stroke becomes a composite request, and its GPU state is released (or kept) at the start of
// the next frame (or of the next stroke).
//
// A stroke's first smoothing batch on a target needs the set's smoothing inputs (seam partners,
// surface grid, local widths) and then the target's pre-blurred source, made over the whole
// texture. In a frame that may wait, a large canvas has the inputs built on the G-buffer builder's
// worker, and the source made in slices of the frame's budget (smoothSourceInSlices): that batch
// and every dab, start and end queued after it stay queued, with the camera they were handed over
// with, and a later frame paints them once both are there. Otherwise both are made at once.
//
// Brush-path dabs are drawn one after another, each over what the dab before it left, so such a
// batch may stop after any dab with the same pixels: in a frame that may wait it is drawn in slices
// sized to the frame's allowance, and what is left stays queued for the next frame; a box-smoothing
// dab at a large canvas may stop between pieces of itself (drawInPieces). An airbrush
// batch gathers its coverages and is laid over its target once, so it is drawn whole. A stroke's
// start spends the allowance too (it makes the stroke's snapshots): when it spent all of it, the
// stroke's dabs wait for the next frame.
//
// GUI thread only, inside the frame, with the renderer's GL context current.
class PaintCoordinator
{
public:
    static constexpr int kTileSize = 256;

    // `tileSize`: the side of the tiles the dabs mark and the stroke's snapshots are taken by (the
    // hierarchy's tile lists serve only lists built at that size).
    PaintCoordinator(const PaintServices& services, MeshPaintBvh* bvh, int tileSize = kTileSize);

    void setMesh(std::shared_ptr<const Mesh> mesh) { m_services.mesh = std::move(mesh); }

    // One frame: the release of a stroke ended before, then the queued dabs with the stroke starts
    // and ends among them, in order. `mayWait`: a batch whose smoothing inputs are being built on
    // the worker, or whose source is still being made from `allowance` (the frame's shared budget;
    // null: made at once), stops the frame there (FrameState::paintOpsWaiting tells); without it
    // both are made at once and every queued dab is painted. Without `makeSource` a source made in
    // slices takes none here: its batch waits for a call that makes it (a view's frame leaves it to
    // the steps of the work).
    void run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
             bool mayWait = false, FrameAllowance* allowance = nullptr, bool makeSource = true);

    // Tests: a source made in slices takes this many gather blocks a frame whatever the budget
    // (0: slices fill the budget).
    void setFixedBlurBlocks(int blocks) { m_fixedBlurBlocks = blocks > 0 ? blocks : 0; }
    // From this canvas side on, the textures a stroke's start makes anew (its snapshots and
    // coverages, the camera prepass's maps) are made by the steps of the work, one at least a call
    // and more while its allowance lasts, before the start is applied: a view's frame makes none,
    // its dabs waiting. Each is an allocation of a frame's time or more at 4096. Tests lower it.
    static constexpr int kPreparedStartFrom = 2048;
    void setPreparedStartFrom(int side) { m_preparedStartFrom = std::max(1, side); }
    // From this canvas side on (kDabPiecesFrom), a box-smoothing dab is drawn in pieces of
    // kDabPieceSide texels that read their cell's box averages: in a call that may wait, while its
    // allowance lasts, going on from the next piece in the next call. Tests lower both.
    void setDabPieces(int from, int side)
    {
        m_dabPiecesFrom = std::max(1, from);
        m_dabPieceSide = std::max(1, side);
    }
    // Whether a dab is drawn in part, its other pieces left for a later call.
    bool dabLeftOpen() const { return m_openDab.has_value(); }

    // Deletes every per-stroke texture held by the frame state or kept for the next stroke (at
    // shutdown); pending flags and lists are left alone.
    void cleanupGpuResources(FrameState& state);
    // The kept textures fit the last project's canvases: they are deleted at the next
    // deleteDroppedTextures, which runs with the context current.
    void dropKeptTextures() { m_keptDropDue = true; }
    void deleteDroppedTextures();
    std::size_t keptTextureCount() const { return m_strokeTextures.keptCount(); }

    // Whether the live batches of the running (or last) stroke reached a texel.
    StrokeReachQuery& reachQuery() { return m_reachQuery; }
    // Once the stroke end of `ticket` (render::endStroke) was applied: whether its stroke's dabs
    // were painted and none reached a texel; nothing while the end waits. The answers of the last
    // few ends are kept.
    std::optional<bool> strokeReachedNothing(uint64_t ticket) const;

    void markPaintDirtyTilesForDab(const PaintOperation& op, FrameState& state, const Project* project);
    static void markPaintDirtyTilesLegacy(float u, float v, float radiusUV, int resolution, int tileSize,
                                          FrameState& state);

private:
    struct SmoothSource
    {
        bool waits = false; // the smoothing inputs or the source are not ready; nothing was painted
        bool blurred = false;
        GLuint blurredTex = 0;
        bool coverageAsIsland = false;
        GLuint coverageTex = 0;
    };

    // The camera a draw paints with, as the paint program takes it.
    struct DrawCamera
    {
        std::array<float, 16> viewProj{}; // column-major
        std::array<float, 3> position{};
        int32_t viewportPxW = 1;
        int32_t viewportPxH = 1;
    };

    // A dab drawn in part: its stroke, target and instance, and its pieces from `next` on to draw.
    struct OpenDab
    {
        uint32_t strokeId = 0;
        GLuint target = 0;
        DabInstance dab{};
        std::vector<TexelRect> pieces;
        std::vector<int64_t> weights; // the texels the dab can reach in each piece
        std::optional<std::vector<TexelRect>> reach; // what the dab can write (none: unbounded)
        size_t next = 0;
    };

    // The camera its group was handed over with; the frame's for a group without one (or no group).
    static DrawCamera cameraOf(const FrameState::PaintOpGroup* group, const MeshRenderer::FrameInputs& frame);
    void depthPrepass(const MeshRenderer::FrameInputs& frame, const std::array<float, 16>& viewProj, int resolution);
    // The first dab of [begin, end) left unpainted: `begin`, with nothing painted or marked, when the
    // batch waits for its smoothing inputs or source; before `end` when the frame's allowance ran
    // out.
    size_t paintBatch(const MeshRenderer::FrameInputs& frame, const DrawCamera& camera, FrameState& state,
                    const Project* project, int set, int resolution, size_t begin, size_t end, bool mayWait,
                    FrameAllowance* allowance);
    // Draws the one dab of `in` piece by piece, from where the last call left it when it is the dab
    // left open, while `allowance` lasts (null: to its end), `drawn` after each draw; true once the
    // dab is whole.
    bool drawInPieces(PaintRenderer::PaintInputs& in, uint32_t strokeId, FrameAllowance* allowance,
                      const std::function<void()>& drawn);
    // Makes the blocks of box averages `piece` of the dab lacks, in slices sized by what a block
    // cost, while `allowance` lasts; true once none is lacking. Leaves in.within at `piece`.
    bool boxAveragesMade(PaintRenderer::PaintInputs& in, const TexelRect& piece, FrameAllowance& allowance);
    GLuint targetFor(const PaintOperation& op, const FrameState& state, int set) const;
    // The channels a dab into `op`'s target changes: its own, or every channel for a mask or the
    // selection.
    static std::uint32_t dabChannels(const PaintOperation& op, const FrameState& state);
    // What a draw into the store tells the frame: its composite is dirty, and masks and lighting read
    // the change.
    static void notePainted(FrameState& state);
    // Marks what the last draw changed: every tile of m_sliceTiles as touched, and of each tile the
    // texels the draw could write, or the whole tile where the paint renderer could not bound them.
    void markDrawnTiles(FrameState& state, std::uint32_t channels, int resolution);
    // The tiles a dab may change, appended to `out` (repeats possible).
    void tilesOfDab(const PaintOperation& op, const Project* project, std::vector<tiles::TileKey>& out);
    static void legacyTiles(float u, float v, float radiusUV, int resolution, int tileSize,
                            std::vector<tiles::TileKey>& out);
    // Releases the running stroke's GPU state, then makes the new stroke's: a snapshot and a
    // coverage texture per masked target (filled as the draws reach their tiles) and its island mask.
    void applyStrokeStart(FrameState& state, FrameState::StrokeSettings settings);
    // Whether the start of `settings` may be applied now: at a large canvas, in a call that may wait,
    // the textures it and its first batch (at `resolution`, 0: none) would make anew are made
    // first, here only where the call makes long work; false while some are left.
    bool strokeStartPrepared(FrameState& state, const FrameState::StrokeSettings& settings, int resolution,
                             bool mayWait, FrameAllowance* allowance);
    void applyStrokeEnd(FrameState& state, const FrameState::StrokeEvent& end, const Project* project);
    void releaseStroke(FrameState& state);
    SmoothSource smoothingSource(FrameState& state, GLuint target, int set, int resolution, int radius,
                                 bool mayWait, FrameAllowance* allowance);
    // Keeps the queued dabs from `first` on, with their groups and the starts and ends from
    // `events[next]` on, for a later frame.
    static void keepQueuedFrom(FrameState& state, size_t first, std::vector<FrameState::StrokeEvent>& events,
                               size_t next);

    PaintServices m_services;
    MeshPaintBvh* m_bvh = nullptr;
    int m_tileSize = kTileSize;
    std::vector<int32_t> m_leaves; // scratch of one dab's hierarchy query
    std::vector<tiles::TileKey> m_dabTiles;   // scratch: the tiles of one dab
    std::vector<tiles::TileKey> m_sliceTiles; // scratch: the tiles of one draw's dabs
    std::vector<TexelRect> m_drawnRects;      // scratch: the texels one draw could write
    StrokeReachQuery m_reachQuery;
    uint64_t m_lastEndApplied = 0;
    std::vector<std::pair<uint64_t, bool>> m_endVerdicts; // ticket, reached nothing; the last few
    StrokeTexturePool m_strokeTextures;
    bool m_keptDropDue = false;
    int m_fixedBlurBlocks = 0;
    int m_preparedStartFrom = kPreparedStartFrom;
    int m_dabPiecesFrom = kDabPiecesFrom;
    int m_dabPieceSide = kDabPieceSide;
    std::optional<OpenDab> m_openDab;
    // Texels of reach a slice of an open dab's pieces draws, by the cost a texel of the last.
    SliceSizer m_pieceSlices{1, 1, 4};
    SliceSizer m_blockSlices{1, 1, 4};
    bool m_makeSource = true; // the current run may make a sliced smoothing source
    // Dabs per slice of a brush-path batch drawn from a frame's allowance; one before any dab's cost
    // is known, since one dab of a large brush on a large canvas may fill a frame.
    SliceSizer m_dabSlices{1, 1, 4};
};

} // namespace tsln::render
