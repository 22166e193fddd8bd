// The UV canvas's tool gestures besides painting: paint-select strokes, the lasso, polyline and
// rectangle selections, the UV-space gradient and the straight-line preview. Every change goes
// through the 3D viewport, so its undo steps are those of the same edits made in 3D.
#include "viewport/UvViewport2DCanvas.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/SelectionGestures.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/stroke/Uv2DStrokeDriver.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

// The stroke settings of a paint-select stroke: the brush's size, tip spacing and pressure response;
// everything else (no stabiliser, no scatter, plain deposits) keeps the driver's defaults. Ctrl erases.
ui::StrokeConfig selectionStrokeConfig(const Brush& brush, bool erase)
{
    ui::StrokeConfig c;
    c.radius = strokeRadius(brush);
    c.spacingPercent = strokeSpacingPercent(brush);
    // The pressure values are held in range here: a threshold of 0 becomes 0.1 and a softness of
    // 1.5 becomes 1, so the threshold can never reach zero.
    c.pressureThresholdMax = std::clamp(brush.pressureThresholdMax, 0.1f, 1.0f);
    c.pressureSoftness = std::clamp(brush.pressureSoftness, -1.0f, 1.0f);
    c.erase = erase;
    return c;
}

} // namespace

void UvViewport2DCanvas::createGestures()
{
    // The overlay is a child widget, so Qt deletes it with the canvas. The hooks below capture
    // this canvas and are handed to a gesture object the canvas owns.
    m_overlay = new LinePreviewOverlay(this);
    m_overlay->hide();
    SelectionGestures::Hooks hooks;
    hooks.preview = [this](const std::vector<QPointF>& points, QPointF cursor, bool closed, bool rubberBand) {
        m_overlay->showPoints(points, cursor, closed, rubberBand);
    };
    hooks.hidePreview = [this] { m_overlay->hidePreview(); };
    // The gesture works in widget pixels and the selection in UV, so the points are converted
    // here, all with one placement taken at the commit.
    hooks.commit = [this](const std::vector<QPointF>& points, bool add, bool subtract) {
        std::vector<QPointF> uv;
        uv.reserve(points.size());
        const UvPlacement p = placement();
        for (const QPointF& point : points)
            uv.push_back(widgetToUv(p, point));
        // Fewer than three points enclose no area, so nothing is committed; the repaint below
        // still clears what was drawn of the shape.
        if (tools() && uv.size() > 2)
            tools()->selection().commitUvPolygon(uv, add, subtract);
        update();
    };
    m_gestures = std::make_unique<SelectionGestures>(std::move(hooks));
}

bool UvViewport2DCanvas::beginPaintSelectAt(QPointF position, float pressure)
{
    // tryBeginStrokeAt has already checked the tools, the renderer and that it is not busy; call
    // this through it.
    render::Renderer& renderer = *tools()->renderer();
    if (tools()->selectMode() != SelectionGestures::PaintSelect || !renderer.activeTextureSet())
        return false;
    const QPointF uv = widgetToUv(placement(), position);
    std::array<float, 3> world{};
    // A press outside the square, or where no surface position can be read, is refused here,
    // before the viewport has opened anything that would need closing.
    if (!insideUvSquare(uv) || !sampleSurface(float(uv.x()), float(uv.y()), world))
        return false;
    // Asks for the keys held at this moment rather than those of the event, as this function is
    // given none. Shift and Ctrl are read separately, so both can be true.
    const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    const bool add = keys.testFlag(Qt::ShiftModifier);
    const bool subtract = keys.testFlag(Qt::ControlModifier);
    // The viewport opens the selection's undo capture and the renderer's selection stroke.
    tools()->strokes().beginSelectStrokeFromExternal({float(uv.x()), float(uv.y())}, world, add, subtract);
    // The call above gives no result that is used, so the viewport's own state tells whether the
    // selection stroke really opened.
    if (!tools()->paintSelectActive())
        return false;
    // endPaintStroke reads this flag to close a selection stroke instead of a paint stroke, so it
    // is set once the viewport's stroke is open.
    m_selectStroke = true;
    m_driver->setConfig(selectionStrokeConfig(renderer.brush(), subtract));
    // A selection stroke has no layer or mask to paint, and clearing the target also removes the
    // one left by an earlier paint stroke. Settings and target must both be in place before
    // beginStroke takes the first sample.
    m_driver->setStrokeTarget(std::nullopt);
    m_driver->beginStroke(position, pressure);
    update();
    return true;
}

