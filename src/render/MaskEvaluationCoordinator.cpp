/*
 * Evaluates the mask stacks of texture sets on the GPU and writes each result to its layer's mask
 * texture. A small set is evaluated at once; the masked layers of a large one go to the list
 * m_open, which is worked off from the front within a time budget. Each layer runs its stack
 * bottom up between the set's two ping textures. A blur or sharpen gather that runs out of time is
 * remembered in m_progress and depends on those textures staying untouched, so the order of the
 * list matters. The GL context must be current.
 */
#include "render/MaskEvaluationCoordinator.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/GatherSlices.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskEvaluationRules.h"
#include "render/MaskRenderer.h"
#include "render/PassConstants.h"
#include "render/SmoothGatherRenderer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tsln::render {

namespace {

// The radius of a Blur or Sharpen entry whose parameters match its type.
std::optional<float> surfaceFilterRadius(const MaskEntry& entry)
{
    // Parameters and filter type are stored apart and can disagree, so both are checked. The
    // filters below use std::get only after this gave a radius, which is what keeps it from
    // throwing.
    if (const auto* blur = std::get_if<FilterBlurParams>(&entry.params); blur && entry.filterType == FilterType::Blur)
        return blur->radiusPx;
    if (const auto* sharpen = std::get_if<FilterSharpenParams>(&entry.params);
        sharpen && entry.filterType == FilterType::Sharpen)
        return sharpen->radiusPx;
    return std::nullopt;
}

// The visible surface filters among the first `end` entries of a stack: the gathers they may run.
int64_t surfaceFilters(const std::vector<MaskEntry>& stack, size_t end)
{
    int64_t count = 0;
    for (size_t i = 0; i < std::min(end, stack.size()); ++i) {
        // The test asks whether there is a radius, not whether it is above 0: a blur of radius 0
        // counts too.
        if (stack[i].visible && stack[i].kind == MaskEntryKind::Filter && surfaceFilterRadius(stack[i]))
            ++count;
    }
    return count;
}

} // namespace

// What one evaluation knows about its set. prepareSet fills the set's part and evaluateLayer the
// part of the layer, so one context can serve several layers in turn. The pointers are borrowed
// and good for one call only.
struct MaskEvaluationCoordinator::SetContext
{
    int set = 0;
    int resolution = 0;
    const TextureSet* textureSet = nullptr;
    const Project* project = nullptr;
    FrameState* frame = nullptr;
    GBufferBuilder::View view;
    bool initialBlack = false;
    const LayerMask* mask = nullptr;
    // Steady-clock end of this call's share of the frame (< 0: none, every gather runs whole), and
    // whether the layer stopped in a gather that goes on later.
    int64_t deadlineNs = -1;
    bool suspended = false;
    // False while a stroke waits: a surface filter whose result must be gathered stops the layer
    // before its first block.
    bool gathers = true;
    // A mask stroke is painting: Blur and Sharpen pass through, so its frames do not pay for them.
    bool bypassSurfaceFilters = false;
};

// The pointers are kept but not owned, and null is allowed: the entry points check them before any
// work. The cache switch is read from the environment once, here.
MaskEvaluationCoordinator::MaskEvaluationCoordinator(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* maskRenderer,
                                                     LayerTextures* textures, GBufferBuilder* gbuffers,
                                                     SmoothGatherRenderer* gather, ImageLibrary* images)
    : filterCacheDisabled(maskeval::filterCacheDisabledByEnvironment())
    , m_gl(gl)
    , m_maskRenderer(maskRenderer)
    , m_textures(textures)
    , m_gbuffers(gbuffers)
    , m_gather(gather)
    , m_images(images)
{
}

// More than a question: when it gets past its refusals it also drops open work of another project
// and restarts the progress count once nothing is open.
bool MaskEvaluationCoordinator::canRun(const FrameState& frame, const Project* project)
{
    if (!project || !m_gl || !m_textures || !m_maskRenderer || !m_textures->holdsChannelTextures()
        || !m_maskRenderer->ready())
        return false;
    // A content stroke in flight cannot change a mask; its composites must not wait for one. The
    // stroke whose dabs are being painted decides, not the last one handed over: a stroke's end is
    // queued before a slow frame has painted all its dabs.
    if (frame.stroke.keepsMasks && !frame.dirtyTiles.empty())
        return false;
    if (!m_gbuffers)
        return false;
    // Open layers are stored as a set index and a layer id, which mean something else in another
    // project.
    if (m_openProject != project) {
        m_open.clear();
        m_progress.reset();
    }
    // While work is open the total keeps what earlier calls opened, so finished layers still count
    // as done; it starts from 0 only when the list is empty.
    if (m_open.empty())
        m_openedWork = 0;
    return true;
}

void MaskEvaluationCoordinator::run(const MeshRenderer::FrameInputs& /*inputs*/, FrameState& frame,
                                    const Project* project, FrameAllowance* allowance)
{
    if (!canRun(frame, project))
        return;
    bool opened = false;
    for (size_t set = 0; set < project->textureSets.size(); ++set) {
        // An empty dirty list stands for all sets, not for none.
        if (!frame.dirtySets.empty() && frame.dirtySets.count(int(set)) == 0)
            continue;
        // The call stands left of the || so that it runs for every set, also after one has opened
        // work.
        opened = evaluateOrOpen(int(set), nullptr, frame, project) || opened;
    }
    // Open work is advanced here only if this call added to it; otherwise it waits for
    // runOpenWork.
    if (opened) {
        m_openProject = project;
        runOpenWork(frame, project, allowance);
    }
}

