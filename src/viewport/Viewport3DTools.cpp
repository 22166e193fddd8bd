// The 3D viewport's tools beside painting: the stencil, the gradient, texel selections and the
// lasso, polyline and rectangle gestures. The logic lives in their own classes; this file wires them
// to the view and its frame.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "session/EditWaitNotice.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/SelectionGestures.h"
#include "viewport/StencilController.h"
#include "viewport/TexelSelection.h"

#include <algorithm>

namespace tsln {

// Needs m_toolContext, which the selection, the gradient and the stencil are given here. The
// overlay is a child widget and goes with the view, so it is held by a plain pointer.
void Viewport3D::initTools()
{
    m_selection = std::make_unique<TexelSelection>(*m_toolContext);
    m_gradient = std::make_unique<GradientController>(*m_toolContext);
    m_stencil = std::make_unique<StencilController>();
    m_stencil->init(*m_toolContext);
    m_linePreview = new LinePreviewOverlay(this);
    SelectionGestures::Hooks hooks;
    hooks.preview = [this](const std::vector<QPointF>& points, QPointF cursor, bool closed, bool rubberBand) {
        if (m_linePreview)
            m_linePreview->showPoints(points, cursor, closed, rubberBand);
    };
    hooks.hidePreview = [this] {
        if (m_linePreview)
            m_linePreview->hidePreview();
    };
    // The finished outline becomes a selection edit here, so the gestures need not know
    // TexelSelection.
    hooks.commit = [this](const std::vector<QPointF>& points, bool add, bool subtract) {
        m_selection->commitScreenPolygon(points, add, subtract);
    };
    m_gestures = std::make_unique<SelectionGestures>(std::move(hooks));
}

void Viewport3D::setTool(Tool tool)
{
    if (tool == m_tool)
        return;
    const Tool previous = m_tool;
    m_tool = tool;
    // m_tool already holds the new tool at this point, so a tool() call made while the gesture or
    // the gradient is being dropped returns the new one. The old tool is kept in a local for the
    // gradient test.
    cancelPolygonGesture();
    if (previous == Tool::Gradient)
        m_gradient->cancel();
}

bool Viewport3D::rendererBusy() const
{
    if (!renderer())
        return false;
    return renderer()->busy();
}

QString Viewport3D::rendererBusyNotice() const
{
    const render::Renderer* r = renderer();
    if (!r || !r->busy())
        return {};
    // Several kinds of work may run at once, so the order sets which one is named: a layer rebuild
    // before a bake, and the surface notice for whatever else keeps the renderer busy.
    if (r->fullReplayRunning())
        return editWaitNotice(EditWait::LayerRebuild);
    if (!r->bakeIdle())
        return editWaitNotice(EditWait::Bake);
    return editWaitNotice(EditWait::Surface);
}

// Dereferences the renderer without a test, so it may only run in a frame that has one.
void Viewport3D::toolsBeforeRender()
{
    m_stencil->pushParams(*renderer());
    m_stencil->syncOverlay();
}

void Viewport3D::toolsAfterRender()
{
    m_gradient->showAxisAfterFrame();
    // Finishing is posted, not called, so that it runs from the event loop once this frame is
    // over.
    if (m_selection->finishPending())
        postToEventLoop([this] { m_selection->finishStrokeAfterFrame(); });
}

// ---------------------------------------------------------------------------------------------
// Selections

int Viewport3D::selectMode() const
{
    return project() ? project()->brush.selectMode : 0;
}

void Viewport3D::setSelectMode(int mode)
{
    // Out-of-range modes go to the nearest valid one: 7 becomes 3 and -1 becomes 0. Without a
    // project nothing is stored, but the open gesture, begun under the earlier mode, is still
    // dropped.
    if (project())
        project()->brush.selectMode = std::clamp(mode, 0, 3);
    cancelPolygonGesture();
    update();
}

void Viewport3D::refreshSelectionCue()
{
    if (!project())
        return;
    const int set = project()->activeTextureSetIndex;
    // A missing renderer or a negative set index counts as no selection, so listeners then get
    // false. Without a project no signal is sent.
    emit selectionActiveChanged(renderer() && set >= 0 && renderer()->selection().hasSelection(set));
}

// ---------------------------------------------------------------------------------------------
// The Gradient tool as panels drive it

void Viewport3D::setGradientSettings(int type, int blendMode, float opacity)
{
    m_gradient->type = type;
    m_gradient->blendMode = blendMode;
    m_gradient->opacity = std::clamp(opacity, 0.0f, 1.0f);
    update();
}

void Viewport3D::setGradientRamp(const std::vector<GradientStop>& stops)
{
    m_gradient->setRamp(stops);
}

void Viewport3D::confirmGradient()
{
    m_gradient->confirm();
}

void Viewport3D::cancelGradient()
{
    m_gradient->cancel();
}

// ---------------------------------------------------------------------------------------------
// Polygon gestures

void Viewport3D::cancelPolygonGesture()
{
    // Does nothing while m_gestures is not made or no gesture is open, so callers need not ask
    // first.
    if (m_gestures && m_gestures->open())
        m_gestures->cancel();
}

} // namespace tsln
