/*
 * Lets the user drag a gradient axis over the mesh and then merges the result into a paint layer.
 * press and drag cast rays to set the ends, and fillFrameInputs passes them to each frame's
 * preview while showAxisAfterFrame draws the axis over it. confirm renders the gradient to an
 * image, composites it over the captured channel and pushes an undoable command. Until then the
 * layer is untouched, and cancel just ends the preview.
 */
#include "viewport/GradientTool.h"

#include "commands/GradientCommand.h"
#include "model/Project.h"
#include "session/GradientComposite.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/ViewportToolContext.h"

#include <QMetaObject>

#include <memory>

namespace tsln {
namespace {

QVector3D toVector(const std::array<float, 3>& p)
{
    return {p[0], p[1], p[2]};
}

double squaredDistance(QPointF a, QPointF b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

} // namespace

void GradientController::setRamp(const std::vector<GradientStop>& stops)
{
    // Stored before the checks, so that stops set without a renderer or context are still there
    // for restoreRamp.
    m_ramp = stops;
    render::Renderer* renderer = m_view.renderer();
    if (!renderer || !m_view.makeContextCurrent())
        return;
    renderer->setGradientRamp(stops);
    m_view.requestRepaint();
}

void GradientController::restoreRamp(render::Renderer& renderer) const
{
    if (!m_ramp.empty())
        renderer.setGradientRamp(m_ramp);
}

void GradientController::press(QPointF position)
{
    RayHit hit;
    if (!m_view.castRayAtScreen(position, hit) || !hit.hit)
        return;
    const QVector3D point = toVector(hit.position);
    // Grabbing needs an active world-space axis: UV ends hold (u, v, 0), which has no meaning as a
    // point to project to the screen.
    if (active && space == 1) {
        const double ds = squaredDistance(m_view.worldToScreen(start), position);
        const double de = squaredDistance(m_view.worldToScreen(end), position);
        // The limit of 144 is 12 pixels squared. A press 5 pixels from the start and 10 from the
        // end gives 25 and 100, both in reach, and takes the nearer start; a tie also goes to the
        // start.
        if (ds <= kGrabRadiusSquared && ds <= de) {
            grabbedEnd = 0;
            start = point;
        } else if (de <= kGrabRadiusSquared) {
            grabbedEnd = 1;
            end = point;
        } else {
            // A press away from both ends replaces the old axis with one of zero length, whose end
            // then follows the drag.
            start = end = point;
            grabbedEnd = 1;
        }
    } else {
        start = end = point;
        grabbedEnd = 1;
    }
    // Set after the test above, which needs the space the old axis was in.
    space = 1;
    active = true;
    dragging = true;
    m_view.requestRepaint();
}

void GradientController::drag(QPointF position)
{
    RayHit hit;
    // While the cursor is off the mesh, the grabbed end stays at its last hit.
    if (!m_view.castRayAtScreen(position, hit) || !hit.hit)
        return;
    (grabbedEnd == 0 ? start : end) = toVector(hit.position);
    m_view.requestRepaint();
}

void GradientController::endDrag()
{
    // `active` stays set, so the preview remains and its ends can be grabbed again until confirm
    // or cancel.
    dragging = false;
    m_view.requestRepaint();
}

// confirm renders from these values while the preview uses those of fillFrameInputs. A new setting
// has to go into both, or the confirmed fill would differ from what was previewed.
render::Renderer::GradientPreviewParams GradientController::params() const
{
    render::Renderer::GradientPreviewParams p;
    p.mode = space;
    for (int k = 0; k < 3; ++k) {
        p.a[k] = start[k];
        p.b[k] = end[k];
    }
    p.type = type;
    p.blendMode = blendMode;
    p.opacity = opacity;
    return p;
}

void GradientController::fillFrameInputs(render::Renderer::FrameInputs& inputs) const
{
    if (!active || m_view.tool() != ViewportTool::Gradient)
        return;
    inputs.gradientPreviewActive = true;
    inputs.gradientPointA = {start.x(), start.y(), start.z()};
    inputs.gradientPointB = {end.x(), end.y(), end.z()};
    inputs.gradientType = type;
    inputs.gradientMode = space;
    inputs.gradientBlendMode = blendMode;
    inputs.gradientOpacity = opacity;
}

void GradientController::showAxisAfterFrame()
{
    LinePreviewOverlay* overlay = m_view.linePreview();
    if (!overlay)
        return;
    if (!active || space != 1 || m_view.tool() != ViewportTool::Gradient) {
        // An axis left from a world-space gradient that moved to UV space; hidden outside the frame.
        if (overlay->mode == LinePreviewOverlay::GradientAxis && overlay->isVisible())
            QMetaObject::invokeMethod(overlay, &LinePreviewOverlay::hidePreview, Qt::QueuedConnection);
        return;
    }
    // The ends are surface points, so their screen positions are worked out again after each frame
    // to follow the camera.
    overlay->showGradientAxis(m_view.worldToScreen(start), m_view.worldToScreen(end));
}

bool GradientController::confirm()
{
    render::Renderer* renderer = m_view.renderer();
    Project* project = m_view.project();
    if (!renderer || !project || !active)
        return false;
    const int set = project->activeTextureSetIndex;
    if (set < 0 || set >= int(project->textureSets.size()))
        return false;
    const TextureSet& ts = project->textureSets[size_t(set)];
    const Layer* layer = ts.layerStack.activeLayer();
    const int slot = ts.activeChannelIndex;
    // The fill needs an active layer of the Paint kind and a valid active channel; otherwise the
    // gradient stays previewed.
    if (!layer || layer->kind != LayerKind::Paint || slot < 0 || slot >= int(ts.channels.size()))
        return false;
    const std::uint32_t layerId = layer->id;
    const Channel channel = ts.channels[size_t(slot)];
    // The context has to be current before the capture and the gradient rendering below.
    if (!m_view.makeContextCurrent())
        return false;
    const std::vector<QImage> captured = m_view.captureLayerChannels(set, layerId, {slot});
    // When nothing was captured, `before` is a null image, and that is what the composite and the
    // command receive.
    const QImage before = captured.empty() ? QImage() : captured.front();
    const QImage gradient = renderer->renderGradientImage(set, params());
    if (gradient.isNull())
        return false;
    const QImage after = compositeGradientOver(before, gradient, channel);
    project->undoStack.push(std::make_unique<GradientCommand>(&m_view.commandView(), project, set, layerId,
                                                              slot, before, after, "Gradient Fill"));
    // Cleared after the push, so every failed return above leaves the gradient active and confirm
    // can be tried again.
    active = false;
    dragging = false;
    if (LinePreviewOverlay* overlay = m_view.linePreview())
        overlay->hidePreview();
    m_view.requestRepaint();
    return true;
}

// The ends, settings and ramp keep their values; just the preview stops.
void GradientController::cancel()
{
    active = false;
    dragging = false;
    if (LinePreviewOverlay* overlay = m_view.linePreview())
        overlay->hidePreview();
    m_view.requestRepaint();
}

} // namespace tsln