// Like run, but for named layers of named sets, whatever the frame's dirty list says.
void MaskEvaluationCoordinator::runLayers(FrameState& frame, const Project* project,
                                          const std::map<int, std::set<uint32_t>>& layers, FrameAllowance* allowance)
{
    if (!canRun(frame, project))
        return;
    bool opened = false;
    for (const auto& [set, ids] : layers) {
        // Set indices come from the caller and are checked here, as evaluateOrOpen indexes the
        // project without a test.
        if (set >= 0 && size_t(set) < project->textureSets.size() && !ids.empty())
            opened = evaluateOrOpen(set, &ids, frame, project) || opened;
    }
    if (opened) {
        m_openProject = project;
        runOpenWork(frame, project, allowance);
    }
}

// A null `only` asks for all masked layers of the set. True means the set is worked in slices and
// needs runOpenWork, even if no layer was added; false means its evaluation is over.
bool MaskEvaluationCoordinator::evaluateOrOpen(int set, const std::set<uint32_t>* only, FrameState& frame,
                                               const Project* project)
{
    const TextureSet& textureSet = project->textureSets[size_t(set)];
    const auto asked = [only](uint32_t layerId) { return !only || only->count(layerId) != 0; };
    // Asked again: its layers start again, in stack order, and count once in the progress.
    m_progressFloor = 0;
    std::erase_if(m_open, [&](const OpenMask& open) {
        if (open.set != set || !asked(open.layerId))
            return false;
        m_openedWork -= open.work;
        return true;
    });
    if (!sliced(textureSet)) {
        evaluateSet(set, textureSet, frame, project, only);
        return false;
    }
    // A gather in progress goes on first, while its key says its source is still what the
    // entries below would make; otherwise it starts again.
    if (m_progress && m_progress->set == set && asked(m_progress->layerId) && !m_progress->keyHolds)
        m_progress.reset();
    // Where this batch begins in the list; layers opened earlier stay in front of it.
    const auto first = m_open.size();
    const int64_t blocks = maskeval::gatherBlockCount(textureSet.resolution);
    for (const Layer* layer : maskedLayers(textureSet)) {
        if (!asked(layer->id))
            continue;
        const std::vector<MaskEntry>& stack = layer->mask->stack;
        // One unit for the layer and one for each block of each gather: two visible blurs at 16
        // blocks each make 33. The cache is not asked, so this is an upper estimate.
        const OpenMask open{set, layer->id, 1 + surfaceFilters(stack, stack.size()) * blocks};
        m_openedWork += open.work;
        // The layer with a half-done gather goes to the front of its batch, since another layer of
        // the set would overwrite the ping textures it still needs.
        if (m_progress && m_progress->set == set && m_progress->layerId == layer->id)
            m_open.insert(m_open.begin() + std::ptrdiff_t(first), open);
        else
            m_open.push_back(open);
    }
    return true;
}

std::set<int> MaskEvaluationCoordinator::openSets() const
{
    std::set<int> sets;
    for (const OpenMask& open : m_open)
        sets.insert(open.set);
    return sets;
}

// Returns work done and total work, in the units of OpenMask::work. With 40 opened, 33 left and 10
// done in the front layer's gather, it gives 7 + 10 = 17 of 40.
std::pair<int64_t, int64_t> MaskEvaluationCoordinator::openProgress() const
{
    int64_t left = 0;
    for (const OpenMask& open : m_open)
        left += open.work;
    // The total never falls below what is left, so done cannot become negative.
    const int64_t total = std::max(m_openedWork, left);
    int64_t done = total - left;
    if (m_progress) {
        const auto it = std::find_if(m_open.begin(), m_open.end(), [&](const OpenMask& open) {
            return open.set == m_progress->set && open.layerId == m_progress->layerId;
        });
        // Held one unit below the layer's own work: a layer still on the list must not look
        // finished.
        if (it != m_open.end())
            done += std::clamp<int64_t>(m_progress->workDone, 0, it->work - 1);
    }
    // The floor is the value at the start of the last working call, so a gather that starts over
    // does not move the shown progress back.
    return {std::min(std::max(done, m_progressFloor), total), total};
}

// A fixed slice size forces slicing at any resolution. The product is widened first because a side
// of 46341 texels already overflows an int.
bool MaskEvaluationCoordinator::sliced(const TextureSet& textureSet) const
{
    return m_fixedSliceLayers > 0 || int64_t(textureSet.resolution) * textureSet.resolution > kSlicedTexels;
}

// The pointers lead into the project and hold only until its layer stack changes, which is why the
// open list stores ids instead.
std::vector<const Layer*> MaskEvaluationCoordinator::maskedLayers(const TextureSet& textureSet)
{
    std::vector<const Layer*> masked;
    textureSet.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.mask)
                masked.push_back(&layer);
        },
        true);
    return masked;
}

// Advances the open work by one share of time. Without an allowance the coordinator's own budget
// sets that share.
void MaskEvaluationCoordinator::runOpenWork(FrameState& frame, const Project* project, FrameAllowance* allowance)
{
    workOnOpen(frame, project, false, allowance);
}

// Works the list off with no time limit, so masks are up to date when it returns.
void MaskEvaluationCoordinator::finishOpenWork(FrameState& frame, const Project* project)
{
    workOnOpen(frame, project, true, nullptr);
}

