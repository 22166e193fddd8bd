#pragma once

#include "model/MaskEntry.h"
#include "render/FrameBudget.h"
#include "render/MeshRenderer.h"

#include <QtGui/qopengl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Layer;
struct Mesh;
struct TextureSet;
} // namespace tsln

namespace tsln::render {

class GBufferBuilder;
class ImageLibrary;
class LayerTextures;
class MaskRenderer;
class SmoothGatherRenderer;
struct FrameState;

// Turns the mask stack of every masked layer into that layer's R8 mask texture, once per composite
// episode: the painted base (or black or white) with the visible entries applied in stack order
// through two ping-pong textures. Surface Blur and Sharpen results are cached per entry and reused
// while their key (everything below them, their radius, the set's mask change counter) holds.
// On a large canvas the masks of a set are open work evaluated a layer at a time over frames, within
// the frame budget (FrameBudget): a mask shows its old pixels until its layer's turn. A new request
// for the set starts its layers again; readers that need evaluated masks call finishOpenWork.
// A surface gather that must run anew on such a canvas is itself cut into slices of 8 x 8 blocks
// within the budget: its layer stays first in the open work with the gather's source and partial
// result held in the set's two ping-pong textures, and goes on where it stopped while its key holds.
// On a large canvas its first slice waits, the same way, for the set's smoothing inputs, which the
// G-buffer builder makes on a worker; readers (finishOpenWork) wait for them.
// Holds no texture of its own. GUI thread, inside the renderer's frame, with the context current.
class MaskEvaluationCoordinator
{
public:
    // Largest side of one surface gather submission; the queue is flushed after each.
    static constexpr int kGatherTile = 512;

    MaskEvaluationCoordinator(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* maskRenderer, LayerTextures* textures,
                              GBufferBuilder* gbuffers, SmoothGatherRenderer* gather, ImageLibrary* images);

    // Set by the renderer whenever its mesh changes; null without a mesh.
    void setMesh(std::shared_ptr<const Mesh> mesh) { m_mesh = std::move(mesh); }

    // Masks of canvases with more texels than this are evaluated in slices.
    static constexpr int64_t kSlicedTexels = int64_t(512) * 512;

    // Evaluates the masks of the sets the frame names (all when it names none); on a large canvas
    // they become open work, of which the first layers are evaluated. The frame inputs are not read.
    // `allowance`: the frame's shared budget, which the slices spend (null: the coordinator's own).
    void run(const MeshRenderer::FrameInputs& inputs, FrameState& frame, const Project* project,
             FrameAllowance* allowance = nullptr);
    // As run, for the masks of the named layers of each named set alone (by set, layer ids): a mesh
    // map those masks read changed, and the set's other masks did not.
    void runLayers(FrameState& frame, const Project* project, const std::map<int, std::set<uint32_t>>& layers,
                   FrameAllowance* allowance = nullptr);
    // Whether masks wait for their evaluation, and the sets they are of.
    bool hasOpenWork() const { return !m_open.empty(); }
    std::set<int> openSets() const;
    // How far the open work is, of all that was opened since it was last empty: each mask counts one
    // step and a block of the canvas for every surface gather it may run, so that a gather in slices
    // moves the progress as its blocks are done. It goes back only when masks are asked for again.
    std::pair<int64_t, int64_t> openProgress() const;
    // One frame's layers of the open work, within the frame budget (`allowance` as for run).
    void runOpenWork(FrameState& frame, const Project* project, FrameAllowance* allowance = nullptr);
    // Evaluates every mask of the open work now.
    void finishOpenWork(FrameState& frame, const Project* project);
    // What a stroke on `set` needs before it composites its tiles: the set's open masks evaluated
    // now, up to the first whose surface filter must still be gathered (or wait for its smoothing
    // inputs). That layer, with the gather done so far, and the set's layers after it stay open and
    // keep their pixels; other sets' open masks are left to the slices.
    void finishForStroke(FrameState& frame, const Project* project, int set);
    void dropOpenWork()
    {
        m_open.clear();
        m_progress.reset();
    }
    FrameBudget& frameBudget() { return m_budget; }
    // Every call evaluates exactly this many layers, and every set is sliced (0: layers fill the
    // budget, and only large canvases are sliced), for tests.
    void setFixedSliceWork(int layers) { m_fixedSliceLayers = layers > 0 ? layers : 0; }
    // Every call of sliced work gathers exactly this many blocks of a surface gather (0: within the
    // budget, and a gather runs whole while the layers are fixed by setFixedSliceWork), for tests.
    void setFixedGatherBlocks(int blocks) { m_fixedGatherBlocks = blocks > 0 ? blocks : 0; }
    // Whether a surface gather is part done, waiting for the next slice.
    bool gatherInProgress() const { return m_progress.has_value(); }

