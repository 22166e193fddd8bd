#include "viewport/PaintStrokeLifecycle.h"

#include "commands/PaintStrokeCommand.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "render/StrokeContext.h"
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/FillRegionMask.h"
#include "viewport/stroke/StrokeConfigBuilder.h"
#include "viewport/stroke/TextureSetHit.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewportToolContext.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsln {
PaintStrokeLifecycle::PaintStrokeLifecycle(ViewportToolContext& view)
    : m_view(view), m_driver(&view.strokeHost())
{
}

PaintStrokeLifecycle::~PaintStrokeLifecycle() = default;

bool PaintStrokeLifecycle::strokeRunning() const
{
    return m_view.stroke().active || m_driver.isActive();
}

void PaintStrokeLifecycle::createCommand(int set, std::uint32_t layerId, bool toMask, int channel, std::size_t start)
{
    m_pendingCommand = std::make_unique<PaintStrokeCommand>(
        &m_view.commandView(), m_view.project(), set, layerId,
        toMask ? PaintStrokeCommand::Target::Mask : PaintStrokeCommand::Target::Content, channel, start);
}

bool PaintStrokeLifecycle::tryBeginPaintStrokeAt(QPointF pos, float pressure)
{
    m_refusedOnSet = -1;
    Project* project = m_view.project();
    render::Renderer* renderer = m_view.renderer();
    const Mesh* mesh = m_view.mesh().get();
    if (!mesh || !project || !renderer)
        return false;
    if (renderer->busy())
        return false;
    RayHit hit;
    if (!m_view.castRayAtScreen(pos, hit) || !hit.hit)
        return false;
    const int setIndex = project->activeTextureSetIndex;
    TextureSet* set = project->activeTextureSet();
    if (hitOnAnotherSet(*mesh, hit.subMesh, setIndex)) {
        m_refusedOnSet = int(mesh->subMeshes[size_t(hit.subMesh)].materialIndex);
        return false;
    }
    if (!set || !set->visible)
        return false;
    // The Select tool paints into the selection, in its paint-select mode only (the other modes are
    // polygon gestures): Shift adds, Ctrl subtracts.
    if (m_view.tool() == ViewportTool::Select) {
        if (m_view.selectMode() != 0 || !completeDeferredBeforeNewStroke())
            return false;
        return beginPaintSelectAt(pos, pressure, hit, setIndex, m_pressModifiers.testFlag(Qt::ShiftModifier),
                                  m_pressModifiers.testFlag(Qt::ControlModifier));
    }
    DabTarget paintTarget;
    if (!resolveDabTarget(*set, paintTarget))
        return false;
    if (!completeDeferredBeforeNewStroke())
        return false;
    TargetChoice target;
    target.layer = set->layerStack.findLayer(paintTarget.layerId);
    target.toMask = paintTarget.toMask;
    target.maskEntryId = paintTarget.maskEntryId;
    target.channel = set->activeChannelIndex;
    if (!target.layer)
        return false;

    // Stencil dabs take their colour from an image no stroke record holds: the layer is baked before
    // the capture starts, so replay leaves it alone and undo restores before-images.
    const bool stencilStroke = m_view.stencilEnabled() && !target.toMask;
    if (stencilStroke)
        if (Layer* layer = set->layerStack.findLayer(target.layer->id))
            layer->baked = true;
    createCommand(setIndex, target.layer->id, target.toMask, target.channel, target.layer->strokes.size());
    m_capture.begin(&m_view.commandView(), project, setIndex, target.layer,
                    BakedHistoryCapture::StrokeTarget{target.channel, target.toMask, target.maskEntryId});
    m_view.stroke().begin(hit.uv, hit.position);

    const ui::StrokeConfig config = buildStrokeConfig(project->brush, m_view.tool(), m_straightLine, m_smoothIntensity);
    m_driver.setConfig(config);

    render::StrokeContext context;
    context.doMasking = config.doMasking;
    if (context.doMasking)
        context.maskedTextures =
            maskedTexturesFor(setIndex, target.layer->id, target.toMask, target.maskEntryId, target.channel);
    context.resolution = set->resolution;
    context.maskTarget = target.toMask;
    context.stencilStroke = stencilStroke;

    m_view.strokeClip().clear();
    if (config.fill && m_view.bringStoreUpToDate()) {
        context.fillStroke = true;
        const render::GBufferView gbuffer = renderer->activeGbufferView();
        FillClick click;
        click.mode = effectiveFillMode(project->brush);
        click.triangle = hit.triangle;
        click.uv = hit.uv;
        click.setIndex = setIndex;
        click.viewResolution = gbuffer.valid ? gbuffer.resolution : 0;
        click.coverage = gbuffer.valid ? gbuffer.cpuUvMask : nullptr;
        click.setResolution = set->resolution;
        FillMask region = buildFillMask(click, *mesh, m_view.meshFillTriComponents());
        if (!region.bytes.empty()) {
            m_view.strokeClip().mask = std::move(region.bytes);
            m_view.strokeClip().size = region.resolution;
        }
    }
    takeSelectionClip(setIndex);
    m_view.strokeClip().handTo(context);

    renderer->beginStroke(std::move(context));
    m_driver.setStrokeTarget(paintTarget);
    m_driver.beginStroke(pos, pressure);
    m_view.requestRepaint();
    return true;
}