// Tells whether there is open work that belongs to this project. The project it was opened for is
// compared by address only and not read, so it may be gone by now; work that no longer fits is
// thrown away.
bool MaskEvaluationCoordinator::openWorkUsable(const Project* project)
{
    if (m_open.empty())
        return false;
    if (!project || project != m_openProject || !m_gl || !m_textures || !m_maskRenderer || !m_gbuffers) {
        m_open.clear();
        m_progress.reset();
        return false;
    }
    return true;
}

// Looks the layer up afresh, since the project may have changed between two calls. On false the
// callers go on without the layer, which they have already taken off the list.
bool MaskEvaluationCoordinator::prepareOpenLayer(SetContext& ctx, int set, uint32_t layerId, FrameState& frame,
                                                 const Project& project, const Layer*& layer)
{
    if (set < 0 || size_t(set) >= project.textureSets.size())
        return false;
    const TextureSet& textureSet = project.textureSets[size_t(set)];
    layer = textureSet.layerStack.findLayer(layerId);
    // A layer or set gone since: the request that came with the change evaluates what is left.
    return layer && layer->mask && prepareSet(ctx, set, textureSet, frame, &project) && preparePingTextures(set);
}

// Brings the open masks of one set up to date as far as that needs no gather, before a stroke goes
// on. The first layer that would have to gather goes back on the list with all that follow it.
void MaskEvaluationCoordinator::finishForStroke(FrameState& frame, const Project* project, int set)
{
    if (!openWorkUsable(project))
        return;
    // Read before the layers leave the list, because taking them off changes the sum.
    m_progressFloor = openProgress().first;
    std::vector<OpenMask> layers;
    for (const OpenMask& open : m_open)
        if (open.set == set)
            layers.push_back(open);
    std::erase_if(m_open, [&](const OpenMask& open) { return open.set == set; });
    for (size_t i = 0; i < layers.size(); ++i) {
        SetContext ctx;
        const Layer* layer = nullptr;
        if (!prepareOpenLayer(ctx, set, layers[i].layerId, frame, *project, layer))
            continue;
        // Filters with a usable cached result still run; one that would have to gather suspends
        // the layer instead.
        ctx.gathers = false;
        if (!evaluateLayer(ctx, *layer)) {
            // The gather and the layers after it share the set's ping-pong textures: they wait.
            m_open.insert(m_open.begin(), layers.begin() + std::ptrdiff_t(i), layers.end());
            return;
        }
    }
}

// Picks the time limit: none when everything must be finished, the rest of the frame's shared
// allowance if there is one, otherwise the coordinator's own budget.
void MaskEvaluationCoordinator::workOnOpen(FrameState& frame, const Project* project, bool all,
                                           FrameAllowance* allowance)
{
    if (!openWorkUsable(project))
        return;
    m_progressFloor = openProgress().first;
    if (all) {
        runSlices(frame, *project, -1);
    } else if (allowance) {
        // The allowance is charged with the time measured, which can be more than what was left.
        allowance->spend(runSlices(frame, *project, allowance->leftNs()));
    } else {
        // The own budget is told at the end whether work remains, so beginCall and endCall must
        // stay a pair.
        runSlices(frame, *project, m_budget.beginCall());
        m_budget.endCall(!m_open.empty());
    }
}

// Takes layers from the front until the list is empty, a gather stops or the budget is used up. A
// negative budget means no limit, and then nothing is timed and 0 is returned.
int64_t MaskEvaluationCoordinator::runSlices(FrameState& frame, const Project& project, int64_t budgetNs)
{
    int64_t spentNs = 0;
    int layers = 0;
    while (!m_open.empty()) {
        const OpenMask open = m_open.front();
        // Removed before it is evaluated, so a layer that can no longer be prepared simply drops
        // out. An unfinished one is put back at the front below.
        m_open.erase(m_open.begin());
        SetContext ctx;
        const Layer* layer = nullptr;
        if (!prepareOpenLayer(ctx, open.set, open.layerId, frame, project, layer))
            continue;
        if (budgetNs < 0) {
            // Without a deadline the gathers run whole, so the result needs no look and the layer
            // is not put back.
            evaluateLayer(ctx, *layer);
            continue;
        }
        // Each layer may use what the earlier ones left: with a budget of 8 ms and 5 ms spent, its
        // gathers stop 3 ms from now. An overdrawn budget gives a deadline of now, not one in the
        // past.
        ctx.deadlineNs = gatherClockNs() + std::max<int64_t>(budgetNs - spentNs, 0);
        bool done = true;
        bool drew = false;
        // The timer's callback has its own return value, so whether the layer finished comes out
        // through the captured `done`.
        spentNs += FrameBudget::timeGpu(
            m_gl,
            [&] {
                done = evaluateLayer(ctx, *layer);
                return true;
            },
            drew);
        ++layers;
        if (!done) {
            m_open.insert(m_open.begin(), open);
            break;
        }
        // Checked after a layer and not before, so each call tries at least one even with a budget
        // of 0 and the list cannot stand still.
        if (m_fixedSliceLayers > 0 ? layers >= m_fixedSliceLayers : spentNs >= budgetNs)
            break;
    }
    return spentNs;
}

