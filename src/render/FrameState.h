#pragma once

#include "model/PaintOperation.h"
#include "render/DirtyTileSet.h"
#include "render/RecordCamera.h"
#include "render/SmoothBlurProgress.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tsln::render {

// The renderer's pending work between frames. The renderer owns it; the 3D viewport writes some
// fields directly and the paint, replay, composite, mask-evaluation and bake coordinators receive
// it by reference. Plain data: every rule about when a field changes lives with its writer.
struct FrameState
{
    // Per masked target of a running stroke: the copy of the texture as the stroke found it, the R8
    // coverage accumulated by the stroke, both made a tile at a time as the stroke reaches them (the
    // tiles taken so far, or all of them), the pre-blurred smoothing source (0 until begun, or when
    // it could not be made), while it is made over several frames the scratch that holds its seed,
    // and how far it got.
    struct PerTarget
    {
        uint32_t snapshotTex = 0;
        uint32_t accumTex = 0;
        int32_t side = 0;
        std::unordered_set<tiles::TileKey, tiles::TileKeyHash> takenTiles;
        bool takenWhole = false;
        // Names the snapshot's content: new each time tiles are taken into it (0: nothing taken).
        uint64_t takenGeneration = 0;
        uint32_t preBlurTex = 0;
        uint32_t preBlurScratchTex = 0;
        SmoothBlurProgress preBlur;

        // Making the source is over: it is done, or it could not be made (no source texture).
        bool smoothingAttempted() const { return preBlur.step == SmoothBlurProgress::Step::Done; }
    };

    // What one stroke's dabs paint with, from its start to its end, whatever changes meanwhile.
    struct StrokeSettings
    {
        bool intoSelection = false;  // every dab goes to the set's selection texture
        bool ignoreBrushTip = false; // procedural circular dab whatever the tip (Fill strokes)
        bool throughStencil = false;
        std::string brushTip;                 // the brush's tip when the stroke began
        std::vector<uint32_t> maskedTextures; // painted through the masked deposit
        int32_t maskingResolution = 0;        // their side; 0 = none masked
        std::vector<uint8_t> islandMask;      // islandMaskSize^2 bytes; empty = no island clip
        int32_t islandMaskSize = 0;
        bool keepsMasks = false; // a content stroke: no mask input changes while its dabs land
    };

    // A stroke's start or end, queued where it falls among the queued dabs: the dabs before `at`
    // were handed over before it. The paint coordinator applies it when its frame reaches it, so a
    // stroke begun before the frame that paints the last one's dabs changes nothing of theirs.
    struct StrokeEvent
    {
        size_t at = 0;
        bool start = false;
        StrokeSettings settings; // of a start
        bool keepsMasks = false; // of an end: the stroke could not change any mask input
        int maskSet = -1;        // of an end that can change mask inputs: the set whose mask change counter it moves
        uint64_t ticket = 0;     // of an end: its number among the ends queued, from 1
    };

    // Dabs handed over at once, from `begin` in paintOps to the next group's begin: they are painted
    // with the camera their records keep (the one of the frame that handed them over), not the one
    // of the frame that paints them, which differs when they wait for a later frame.
    struct PaintOpGroup
    {
        size_t begin = 0;
        std::optional<RecordCamera> camera; // none: the painting frame's camera
    };

    // Rebuilds and document reconciliation.
    bool gbufferRebuildPending = false; // G-buffer, paint hierarchy and bake low-poly mesh
    bool highPolyBvhPending = false;    // hand the high-poly mesh to the bake renderer
    bool layersDirty = false;           // reconcile the texture store with the project

    // Composite requests.
    bool compositeDirty = false;
    std::set<int> dirtySets;        // sets whose composite must be redone; empty = every set
    // Sets of dirtySets whose composite is limited to these channels (bit c = channel c). Only a
    // mark that names channels adds a limit; every writer that asks for a set's composite without
    // naming channels erases that set's limit (every limit when it names every set).
    std::map<int, uint32_t> compositeChannels;
    bool skipMaskEvaluation = false;
    // Sets whose layers' masks read a mesh map rewritten (or made present) since the last episode:
    // those masks are evaluated in the next one whether or not it evaluates the others.
    std::map<int, std::set<uint32_t>> mapReaderMasks;
    std::set<int> staleCacheSets;   // sets whose composite caches must be rebuilt
    bool allCachesStale = false;    // as staleCacheSets, for every set
    bool lightDirtyMarks = false;   // cached pre-lit and effect results may be reused