void UvViewport2DCanvas::finishSel2dPolyline(bool commit)
{
    if (commit)
        m_gestures->closePolyline();
    else
        m_gestures->cancel();
    update();
}

// ---------------------------------------------------------------------------------------------
// Gradient

void UvViewport2DCanvas::setGradientAxis(QPointF start, QPointF end)
{
    // The tools must exist here: both pressGradient and dragGradient rely on their caller for that
    // check.
    GradientController& g = tools()->gradient();
    g.start = QVector3D(float(start.x()), float(start.y()), 0.0f);
    g.end = QVector3D(float(end.x()), float(end.y()), 0.0f);
    // Space 0 marks an axis held in UV, with z unused. pressGradient and paintGradientAxis test
    // for it, so an axis in another space is neither grabbed nor drawn on this canvas.
    g.space = 0;
    g.active = true;
    // The drag is tracked by the canvas's own m_gradientDrag, so the shared controller is not
    // marked as dragging.
    g.dragging = false;
    tools()->requestRepaint();
}

// Starts a new gradient of zero length at the press, unless the press falls near an end of the
// present UV axis; that end then jumps to the cursor and the other one stays.
void UvViewport2DCanvas::pressGradient(QPointF at)
{
    const UvPlacement p = placement();
    const QPointF uv = widgetToUv(p, at);
    const GradientController& g = tools()->gradient();
    m_movingEnd = true;
    QPointF start = uv, end = uv;
    m_gradientAnchor = uv;
    if (g.active && g.space == 0) {
        const QPointF oldStart(g.start.x(), g.start.y()), oldEnd(g.end.x(), g.end.y());
        // Distances are taken in widget pixels, so the ends are equally easy to grab at any zoom.
        // They stay squared, which saves the root: an end 3 pixels across and 4 down from the
        // press gives 25.
        const QPointF toStart = uvToWidget(p, oldStart) - at, toEnd = uvToWidget(p, oldEnd) - at;
        const double ds = QPointF::dotProduct(toStart, toStart), de = QPointF::dotProduct(toEnd, toEnd);
        // When both ends are in reach the nearer one is taken, and the start wins a tie. A
        // zero-length axis is therefore grabbed by its start.
        if (ds <= GradientController::kGrabRadiusSquared && ds <= de) {
            m_movingEnd = false;
            m_gradientAnchor = end = oldEnd;
        } else if (de <= GradientController::kGrabRadiusSquared) {
            m_gradientAnchor = start = oldStart;
        }
    }
    setGradientAxis(start, end);
    m_gradientDrag = true;
}

void UvViewport2DCanvas::dragGradient(QPointF at)
{
    const QPointF uv = widgetToUv(placement(), at);
    // The anchor goes back in on the side it came from, so dragging one end past the other does
    // not swap the gradient's direction.
    if (m_movingEnd)
        setGradientAxis(m_gradientAnchor, uv);
    else
        setGradientAxis(uv, m_gradientAnchor);
}

void UvViewport2DCanvas::paintGradientAxis(QPainter& painter)
{
    if (!tools())
        return;
    const GradientController& g = tools()->gradient();
    // An axis in another space has no meaning as UV points, so it is not drawn.
    if (!g.active || g.space != 0)
        return;
    const UvPlacement p = placement();
    LinePreviewOverlay::drawGradientAxis(painter, uvToWidget(p, {g.start.x(), g.start.y()}),
                                         uvToWidget(p, {g.end.x(), g.end.y()}));
}

void UvViewport2DCanvas::showStraightLinePreview(QPointF cursor)
{
    // The same angle snap is applied in straightLineTo, so the preview shows the line a click
    // would paint. The caller has checked that m_lastPoint is valid.
    m_overlay->showStraightLine(
        m_lastPoint, tools() ? tools()->strokes().applyLineAngleSnap(m_lastPoint, cursor) : cursor);
}

} // namespace tsln