// Fills the set's part of the context and gets the geometry maps all its passes read. On false
// nothing may be evaluated; ctx may then be half filled.
bool MaskEvaluationCoordinator::prepareSet(SetContext& ctx, int set, const TextureSet& textureSet,
                                           FrameState& frame, const Project* project)
{
    if (textureSet.resolution <= 0 || !m_mesh)
        return false;
    ctx.set = set;
    ctx.resolution = textureSet.resolution;
    ctx.textureSet = &textureSet;
    ctx.project = project;
    ctx.frame = &frame;
    // The masks cannot change under a content stroke, and an ended stroke's tiles wait only for
    // their last composite: then the filters run as at any other time.
    ctx.bypassSurfaceFilters = !frame.dirtyTiles.empty() && !frame.stroke.keepsMasks && frame.endedStrokeSet < 0;
    ctx.view = m_gbuffers->gbufferFor(set, m_mesh, ctx.resolution);
    if (!ctx.view.valid || ctx.view.uvMaskTex == 0)
        return false;
    // The renderer reads these as members, so they have to be set again for each set before its
    // passes are dispatched.
    m_maskRenderer->gWorldPos = ctx.view.worldPosTex;
    m_maskRenderer->gWorldNormal = ctx.view.worldNormalTex;
    return true;
}

// Both textures are needed, as each step reads one while it writes the other. Creation can fail,
// so the handles are tested after it.
bool MaskEvaluationCoordinator::preparePingTextures(int set)
{
    m_textures->ensurePingTextures(set);
    return m_textures->pingTex(set, 0) != 0 && m_textures->pingTex(set, 1) != 0;
}

// Evaluates a set in one go. The context keeps its default deadline, so no gather is cut into
// slices here.
void MaskEvaluationCoordinator::evaluateSet(int set, const TextureSet& textureSet, FrameState& frame,
                                            const Project* project, const std::set<uint32_t>* only)
{
    SetContext ctx;
    if (!prepareSet(ctx, set, textureSet, frame, project))
        return;
    std::vector<const Layer*> masked = maskedLayers(textureSet);
    if (only)
        std::erase_if(masked, [&](const Layer* layer) { return only->count(layer->id) == 0; });
    // The ping textures are asked for only when a layer will use them.
    if (masked.empty() || !preparePingTextures(set))
        return;
    for (const Layer* layer : masked)
        evaluateLayer(ctx, *layer);
}

// glCopyImageSubData moves raw texels without conversion, so both textures need compatible formats
// and at least size x size texels. The barrier follows at once so that the next pass reads the
// copied values.
void MaskEvaluationCoordinator::copy(GLuint source, GLuint target, int size)
{
    m_gl->glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, target, GL_TEXTURE_2D, 0, 0, 0, 0, size, size, 1);
    m_gl->glMemoryBarrier(kCopyBarrier);
}

// Builds the mask of one layer from its base and its stack. False means that a gather stopped and
// the layer must be called again; true means there is nothing left to do, also when the layer has
// no mask texture.
bool MaskEvaluationCoordinator::evaluateLayer(SetContext& ctx, const Layer& layer)
{
    const GLuint maskTex = m_textures->maskTex(ctx.set, layer.id);
    if (maskTex == 0)
        return true;
    ctx.mask = &*layer.mask;
    ctx.initialBlack = layer.mask->initialBlack;
    ctx.suspended = false;
    GLuint cur = m_textures->pingTex(ctx.set, 0);
    GLuint other = m_textures->pingTex(ctx.set, 1);
    size_t first = 0;
    // Without something to resume, the stack starts from the base paint, or from plain black or
    // white if there is none.
    if (resumes(ctx, layer)) {
        // The entries below the gather ran before and their result is still held in cur.
        cur = m_progress->cur;
        other = m_progress->other;
        first = m_progress->index;
    } else {
        // Only a gather of this set loses its textures; one of another set has its own pair and
        // stays valid.
        if (m_progress && m_progress->set == ctx.set)
            m_progress.reset(); // its textures are about to be overwritten
        if (const GLuint base = m_textures->maskBasePaintTex(ctx.set, layer.id)) {
            copy(base, cur, ctx.resolution);
        } else {
            const float v = ctx.initialBlack ? 0.0f : 1.0f;
            const float value[4] = {v, v, v, 1.0f};
            m_gl->glClearTexImage(cur, 0, GL_RGBA, GL_FLOAT, value);
            m_gl->glMemoryBarrier(kCopyBarrier);
        }
    }

    const std::vector<MaskEntry>& stack = layer.mask->stack;
    // At the top of each round cur holds the result of all entries below i, and other is free to
    // be written. Keep this when adding a kind of entry.
    for (size_t i = first; i < stack.size(); ++i) {
        const MaskEntry& entry = stack[i];
        // Leaves without a swap, so cur stays the current result and nothing needs copying.
        if (!entry.visible)
            continue;
        bool ran = false;
        switch (entry.kind) {
        case MaskEntryKind::Paint:
        case MaskEntryKind::Fill:
        case MaskEntryKind::Generator:
            ran = applyGenerator(ctx, layer, entry, cur, other);
            break;
        case MaskEntryKind::Filter:
            if (entry.filterType == FilterType::Kuwahara || int(entry.filterType) < 0
                || int(entry.filterType) >= kFilterTypeCount)
                continue;
            // Gets the index and not just the entry, because the gather's key is made from the
            // entries below it. The suspended flag must be read before `ran`: a suspended filter
            // returns true although other is not finished.
            ran = applyFilter(ctx, layer, i, cur, other);
            if (ctx.suspended)
                return false; // the mask keeps its last pixels until the gather is done
            break;
        default:
            continue; // anchor points, content fills and unknown kinds do nothing in a mask
        }
        // A step that did not run wrote nothing to other, so the copy carries the result across
        // the swap.
        if (!ran)
            copy(cur, other, ctx.resolution);
        std::swap(cur, other);
    }
    // The mask texture is written only here, after the last entry, so a layer that is still being
    // worked on shows its old mask whole.
    copy(cur, maskTex, ctx.resolution);
    m_textures->noteMaskChanged(ctx.set, layer.id);
    return true;
}