std::vector<std::uint32_t> PaintStrokeLifecycle::maskedTexturesFor(int set, std::uint32_t layerId, bool toMask,
                                                                   std::uint32_t maskEntryId, int channel)
{
    std::vector<std::uint32_t> textures;
    if (!m_view.bringStoreUpToDate())
        return textures;
    render::Renderer& renderer = *m_view.renderer();
    if (toMask) {
        const GLuint texture = renderer.strokeTargetTexture(set, layerId, true, maskEntryId, 0);
        if (texture != 0)
            textures.push_back(texture);
        return textures;
    }
    const TextureSet& ts = m_view.project()->textureSets[size_t(set)];
    for (ChannelKind kind : m_view.project()->brush.channelMask) { // ascending kind order
        const auto it = std::find_if(ts.channels.begin(), ts.channels.end(),
                                     [kind](const Channel& c) { return c.kind == kind; });
        if (it == ts.channels.end())
            continue;
        if (const GLuint texture =
                renderer.strokeTargetTexture(set, layerId, false, 0, int(it - ts.channels.begin())))
            textures.push_back(texture);
    }
    if (textures.empty())
        if (const GLuint texture = renderer.strokeTargetTexture(set, layerId, false, 0, channel))
            textures.push_back(texture);
    return textures;
}

void PaintStrokeLifecycle::takeSelectionClip(int set)
{
    render::Renderer* renderer = m_view.renderer();
    if (!renderer || set < 0 || !renderer->selection().hasSelection(set) || !m_view.bringStoreUpToDate())
        return;
    std::vector<std::uint8_t> clip;
    int side = 0;
    if (!renderer->selection().clip(set, 0, clip, side) || side <= 0)
        return;
    std::vector<std::uint8_t>& mask = m_view.strokeClip().mask;
    if (mask.empty()) {
        mask = std::move(clip);
        m_view.strokeClip().size = side;
    } else if (m_view.strokeClip().size == side && mask.size() == clip.size()) {
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = std::min(mask[i], clip[i]);
    }
    // Otherwise the selection is not recorded, and the stroke is not gated by it.
}

bool PaintStrokeLifecycle::beginPaintSelectAt(QPointF pos, float pressure, const RayHit& hit, int setIndex, bool add,
                                              bool subtract)
{
    m_view.strokeClip().clear();
    if (!m_view.selection().prepStroke(setIndex, add, subtract))
        return false;
    m_view.stroke().begin(hit.uv, hit.position);
    m_driver.setConfig(buildStrokeConfig(m_view.project()->brush, m_view.tool(), m_straightLine, m_smoothIntensity));
    render::StrokeContext context;
    context.selectionStroke = true;
    context.resolution = m_view.project()->textureSets[size_t(setIndex)].resolution;
    m_view.renderer()->beginStroke(std::move(context));
    m_driver.setStrokeTarget(std::nullopt);
    m_driver.beginStroke(pos, pressure);
    m_view.requestRepaint();
    return true;
}

void PaintStrokeLifecycle::addPaintSampleAt(QPointF pos, float pressure)
{
    m_driver.addSample(pos, pressure);
    m_view.requestRepaint();
}

QPointF PaintStrokeLifecycle::snapLineAngle(QPointF from, QPointF to, bool snapOn, int stepDegrees)
{
    const QPointF d = to - from;
    const double distance = std::hypot(d.x(), d.y());
    if (!snapOn || distance < 1e-6)
        return to;
    const double step = stepDegrees > 0 ? stepDegrees * std::numbers::pi / 180.0 : std::numbers::pi / 4.0;
    const double theta = std::round(std::atan2(d.y(), d.x()) / step) * step;
    return from + QPointF(distance * std::cos(theta), distance * std::sin(theta));
}

QPointF PaintStrokeLifecycle::applyLineAngleSnap(QPointF from, QPointF to) const
{
    const Project* project = m_view.project();
    if (!project)
        return to;
    return snapLineAngle(from, to, project->brush.angleSnapEnabled, project->brush.angleSnapDegrees);
}