    // Cached surface filter results are never reused while set; from TSLN_NO_FILTER_CACHE.
    bool filterCacheDisabled;

private:
    struct SetContext;
    // A surface gather cut short: the filter entry it serves, its key, the ping-pong textures that
    // hold its source (cur) and its partial result (other), and the first block still to gather.
    struct GatherProgress
    {
        int set = 0;
        uint32_t layerId = 0;
        uint32_t entryId = 0;
        size_t index = 0;
        uint64_t key = 0;
        bool keyHolds = false; // the key covers everything below (false: the next request restarts it)
        GLuint cur = 0;
        GLuint other = 0;
        int nextBlock = 0;
        int64_t workDone = 0; // of its mask's work (openProgress): its gathers' blocks done so far
    };
    // A mask still to evaluate, and its work as openProgress counts it.
    struct OpenMask
    {
        int set = 0;
        uint32_t layerId = 0;
        int64_t work = 1;
    };
    // The key of the surface filter at `index`, and whether it covers everything below it.
    std::pair<uint64_t, bool> surfaceKey(const SetContext& ctx, size_t index, float radiusPx) const;
    // Whether the layer's evaluation can go on at its gather in progress, with the textures held.
    bool resumes(const SetContext& ctx, const Layer& layer) const;
    // Gathers blocks of the canvas from `next` until the context's deadline (all without one);
    // true when the last block is done.
    bool gatherSlices(SetContext& ctx, const std::function<void(int, int, int, int)>& dispatch, int& next);

    // Whether masks can be evaluated now; forgets open work of another project.
    bool canRun(const FrameState& frame, const Project* project);
    // The set's masks (those of `only` when given) evaluated at once on a small canvas, or made open
    // work on a large one (true then).
    bool evaluateOrOpen(int set, const std::set<uint32_t>* only, FrameState& frame, const Project* project);
    void evaluateSet(int set, const TextureSet& textureSet, FrameState& frame, const Project* project,
                     const std::set<uint32_t>* only);
    // The set's G-buffer handed to the mask renderer; false when no layer of it can run.
    bool prepareSet(SetContext& ctx, int set, const TextureSet& textureSet, FrameState& frame, const Project* project);
    // The set's two ping-pong textures; false when they cannot be made.
    bool preparePingTextures(int set);
    static std::vector<const Layer*> maskedLayers(const TextureSet& textureSet);
    bool sliced(const TextureSet& textureSet) const;
    // False, with the open work dropped, when it cannot go on (its project is gone); false also
    // when there is none.
    bool openWorkUsable(const Project* project);
    // The context of an open layer; false when the layer, its set or its textures are gone.
    bool prepareOpenLayer(SetContext& ctx, int set, uint32_t layerId, FrameState& frame, const Project& project,
                          const Layer*& layer);
    // One frame's layers of the open work, or `all` of it.
    void workOnOpen(FrameState& frame, const Project* project, bool all, FrameAllowance* allowance);
    // Evaluates open layers until `budgetNs` of GPU time is spent (< 0: all of them), at least one;
    // the GPU time spent.
    int64_t runSlices(FrameState& frame, const Project& project, int64_t budgetNs);
    // False when the layer stopped in a surface gather that goes on in a later call (only with a
    // deadline).
    bool evaluateLayer(SetContext& ctx, const Layer& layer);
    // Each returns false when the entry cannot run and must pass through.
    bool applyGenerator(SetContext& ctx, const Layer& layer, const MaskEntry& entry, GLuint cur, GLuint other);
    bool applyFilter(SetContext& ctx, const Layer& layer, size_t index, GLuint cur, GLuint other);
    bool applySurfaceFilter(SetContext& ctx, const Layer& layer, size_t index, float radiusPx, GLuint cur,
                            GLuint other);
    bool applyUvFilter(SetContext& ctx, const MaskEntry& entry, GLuint cur, GLuint other);
    GLuint resolveSampleTexture(const SetContext& ctx, const TextureRef& ref) const;
    GLuint bakeIfPresent(const SetContext& ctx, BakedMap map) const;
    void copy(GLuint source, GLuint target, int size);

    QOpenGLFunctions_4_5_Core* m_gl;
    MaskRenderer* m_maskRenderer;
    LayerTextures* m_textures;
    GBufferBuilder* m_gbuffers;
    SmoothGatherRenderer* m_gather;
    ImageLibrary* m_images;
    std::shared_ptr<const Mesh> m_mesh;
    // The masks still to evaluate, in order, and the project they are of.
    std::vector<OpenMask> m_open;
    int64_t m_openedWork = 0; // of the masks opened since m_open was last empty
    // The progress as it stood before the last call that worked on the open work: a gather that has
    // to start again (another's took its place) holds it rather than taking it back.
    int64_t m_progressFloor = 0;
    const Project* m_openProject = nullptr;
    FrameBudget m_budget;
    int m_fixedSliceLayers = 0;
    int m_fixedGatherBlocks = 0;
    std::optional<GatherProgress> m_progress;
    SliceSizer m_gatherSizer{64, 4, 4}; // in blocks
};

} // namespace tsln::render