// Makes the key that tells whether a gather's source is unchanged. The second value is false if
// the stack below could not be hashed; the key then holds 0 in its place and must not be used to
// prove a match. The filter's blend mode, opacity and sharpen amount are not passed in, because
// they are applied after the gather.
std::pair<uint64_t, bool> MaskEvaluationCoordinator::surfaceKey(const SetContext& ctx, size_t index,
                                                                float radiusPx) const
{
    const std::optional<uint64_t> below = maskeval::hashMaskInputBelow(ctx.mask->stack, index, ctx.initialBlack);
    const auto counter = ctx.frame->changeCounters.find(ctx.set);
    const uint64_t key = maskeval::surfaceFilterKey(below.value_or(0), radiusPx, ctx.resolution, ctx.view.worldPosTex,
                                                    counter != ctx.frame->changeCounters.end() ? counter->second : 0);
    return {key, below.has_value()};
}

// Decides whether the held gather can continue in this layer. Every test must pass, since a wrong
// yes would join blocks made from two different sources.
bool MaskEvaluationCoordinator::resumes(const SetContext& ctx, const Layer& layer) const
{
    // A mask stroke's filters pass through, and its paint is not in the held source.
    if (!m_progress || m_progress->set != ctx.set || m_progress->layerId != layer.id || ctx.bypassSurfaceFilters)
        return false;
    const GLuint ping0 = m_textures->pingTex(ctx.set, 0);
    const GLuint ping1 = m_textures->pingTex(ctx.set, 1);
    // Either order is right: which texture is cur depends on the number of swaps below the gather,
    // so one entry below it leaves cur at the second texture. Other handles mean the textures were
    // made anew.
    if (!(m_progress->cur == ping0 && m_progress->other == ping1)
        && !(m_progress->cur == ping1 && m_progress->other == ping0))
        return false;
    const std::vector<MaskEntry>& stack = ctx.mask->stack;
    // An index alone is not enough, as entries may have been added, removed or moved since.
    if (m_progress->index >= stack.size() || stack[m_progress->index].id != m_progress->entryId)
        return false;
    const std::optional<float> radius = surfaceFilterRadius(stack[m_progress->index]);
    return radius && surfaceKey(ctx, m_progress->index, *radius).first == m_progress->key;
}

// Runs the blocks of a gather from `next` on and leaves in it the block to go on from. Returns
// true once the last block is done.
bool MaskEvaluationCoordinator::gatherSlices(SetContext& ctx, const std::function<void(int, int, int, int)>& dispatch,
                                             int& next)
{
    // Tests that fix the layers of a slice but not its blocks run each gather whole.
    const bool whole = ctx.deadlineNs < 0 || (m_fixedGatherBlocks == 0 && m_fixedSliceLayers > 0);
    // A fixed block count of 0 leaves the length of the slice to the deadline. The sizer is a
    // member, so what it holds carries over between the calls of one gather.
    return runGatherSlices(m_gl, ctx.resolution, kGatherTile, next, whole ? -1 : ctx.deadlineNs,
                           whole ? 0 : m_fixedGatherBlocks, m_gatherSizer, dispatch);
}

// The status decides, not the texture: a map marked as not baked gives 0 without asking for its
// handle. A map beyond the end of the status list counts as not baked.
GLuint MaskEvaluationCoordinator::bakeIfPresent(const SetContext& ctx, BakedMap map) const
{
    const size_t index = size_t(map);
    if (index >= ctx.textureSet->status.size() || ctx.textureSet->status[index] == BakedMapStatus::NotBaked)
        return 0;
    return m_textures->bakeTex(ctx.set, map);
}

// Finds the texture of a reference, or 0 if there is none. Colour space and green flip apply to
// imported images only; a bake is used as it is.
GLuint MaskEvaluationCoordinator::resolveSampleTexture(const SetContext& ctx, const TextureRef& ref) const
{
    if (ref.kind == TextureRef::Kind::Bake)
        return bakeIfPresent(ctx, ref.bake);
    if (ref.kind != TextureRef::Kind::Image || !m_images || ref.imageAssetId == 0)
        return 0;
    for (const ImageAsset& asset : ctx.project->importedImages) {
        if (asset.id == ref.imageAssetId) {
            // The recipe comes from the reference and not from the asset, so two entries can read
            // one image in different ways.
            ImageLibrary::DecodeRecipe recipe;
            recipe.srgb = ref.colorSpace == TextureRef::ColorSpace::sRGB;
            recipe.flipGreen = ref.normalFlipGL;
            return m_images->resolve(asset, recipe);
        }
    }
    return 0;
}