void PaintStrokeLifecycle::paintStraightLine(QPointF from, QPointF to)
{
    if (!isPaintTool(m_view.tool()) || !m_view.mesh())
        return;
    m_straightLine = true;
    if (tryBeginPaintStrokeAt(from, 1.0f)) {
        const QPointF d = to - from;
        const int n = std::max(1, int(std::floor(std::hypot(d.x(), d.y()) * 0.5)));
        for (int i = 1; i <= n; ++i)
            addPaintSampleAt(from + d * (double(i) / n), 1.0f);
        endPaintStrokeFromInput();
    }
    m_straightLine = false;
}

void PaintStrokeLifecycle::endPaintStrokeFromInput()
{
    m_driver.endStroke();
    m_view.stroke().end();
    finishStroke();
}

void PaintStrokeLifecycle::endStrokeIfActive()
{
    if (!m_view.stroke().active)
        return;
    m_view.stroke().end();
    finishStroke();
}

void PaintStrokeLifecycle::finishStroke()
{
    m_view.commandView().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    m_view.forwardPendingDabs();
    const bool paintSelect = m_view.paintSelectActive();
    // A paint stroke's last dabs are left to the next frame, which paints them under the stroke's
    // own context (through the stencil, as the Fill circle, masked) since its end is queued after
    // them. A paint-select stroke's are painted now, and dropped where they cannot be: its undo step
    // follows the frame that paints them.
    if (render::Renderer* renderer = m_view.renderer()) {
        if (paintSelect && renderer->hasQueuedDabs() && !m_view.renderFrameNow())
            renderer->dropQueuedDabs();
    }
    // The step closes on the layer it was opened for, found again by set and id: the active layer may
    // have changed during the stroke, and a layer that is gone leaves no step.
    if (m_pendingCommand && m_view.project())
        finishPendingStrokeCommand(m_pendingCommand->findLayer());
    if (render::Renderer* renderer = m_view.renderer()) {
        const std::uint64_t ticket = renderer->endStroke();
        if (!paintSelect) {
            const Project* project = m_view.project();
            const TextureSet* set = project ? project->activeTextureSet() : nullptr;
            m_verdictTicket = ticket;
            m_verdictSetName = set ? QString::fromStdString(set->name) : QString();
        }
    }
    // A paint-select stroke becomes its undo step after the frame that paints its last dabs.
    endSelectStroke();
    m_view.setPaintSelect(false, false);
    m_view.requestRepaint();
}

void PaintStrokeLifecycle::takeStrokeVerdict()
{
    const render::Renderer* renderer = m_view.renderer();
    if (m_verdictTicket == 0 || !renderer)
        return;
    const std::optional<bool> reachedNothing = renderer->strokeReachedNothing(m_verdictTicket);
    if (!reachedNothing)
        return;
    m_verdictTicket = 0;
    if (*reachedNothing)
        reportStrokeReachedNothing(m_verdictSetName);
}

// Once per stroke: its dabs were painted, but every texel test turned them away (no texel of the
// active set under them, faces turned from the camera, UVs outside the texture).
void PaintStrokeLifecycle::reportStrokeReachedNothing(const QString& name)
{
    m_view.announceStrokeRefused(
        QCoreApplication::translate("Viewport3D", "Nothing was painted: the stroke reached no texel of texture set '%1'")
            .arg(name));
}

void PaintStrokeLifecycle::finishPendingStrokeCommand(Layer* layer)
{
    if (!m_pendingCommand) {
        m_capture.clearPending();
        return;
    }
    Project* project = m_view.project();
    if (project && layer) {
        m_pendingCommand->setStrokeEndCount(layer->strokes.size());
        if (m_pendingCommand->strokeCount() > 0) {
            if (!m_capture.holdsHistory()) {
                project->undoStack.push(std::move(m_pendingCommand));
                m_capture.clearPending();
            } else {
                // The last dabs are painted by the next frame; the after-images wait for it.
                m_capture.finishDeferred = true;
                m_deferredAtFrame = m_view.frameCounter();
            }
            return;
        }
    }
    m_pendingCommand.reset();
    m_capture.clearPending();
}

void PaintStrokeLifecycle::flushDeferredBakedFinish()
{
    if (!m_capture.finishDeferred)
        return;
    Project* project = m_view.project();
    if (m_pendingCommand && project && m_capture.holdsHistory()) {
        // The after-images are read after a frame that came after the release (their read paints the
        // dabs it left): read in the release, they would cost it the stroke's last dabs.
        if (m_view.frameCounter() == m_deferredAtFrame)
            return;
        m_capture.attachAfterAndInvalidate(&m_view.commandView(), *m_pendingCommand);
        project->undoStack.push(std::move(m_pendingCommand));
    }
    m_pendingCommand.reset();
    m_capture.clearPending();
}