    // Stroke replay.
    bool replayRequested = false;
    // (set, layer id) asked for one by one and not yet taken up; empty with replayLayerJobs = full replay
    std::set<std::pair<int32_t, uint32_t>> replayLayers;
    // Layers taken up (their baked flag looked at when asked for), redrawn in this order over frames
    // from the records they held then (records added later, by a stroke, are painted live); the first
    // is under way from batch replayLayerStrokeCursor on (0: not begun).
    struct ReplayLayerJob
    {
        int32_t set = 0;
        uint32_t layerId = 0;
        size_t records = 0;
    };
    std::vector<ReplayLayerJob> replayLayerJobs;
    int64_t replayLayerWorkDone = 0; // of the jobs finished since there were none (their progress)
    // Counts the takings up of requests: work a replay left half made for a job taken up before
    // the last one may belong to records that have changed since.
    uint64_t replayTakeUps = 0;
    int32_t replayLayerStrokeCursor = 0;
    // The records painted before that batch, read only while the cursor is above 0 (its progress:
    // a dab drawn in pieces is a batch a piece).
    int32_t replayLayerRecordsDone = 0;
    bool fullReplayActive = false;
    std::vector<ReplayLayerJob> replayWorkList; // the layers of the running full replay
    uint64_t replayCursor = 0;       // index in replayWorkList of the layer being replayed
    int32_t replayStrokeCursor = 0;  // batch at which that layer's replay resumes
    int32_t replayRecordsDone = 0;   // the records before it, read only while it is above 0

    // The running stroke.
    bool strokeKeepsMasksLive = false; // the stroke handed over last cannot change any mask input
    StrokeSettings stroke;             // of the stroke whose dabs the paint coordinator paints now
    std::vector<StrokeEvent> strokeEvents; // starts and ends not applied yet, in order
    uint64_t strokeEndsQueued = 0;         // the ticket of the last end queued
    std::unordered_map<int, uint64_t> changeCounters; // content generation per texture set
    // Per set, the texture of each mesh map as masks read it at the last episode that evaluated
    // them (0 where the map is not baked): a change advances the set's counter.
    std::unordered_map<int, std::vector<uint32_t>> bakesReadByMasks;
    bool filterParamDragActive = false;
    tiles::DirtyTileSet dirtyTiles;    // 256-texel tiles touched by the running stroke
    // The set whose ended stroke waits for the composite of its tiles (still in dirtyTiles) and their
    // dilation; -1 when none does.
    int endedStrokeSet = -1;
    std::vector<PaintOperation> paintOps; // dabs queued since the last frame
    // Where each group of paintOps handed over at once begins, ascending; no draw spans two groups
    // (the recorder marks the same draws on the records). Emptied with paintOps.
    std::vector<PaintOpGroup> paintOpGroups;
    // The queued dabs wait for their stroke's smoothing inputs, built on a worker: a later frame
    // paints them.
    bool paintOpsWaiting = false;
    // The queued dabs were handed over before a replay was asked for (an undo right after their
    // stroke's release): they are painted before it, which redraws the layer without them if their
    // stroke was undone.
    bool paintOpsBeforeReplay = false;

    // Bakes. Map bits: bit b is BakedMap b.
    std::map<int, uint32_t> bakeQueue;
    std::map<int, uint32_t> completedBakes;
    bool bakeEnded = false;
    bool bakeRunning = false;
    std::vector<std::pair<int, uint32_t>> bakeJobs; // (set, map bits)
    uint64_t bakeJobIndex = 0;
    uint64_t bakeMapCursor = 0;
    int32_t bakeMapsTotal = 0;
    int32_t bakeMapsDone = 0;
    int32_t bakeSetOrdinal = 0; // 1-based
    int32_t bakeSetCount = 0;
    int32_t bakeCurrentMap = -1; // -1 = none
    // The current map waits for what is built for it off this thread (the ray hierarchies).
    bool bakePreparing = false;
    // The current map's work (a measure that grows with its covered texels): drawn so far, and all.
    int64_t bakeMapWorkDone = 0;
    int64_t bakeMapWorkTotal = 0;
    bool bakeCancelRequested = false;

    // GPU state of the running stroke: its masked deposit and its island (fill) mask. That of an
    // ended stroke is released at the next frame or when the next stroke starts.
    bool strokeReleasePending = false;
    bool maskingActive = false;
    std::unordered_map<uint32_t, PerTarget> maskingRecords; // keyed by the painted texture
    bool fillMaskValid = false;
    uint32_t fillMaskTex = 0; // R8

    // What the frames did so far, counted by the renderer: a frame with nothing to do adds a frame
    // and nothing else.
    struct WorkCounts
    {
        uint64_t frames = 0;
        uint64_t replaySteps = 0;
        uint64_t compositeEpisodes = 0; // mask evaluation, composite and dilation
        uint64_t compositeSlices = 0;   // frames that went on with a full composite begun before
        uint64_t bakeSteps = 0;
        uint64_t bakeSlices = 0;
    };
    WorkCounts work;
};

} // namespace tsln::render