// Writes the blended result of a paint, fill or generator entry to other. Every true follows a
// dispatch and every false comes before one, which is what lets evaluateLayer copy cur across when
// the step did not run.
bool MaskEvaluationCoordinator::applyGenerator(SetContext& ctx, const Layer& layer, const MaskEntry& entry,
                                               GLuint cur, GLuint other)
{
    MaskRenderer::GenInputs in;
    in.outputTex = other;
    in.inputB = in.inputC = in.prevMask = cur;
    in.uvCoverage = ctx.view.uvMaskTex;
    in.textureSize = ctx.resolution;
    in.blendMode = int32_t(entry.blend);
    in.opacity = entry.opacity;
    in.flags = maskeval::packGeneratorFlags(entry);
    in.params = maskeval::generatorParams(entry);

    // Paint is handled before the generator type is looked at, because the type says nothing about
    // a paint entry.
    if (entry.kind == MaskEntryKind::Paint) {
        in.inputA = m_textures->maskEntryPaintTex(ctx.set, layer.id, entry.id);
        if (in.inputA == 0)
            return false;
        m_maskRenderer->dispatchComposePaint(in);
        return true;
    }
    if (entry.kind == MaskEntryKind::Fill || entry.generatorType == GeneratorType::Fill) {
        const auto* fill = std::get_if<GenFillParams>(&entry.params);
        in.params = {};
        // Without fill parameters the value is the opposite of the mask's start: a mask that
        // starts black is filled with 1. The parameters and flags packed above are replaced, as
        // the fill reads a single number.
        in.params[0] = fill ? fill->value : (ctx.initialBlack ? 1.0f : 0.0f);
        in.flags = 0;
        in.inputA = cur;
        m_maskRenderer->dispatchGenFill(in);
        return true;
    }
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear:
        // The assignment inside the condition is intended, here and in the cases below: it stores
        // the input and leaves if the handle is 0.
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::Curvature)))
            return false;
        m_maskRenderer->dispatchGenCurvatureWear(in);
        return true;
    case GeneratorType::AOCavity:
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::AO)))
            return false;
        m_maskRenderer->dispatchGenAOCavity(in);
        return true;
    case GeneratorType::Thickness:
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::Thickness)))
            return false;
        m_maskRenderer->dispatchGenThickness(in);
        return true;
    case GeneratorType::Slope:
    case GeneratorType::Light:
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::WorldNormal)))
            return false;
        if (entry.generatorType == GeneratorType::Slope)
            m_maskRenderer->dispatchGenSlope(in);
        else
            m_maskRenderer->dispatchGenLight(in);
        return true;
    case GeneratorType::Position:
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::Position)))
            return false;
        m_maskRenderer->dispatchGenPosition(in);
        return true;
    case GeneratorType::TextureSample: {
        const auto* p = std::get_if<GenTextureSampleParams>(&entry.params);
        if (!p || !(in.inputA = resolveSampleTexture(ctx, p->texture)))
            return false;
        m_maskRenderer->dispatchGenTextureSample(in);
        return true;
    }
    case GeneratorType::ColorSelection: {
        const auto* p = std::get_if<GenColorSelectionParams>(&entry.params);
        // Colours can be picked from a baked map only; a reference to an imported image makes the
        // step do nothing.
        if (!p || p->texture.kind != TextureRef::Kind::Bake || !(in.inputA = bakeIfPresent(ctx, p->texture.bake)))
            return false;
        if (p->picked.size() > 4)
            std::fprintf(stderr,
                         "[ColorSelection] %d picked colours exceeds the ID-2d cap of 4; using the first 4 (an SSBO "
                         "is needed for more).\n",
                         int(p->picked.size()));
        m_maskRenderer->dispatchGenColorSelection(in);
        return true;
    }
    case GeneratorType::Sandbox: {
        const auto* p = std::get_if<GenSandboxParams>(&entry.params);
        if (!p)
            return false;
        // Curvature is the one bake the sandbox cannot do without, and it is tested before the
        // program so that none is asked for in vain. AO and world normal may be 0.
        if (!(in.inputA = bakeIfPresent(ctx, BakedMap::Curvature)))
            return false;
        const GLuint program = m_maskRenderer->ensureSandboxProgram(p->shaderPath);
        if (program == 0)
            return false;
        m_maskRenderer->dispatchGenSandbox(program, in, bakeIfPresent(ctx, BakedMap::AO),
                                           bakeIfPresent(ctx, BakedMap::WorldNormal));
        return true;
    }
    // Has left before the switch. An unknown type ends at the same false.
    case GeneratorType::Fill:
        break;
    }
    return false;
}

// Dispatches one filter from cur to other. False means other holds no usable result. True can also
// mean that the filter is waiting, so the caller has to check ctx.suspended as well.
bool MaskEvaluationCoordinator::applyFilter(SetContext& ctx, const Layer& layer, size_t index, GLuint cur,
                                            GLuint other)
{
    const MaskEntry& entry = ctx.mask->stack[index];
    MaskRenderer::FilterInputs in;
    in.outputTex = other;
    in.srcMask = in.auxMask = cur;
    in.textureSize = ctx.resolution;
    in.blendMode = int32_t(entry.blend);
    in.opacity = entry.opacity;
    switch (entry.filterType) {
    case FilterType::Levels: {
        const auto* p = std::get_if<FilterLevelsParams>(&entry.params);
        if (!p)
            return false;
        in.params = {p->inLow, p->inHigh, p->outLow, p->outHigh, maskeval::levelsGamma(p->inMid)};
        in.flags = p->clampIntermediate ? MaskRenderer::MASK_FILTER_FLAG_CLAMP : 0;
        m_maskRenderer->dispatchFilterLevels(in);
        return true;
    }
    case FilterType::HSL: {
        const auto* p = std::get_if<FilterHSLParams>(&entry.params);
        if (!p)
            return false;
        // Both sliders rest at 0.5 and are spread to -1..1. The contrast term in the second
        // parameter keeps the middle in place: contrast 0.75 with lightness 0.5 gives 1.5 and
        // -0.25, and as gain and offset these leave 0.5 at 0.5.
        const float brightness = 2.0f * (p->lightness - 0.5f);
        const float c = 2.0f * (p->contrast - 0.5f);
        in.params = {1.0f + c, brightness - 0.5f * c};
        m_maskRenderer->dispatchFilterHSL(in);
        return true;
    }
    case FilterType::Blur:
    case FilterType::Sharpen: {
        // A mask stroke in flight would make every frame pay for the filter.
        if (ctx.bypassSurfaceFilters)
            return false;
        const std::optional<float> radiusPx = surfaceFilterRadius(entry);
        if (!radiusPx)
            return false;
        // The gather over the surface is tried first. It returns false only before it has
        // suspended or dispatched anything, so the UV blur can still take over with cur intact.
        if (applySurfaceFilter(ctx, layer, index, *radiusPx, cur, other))
            return true;
        return applyUvFilter(ctx, entry, cur, other);
    }
    case FilterType::Kuwahara:
        break;
    }
    return false;
}