bool PaintStrokeLifecycle::completeDeferredBeforeNewStroke()
{
    // Until the frame after a stroke's end, the renderer holds that stroke's settings (into the
    // selection, tip, stencil, masks, island) for its last queued dabs, and that frame then clears
    // them: a new stroke begun before it would have its own settings replaced and wiped. That frame
    // runs now. Where it cannot, selection dabs are dropped rather than painted into the layer.
    if (render::Renderer* renderer = m_view.renderer()) {
        if (renderer->strokeEndPending() && !m_view.renderFrameNow() && renderer->paintsIntoSelection())
            renderer->dropQueuedDabs();
    }
    takeStrokeVerdict();
    if (!m_capture.finishDeferred)
        return true;
    if (m_view.frameCounter() == m_deferredAtFrame)
        m_view.renderFrameNow();
    flushDeferredBakedFinish();
    return !m_capture.finishDeferred;
}

void PaintStrokeLifecycle::flushPendingPaint()
{
    if (!m_view.renderer())
        return;
    m_view.forwardPendingDabs();
    m_view.renderFrameNow();
    flushDeferredBakedFinish();
    takeStrokeVerdict();
}

bool PaintStrokeLifecycle::beginStrokeFromExternal(const std::array<float, 2>& uv, const std::array<float, 3>& worldPos,
                                                   std::uint32_t layerId, int channel, bool toMask)
{
    Project* project = m_view.project();
    if (!project || m_view.stroke().active)
        return false;
    if (!completeDeferredBeforeNewStroke())
        return false;
    m_view.strokeClip().clear();
    const int setIndex = project->activeTextureSetIndex;
    takeSelectionClip(setIndex);
    TextureSet* set = project->activeTextureSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    createCommand(setIndex, layerId, toMask, channel, layer ? layer->strokes.size() : 0);
    std::uint32_t entryId = 0;
    if (toMask && set && set->layerStack.activeLayerId == layerId &&
        set->layerStack.activeEditTarget == LayerStack::EditTarget::MaskEntry)
        if (const MaskEntry* entry = set->layerStack.activeMaskEntry())
            entryId = entry->id;
    m_capture.begin(&m_view.commandView(), project, setIndex, layer,
                    BakedHistoryCapture::StrokeTarget{channel, toMask, entryId});
    m_view.stroke().begin(uv, worldPos);
    return true;
}

void PaintStrokeLifecycle::beginSelectStrokeFromExternal(const std::array<float, 2>& uv,
                                                         const std::array<float, 3>& world, bool add,
                                                         bool subtract)
{
    TexelSelection& selection = m_view.selection();
    render::Renderer* renderer = m_view.renderer();
    if (!m_view.project() || !renderer || m_view.stroke().active || selection.strokeActive())
        return;
    // A baked-layer step still waiting for its after-images is completed first, as a 3D start does;
    // dropping it would lose the previous stroke's undo step.
    if (!completeDeferredBeforeNewStroke())
        return;
    // Per-stroke state as a stroke start in the 3D view resets it.
    m_view.strokeClip().clear();
    const int set = m_view.project()->activeTextureSetIndex;
    if (set < 0 || !selection.prepStroke(set, add, subtract))
        return;
    render::StrokeContext context;
    context.selectionStroke = true;
    context.resolution = renderer->canvasResolution(set);
    renderer->beginStroke(std::move(context));
    m_view.stroke().begin(uv, world);
    m_view.requestRepaint();
}

void PaintStrokeLifecycle::endSelectStroke()
{
    TexelSelection& selection = m_view.selection();
    if (!selection.strokeActive())
        return;
    selection.endStroke();
    if (m_view.stroke().active) {
        m_view.stroke().end();
        if (render::Renderer* renderer = m_view.renderer())
            renderer->endStroke();
    }
    m_view.requestRepaint();
}

void PaintStrokeLifecycle::cancel()
{
    m_straightLine = false;
    if (strokeRunning()) {
        m_driver.cancelStroke();
        m_view.stroke().end();
        if (render::Renderer* renderer = m_view.renderer())
            renderer->endStroke();
        // What a paint-select stroke changed so far stays, as one step.
        endSelectStroke();
        m_pendingCommand.reset();
        m_capture.clearPending();
        m_verdictTicket = 0;
        return;
    }
    // A stroke that already ended keeps its step when its last dabs have been painted.
    flushDeferredBakedFinish();
    takeStrokeVerdict();
    m_verdictTicket = 0;
    m_pendingCommand.reset();
    m_capture.clearPending();
}

} // namespace tsln