// Gathers the smoothed mask into other, keeps it in the entry's cache and then blends it with cur
// in a last pass. A valid cache skips the gather, a deadline can interrupt it, and missing inputs
// return false.
bool MaskEvaluationCoordinator::applySurfaceFilter(SetContext& ctx, const Layer& layer, size_t index, float radiusPx,
                                                   GLuint cur, GLuint other)
{
    const float radius = maskeval::surfaceGatherRadius(radiusPx, ctx.resolution);
    // Written as a negated comparison so that a NaN radius is turned away too.
    if (!(radius <= maskeval::kMaxSurfaceGatherRadius))
        return false; // too wide for a bounded gather: the UV-space blur takes it
    if (!m_gather || m_gather->maskProgram() == 0 || !m_mesh)
        return false;
    const GBufferBuilder::View view = m_gbuffers->gbufferFor(ctx.set, m_mesh, ctx.resolution);
    // prepareSet asked only for a valid view with coverage; the gather needs positions and normals
    // as well.
    if (!view.valid || view.worldPosTex == 0 || view.worldNormalTex == 0 || view.uvMaskTex == 0)
        return false;
    const MaskEntry& entry = ctx.mask->stack[index];
    const auto [key, hashable] = surfaceKey(ctx, index, radiusPx);
    // True only for the very gather that was interrupted, with the same source and target texture.
    // Otherwise the blocks already in other are worthless and it begins at block 0.
    const bool goesOn = m_progress && m_progress->set == ctx.set && m_progress->layerId == layer.id
        && m_progress->entryId == entry.id && m_progress->key == key && m_progress->cur == cur
        && m_progress->other == other;
    // The layer waits at the gather, its mask keeping its pixels: it goes on from here in a later call.
    auto suspend = [&](int next) {
        // Another set's gather in progress keeps its place; this one starts when its turn comes.
        if (goesOn || !m_progress || m_progress->set == ctx.set) {
            m_progress = GatherProgress{ctx.set, layer.id, entry.id, index, key, hashable && !filterCacheDisabled,
                                        cur, other, next};
            // The gathers below it in the stack ran before it.
            m_progress->workDone =
                surfaceFilters(ctx.mask->stack, index) * maskeval::gatherBlockCount(ctx.resolution) + next;
        }
        // The true returned next keeps applyFilter from running the UV blur; evaluateLayer sees
        // the flag and leaves the mask alone.
        ctx.suspended = true;
        return true;
    };
    // In slices, the smoothing inputs of a large canvas are built on a worker while the layer waits.
    GBufferBuilder::SmoothAux aux;
    // A call that is timed or may not gather asks for the inputs and waits if they are not ready,
    // keeping its block. A call without a limit has them built on the spot.
    if (ctx.deadlineNs >= 0 || !ctx.gathers) {
        const std::optional<GBufferBuilder::SmoothAux> ready = m_gbuffers->requestSmoothAux(ctx.set);
        if (!ready)
            return suspend(goesOn ? m_progress->nextBlock : 0);
        aux = *ready;
    } else {
        aux = m_gbuffers->ensureSmoothAux(ctx.set);
    }
    if (!aux.grid || aux.grid->entryBuffer == 0 || !(aux.grid->cellSize > 0.0f) || aux.localWidthTex == 0)
        return false;
    const GLuint cache = m_textures->ensureMaskFilterCacheTex(ctx.set, layer.id, entry.id);
    if (cache == 0)
        return false;

    // A stack that could not be hashed never matches, whatever the stored key says.
    const bool keyMatches = hashable && m_textures->maskFilterCacheValid(ctx.set, layer.id, entry.id, key);
    const bool reuse = maskeval::mayReuseSurfaceFilter(
        filterCacheDisabled, ctx.frame->filterParamDragActive,
        m_textures->maskFilterCacheHasResult(ctx.set, layer.id, entry.id), keyMatches);
    if (reuse) {
        // The cached result makes a half-done gather pointless, so its place is given up.
        m_progress.reset();
    } else if (!ctx.gathers) {
        // No usable result and no leave to gather: the layer stops here, and a gather that had
        // begun keeps its next block.
        return suspend(goesOn ? m_progress->nextBlock : 0);
    } else {
        // The gather fills `other` and lands in the cache whole, so a cache whose key still holds is
        // never seen half rewritten.
        int next = goesOn ? m_progress->nextBlock : 0;
        // What the sizer learned belongs to another gather, so it starts afresh along with the
        // block count.
        if (!goesOn) {
            m_progress.reset();
            m_gatherSizer.reset();
        }
        // Blocks read cur and write other, and both must survive until the last one, even across
        // calls. That is why other layers of the set have to wait.
        const bool done = gatherSlices(
            ctx,
            [&](int x, int y, int w, int h) {
                m_gather->dispatchMask(cur, other, view.worldPosTex, view.worldNormalTex, view.uvMaskTex,
                                       aux.localWidthTex, *aux.grid, radius, SmoothGatherRenderer::kSigmaRatio,
                                       ctx.resolution, x, y, w, h, 1);
            },
            next);
        if (!done)
            return suspend(next);
        m_progress.reset();
        // The key is recorded only after the copy. It is recorded for an unhashable stack too,
        // which does no harm because keyMatches asks for hashable first.
        copy(other, cache, ctx.resolution);
        m_textures->markMaskFilterCacheValid(ctx.set, layer.id, entry.id, key);
    }

    // Fresh and reused results take the same path: the cache holds the smoothed mask, cur the mask
    // before the filter, and other is overwritten with the blend. Opacity, blend mode and sharpen
    // amount enter only here, so the cache stays independent of them.
    MaskRenderer::FilterInputs in;
    in.outputTex = other;
    in.srcMask = cache;
    in.auxMask = cur;
    in.textureSize = ctx.resolution;
    in.blendMode = int32_t(entry.blend);
    in.opacity = entry.opacity;
    if (entry.filterType == FilterType::Blur) {
        in.flags = MaskRenderer::MASK_FILTER_FLAG_APPLY_OPACITY;
        // In the order blurPass uses, this is sigma 0.5, kernel radius 0 and a horizontal
        // direction. With no neighbours to reach, the pass is left with blending the smoothed mask
        // in.
        in.params = {0.5f, 0.0f, 1.0f, 0.0f};
        m_maskRenderer->dispatchFilterBlur(in);
    } else {
        const auto& p = std::get<FilterSharpenParams>(entry.params);
        in.params = {p.amount, p.threshold};
        m_maskRenderer->dispatchFilterSharpen(in);
    }
    return true;
}

// The blur in texture space, as two one-dimensional passes. It returns false only if the scratch
// texture is missing, and then nothing was dispatched.
bool MaskEvaluationCoordinator::applyUvFilter(SetContext& ctx, const MaskEntry& entry, GLuint cur, GLuint other)
{
    m_textures->ensureMaskFilterScratch(ctx.set);
    const GLuint scratch = m_textures->maskFilterScratchTex(ctx.set);
    if (scratch == 0)
        return false;
    MaskRenderer::FilterInputs pass;
    pass.textureSize = ctx.resolution;
    pass.uvCoverage = ctx.view.uvMaskTex;
    pass.islandId = m_gbuffers->ensureIslandPlane(ctx.set);
    pass.blendMode = int32_t(entry.blend);
    // Only the last pass blends with the mask before the filter and applies the entry's opacity.
    // An earlier pass runs at full opacity against its own source, or the opacity would count
    // twice.
    auto blurPass = [&](GLuint src, GLuint dst, float sigma, float kernel, bool vertical, bool last) {
        MaskRenderer::FilterInputs in = pass;
        in.srcMask = src;
        in.outputTex = dst;
        in.auxMask = last ? cur : src;
        in.opacity = last ? entry.opacity : 1.0f;
        in.flags = last ? MaskRenderer::MASK_FILTER_FLAG_APPLY_OPACITY : 0;
        in.params = {sigma, kernel, vertical ? 0.0f : 1.0f, vertical ? 1.0f : 0.0f};
        m_maskRenderer->dispatchFilterBlur(in);
    };
    if (entry.filterType == FilterType::Blur) {
        const auto& p = std::get<FilterBlurParams>(entry.params);
        const float sigma = std::max(p.radiusPx, 0.5f);
        const float q = float(std::clamp(p.quality, 1, 4));
        // Quality widens the kernel and leaves sigma alone: radius 4 gives 12 texels each side at
        // quality 2 and 24 at quality 4. The kernel is a loop count in the shader, hence the upper
        // limit.
        const float kernel = std::clamp(std::ceil(1.5f * q * sigma), 1.0f, 256.0f);
        blurPass(cur, scratch, sigma, kernel, false, false);
        blurPass(scratch, other, sigma, kernel, true, true);
        return true;
    }
    const auto& p = std::get<FilterSharpenParams>(entry.params);
    const float sigma = std::max(p.radiusPx, 0.5f);
    // The kernel reaches three sigma: radius 4 gives 12 texels each side, while radius 30 would
    // give 90 and is held at 64.
    const float kernel = sigma == 0.5f ? 2.0f : std::clamp(std::ceil(3.0f * sigma), 1.0f, 64.0f);
    // The first pass goes to other and the second to scratch, so the blurred mask ends in scratch
    // and other is free for the result. No pass reads the texture it writes.
    blurPass(cur, other, sigma, kernel, false, false);
    blurPass(other, scratch, sigma, kernel, true, false);
    // Compares the blurred mask in scratch with the untouched one in cur. Blend mode and size come
    // from `pass`; coverage and island plane were for the blur and are cleared.
    MaskRenderer::FilterInputs in = pass;
    in.uvCoverage = 0;
    in.islandId = 0;
    in.outputTex = other;
    in.srcMask = scratch;
    in.auxMask = cur;
    in.opacity = entry.opacity;
    in.params = {p.amount, p.threshold};
    m_maskRenderer->dispatchFilterSharpen(in);
    return true;
}

} // namespace tsln::render
