/*
 * Turns the viewport's mouse, pen, wheel, key and drop events into strokes, selections, stencil
 * and gradient drags, brush and light changes and camera moves, acting on the view through its
 * ViewportToolContext. A press decides what the gesture is and records it in the drag flags and
 * m_pressedButton; the moves that follow act on that record, and the release clears it. Pen events
 * that are not taken stay ignored, so Qt sends them again as mouse events and they follow the same
 * path. A mouse stroke leaves its end as the anchor from which a later Ctrl+Shift click draws a
 * line.
 */
#include "viewport/ViewportInput.h"

#include "io/UserImageReader.h"
#include "mesh/Mesh.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "renderer/Renderer.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/OrbitCamera.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/SelectionGestures.h"
#include "viewport/StencilController.h"
#include "session/ViewportReadbacks.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/stroke/TextureSetHit.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsln {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// In radians, about 89 degrees. Stopping short of straight up leaves the light direction a small
// horizontal part, from which the next move can read the azimuth back.
constexpr float kElevationLimit = 1.5533f;
constexpr float kMaxBrushSize = 4096.0f;
const char* const kSmartMaterialMime = "application/x-tsln-smartmaterial";
const char* const kImageAssetMime = "application/x-tsln-imageasset";

// Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11. Move deltas and the release
// test both use it, so they compare like with like.
QPoint wholePixels(QPointF p)
{
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

// Returns -1 for a key that selects no tool, so callers must test for a negative result before
// using it as a tool.
int toolForKey(int key)
{
    switch (key) {
    case Qt::Key_B:
        return int(ViewportTool::Paint);
    case Qt::Key_A:
        return int(ViewportTool::Airbrush);
    case Qt::Key_E:
        return int(ViewportTool::Eraser);
    case Qt::Key_F:
        return int(ViewportTool::Fill);
    case Qt::Key_S:
        return int(ViewportTool::Select);
    case Qt::Key_G:
        return int(ViewportTool::Gradient);
    default:
        return -1;
    }
}

// Tools whose Ctrl and Ctrl+Shift clicks are brush gestures: straight lines, size and angle drags.
bool takesBrushGestures(ViewportTool tool)
{
    return isPaintTool(tool) && tool != ViewportTool::Select;
}

bool orbitModifierHeld(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::AltModifier);
}

} // namespace

ViewportInput::ViewportInput(ViewportToolContext& view) : m_view(view) {}

ViewportInput::~ViewportInput() = default;

// Forgets the gesture in progress without announcing anything. The line anchor stays, so a later
// Ctrl+Shift click still joins on to it.
void ViewportInput::cancel()
{
    m_pressedButton = 0;
    m_cameraDrag = m_brushSizeDrag = m_brushAngleDrag = m_lightDrag = false;
    m_penPassesThrough = false;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void ViewportInput::mousePress(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool alt = orbitModifierHeld(mods);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const ViewportTool tool = m_view.tool();
    const bool paintTool = isPaintTool(tool);
    const bool gestureTool = takesBrushGestures(tool);
    const bool hasMesh = m_view.mesh() != nullptr;
    PaintStrokeLifecycle& strokes = m_view.strokes();

    // Recorded before anyone claims the press, since the first move measures its distance from
    // here. Branches that take the whole gesture set m_pressedButton back to 0, so that later
    // moves do not turn the camera as well.
    m_lastMousePos = wholePixels(pos);
    m_pressedButton = int(button);
    m_cameraDrag = false;

    // From here on the order of the tests is the priority of the gestures: the first that claims
    // the press returns. A selection gesture comes first, and camera navigation gets what is left
    // at the end.
    if (tryBeginSelectionGesture(pos, mods, button)) {
        m_pressedButton = 0;
        return;
    }
    if (m_view.idPickMode() && button == Qt::LeftButton && !alt) {
        // Read again at the click itself, since no move need have come before it. Validity and
        // colour are copied before setIdPickMode(false), which clears the hover. The mode ends
        // even when nothing could be picked.
        m_view.updateIdPickHover(pos);
        const bool valid = m_view.idHoverValid();
        const QVector3D c = m_view.idHoverColor();
        m_view.setIdPickMode(false);
        if (valid)
            m_view.announceIdColorPicked(QColor::fromRgbF(std::clamp(c.x(), 0.0f, 1.0f),
                                                          std::clamp(c.y(), 0.0f, 1.0f),
                                                          std::clamp(c.z(), 0.0f, 1.0f), 1.0f));
        m_pressedButton = 0;
        return;
    }
    if (button == Qt::LeftButton && gestureTool && ctrl && shift && !alt) {
        if (!hasMesh)
            return;
        // A refused line leaves the anchor where the last stroke or line ended.
        if (refusedWhileBusy(pos))
            return;
        // The snapped end becomes the next anchor, so repeated clicks at A, B and C give the
        // joined lines A to B and B to C. Storing the raw click instead would leave gaps whenever
        // the snap moved the end.
        if (m_lineAnchorValid) {
            const QPointF end = strokes.applyLineAngleSnap(m_lineAnchor, pos);
            strokes.paintStraightLine(m_lineAnchor, end);
            m_lineAnchor = end;
        } else {
            // With no anchor yet, the click paints a single dab and sets the first anchor. The
            // straight-line state is switched on for that dab only and must be off again before an
            // ordinary stroke begins.
            strokes.setStraightLine(true);
            if (strokes.tryBeginPaintStrokeAt(pos, 1.0f))
                strokes.endPaintStrokeFromInput();
            strokes.setStraightLine(false);
            m_lineAnchor = pos;
        }
        m_lineAnchorValid = true;
        m_view.requestRepaint();
        return;
    }
    if (button == Qt::LeftButton && gestureTool && ctrl && !alt) {
        // Only marks the drag; mouseMove changes the brush. Without a mesh the flag stays false.
        m_brushAngleDrag = hasMesh;
        return;
    }
    // Tested before the light drag, so with a brush tool Ctrl+Shift+right is a size drag. To turn
    // the light finely with such a tool, Ctrl has to go down after the press.
    if (button == Qt::RightButton && gestureTool && ctrl && !alt) {
        m_brushSizeDrag = hasMesh;
        return;
    }
    if (button == Qt::RightButton && shift && !alt) {
        m_lightDrag = true;
        return;
    }
    // The stencil is asked before the gradient and the paint tools, so a press that it takes
    // paints nothing. One that it declines goes on to them.
    if (button == Qt::LeftButton && !alt && m_view.stencilEnabled() && m_view.stencil().tryPress(pos)) {
        m_pressedButton = 0;
        return;
    }
    if (button == Qt::LeftButton && !alt && tool == ViewportTool::Gradient) {
        m_view.gradient().press(pos);
        m_pressedButton = 0;
        return;
    }
    if (button == Qt::LeftButton && paintTool && !alt) {
        // A press on the model that cannot paint now does nothing but say why: it neither paints
        // later nor turns the camera. A press beside the model still orbits.
        if (refusedWhileBusy(pos)) {
            m_pressedButton = 0;
            return;
        }
        strokes.driver().tiltX = strokes.driver().tiltY = 0.0f; // a mouse has no tilt
        strokes.setPressModifiers(mods);
        // The mouse has no pressure, so its dabs are painted at the full 1.0. A stroke that begins
        // keeps m_pressedButton set, which is how mouseMove knows to add samples.
        if (strokes.tryBeginPaintStrokeAt(pos, 1.0f)) {
            if (tool == ViewportTool::Fill) {
                // One click, one dab, one undo step.
                strokes.endPaintStrokeFromInput();
                m_pressedButton = 0;
            }
            return;
        }
        // The stroke did not begin. If the press fell on a part of another texture set, this says
        // so; either way the press goes on to become a camera drag.
        reportPressOnAnotherSet();
    }
    if (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton) {
        // A camera drag and an open selection gesture would both want the moves, so the gesture is
        // dropped.
        m_view.cancelSelectionGesture();
        m_cameraDrag = true;
    }
}

// Returns true when the press was taken by a lasso, polyline or rectangle. Mode 0 is paint-select,
// which goes through the stroke path instead. While the renderer is busy it declines, so that the
// press reaches refusedWhileBusy and the user is told why.
bool ViewportInput::tryBeginSelectionGesture(QPointF position, Qt::KeyboardModifiers modifiers,
                                             Qt::MouseButton button)
{
    const int mode = m_view.selectMode();
    if (m_view.rendererBusy() || m_view.tool() != ViewportTool::Select || !m_view.project() || mode == 0 ||
        modifiers.testFlag(Qt::AltModifier))
        return false;
    return m_view.gestures().press(mode, position, modifiers, button);
}

// True only for a press on the model while the renderer is busy, after announcing the reason. The
// notice is tested first, which spares the ray cast whenever the renderer is free.
bool ViewportInput::refusedWhileBusy(QPointF position)
{
    const QString notice = m_view.rendererBusyNotice();
    if (notice.isEmpty())
        return false;
    RayHit hit;
    if (!m_view.castRayAtScreen(position, hit) || !hit.hit)
        return false;
    m_view.announceStrokeRefused(notice);
    return true;
}

void ViewportInput::reportPressOnAnotherSet()
{
    // A pen's refused press comes back as a mouse press, so saying it here says it once per press.
    const int set = m_view.strokes().refusedOnSet();
    const Project* project = m_view.project();
    // A negative index means that no set refused the stroke. The sign is tested before the cast to
    // size_t, which would turn -1 into a huge number.
    if (set < 0 || !project || size_t(set) >= project->textureSets.size())
        return;
    const QString name = QString::fromStdString(project->textureSets[size_t(set)].name);
    m_view.announceStrokeRefused(
        QCoreApplication::translate(
            "Viewport3D", "This part belongs to texture set '%1': pick it in Texture Sets to paint it")
            .arg(name));
}

// Qt delivers the second press of a fast pair as a double click only. Unless it closes a polyline
// it is handled as a plain press, or every second quick click would be lost.
void ViewportInput::mouseDoubleClick(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_view.gestures().closePolyline())
        return;
    mousePress(event);
}

void ViewportInput::updateCursorAt(QPointF position)
{
    ViewportCursor& cursor = m_view.cursor();
    RayHit hit;
    if (isPaintTool(m_view.tool()) && m_view.castRayAtScreen(position, hit) && hit.hit) {
        cursor.onMesh = true;
        cursor.worldPos = QVector3D(hit.position[0], hit.position[1], hit.position[2]);
        cursor.worldNormal = QVector3D(hit.normal[0], hit.normal[1], hit.normal[2]);
    } else {
        // Only the flag changes; position and normal keep the last hit, so they may be read only
        // while onMesh is true.
        cursor.onMesh = false;
    }
}

void ViewportInput::mouseMove(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // Drags that own the pointer are served first and return, so the camera and brush code below
    // does not see their moves.
    if (m_view.stencil().dragMode() != stencil::DragMode::None) {
        m_view.stencil().dragMove(pos, event->modifiers().testFlag(Qt::ShiftModifier));
        return;
    }
    GradientController& gradient = m_view.gradient();
    if (m_view.tool() == ViewportTool::Gradient && gradient.dragging) {
        gradient.drag(pos);
        return;
    }
    // A camera drag keeps its moves even if a gesture is there; otherwise an open gesture may take
    // them.
    if (!m_cameraDrag && m_view.gestures().move(pos, false))
        return;
    if (m_view.idPickMode() && !m_cameraDrag) {
        m_view.updateIdPickHover(pos);
        return;
    }
    // With no button down the move is only a hover: it updates the line preview and the brush
    // cursor and changes nothing in the project.
    if (event->buttons() == Qt::NoButton) {
        updateLinePreviewAt(pos, event->modifiers());
        updateCursorAt(pos);
        m_view.requestRepaint();
        return;
    }
    // Both ends are rounded, not their difference, so the deltas of a drag add up to its whole
    // travel and slow moves of less than a pixel are not lost.
    const QPoint now = wholePixels(pos);
    const int dx = now.x() - m_lastMousePos.x();
    const int dy = now.y() - m_lastMousePos.y();
    m_lastMousePos = now;
    const Qt::KeyboardModifiers mods = event->modifiers();
    Project* project = m_view.project();
    OrbitCamera& camera = m_view.camera();

    if (m_brushAngleDrag && project) {
        // Half a degree per pixel. fmod keeps the sign of its input, so negative results are
        // lifted back into the range from 0 to 360: rotation 10 with dx -40 gives -10, then 350.
        const float angle = std::fmod(project->brush.rotation + 0.5f * float(dx), 360.0f);
        project->brush.rotation = angle < 0.0f ? angle + 360.0f : angle;
    } else if (m_brushSizeDrag && project) {
        Brush& brush = project->brush;
        // Only the larger direction of each move counts, so size and hardness do not change
        // together, and an exact diagonal changes neither. Moving 20 pixels right adds 10 to the
        // size; 30 pixels down adds 0.1 to the hardness.
        if (std::abs(dx) > std::abs(dy))
            brush.sizePixels = std::clamp(brush.sizePixels + 0.5f * float(dx), 1.0f, kMaxBrushSize);
        else if (std::abs(dy) > std::abs(dx))
            brush.hardness = std::clamp(brush.hardness + float(dy) / 300.0f, 0.0f, 1.0f);
    } else if (m_lightDrag && project) {
        // Taken by reference, so the new direction is written straight into the project. Ctrl is
        // read at each move, so the fine rate can be switched in the middle of a drag.
        auto& light = project->lighting.lights[0];
        const KeyLightTurn turn = turnKeyLight(light.direction, dx, dy, mods.testFlag(Qt::ControlModifier));
        light.direction = turn.direction;
        m_view.requestRepaint();
        m_view.announceLightRotationReadout(turn.readout);
    } else if (m_pressedButton == Qt::LeftButton) {
        // Alt held during a stroke turns the camera instead of adding samples; the stroke itself
        // stays active until the release.
        if (m_view.stroke().active && !orbitModifierHeld(mods)) {
            updateCursorAt(pos);
            m_view.strokes().addPaintSampleAt(pos, 1.0f);
        } else {
            // Shift makes the orbit snap to steps of 45 degrees. The snap stays on in the camera
            // until mouseRelease switches it off.
            if (mods.testFlag(Qt::ShiftModifier))
                camera.setAngleSnap(true, kPi / 4.0f);
            camera.orbit(-float(dx) * 0.008f, -float(dy) * 0.008f);
        }
    } else if (m_pressedButton == Qt::MiddleButton) {
        camera.pan(float(dx) * 0.002f, float(dy) * 0.002f);
    } else if (m_pressedButton == Qt::RightButton) {
        camera.dolly(float(dy) * 0.005f);
    }
    m_view.requestRepaint();
}

void ViewportInput::updateLinePreviewAt(QPointF position, Qt::KeyboardModifiers modifiers)
{
    LinePreviewOverlay* overlay = m_view.linePreview();
    // With a gradient active the overlay is left as it is, neither shown nor hidden from here.
    if (!overlay || (m_view.tool() == ViewportTool::Gradient && m_view.gradient().active))
        return;
    const bool straightLine = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier)
        && m_lineAnchorValid && takesBrushGestures(m_view.tool());
    // The preview end goes through the same snap as the click in mousePress, so the line shown is
    // the line that a click there would paint.
    if (straightLine)
        overlay->showStraightLine(m_lineAnchor, m_view.strokes().applyLineAngleSnap(m_lineAnchor, position));
    else if (overlay->isVisible())
        overlay->hidePreview();
}

void ViewportInput::mouseRelease(QMouseEvent* event)
{
    // The releases are tried in the same order as the moves: stencil, gradient, selection gesture.
    // Whichever owned the drag ends it, and the rest of the release is skipped.
    if (m_view.stencil().dragMode() != stencil::DragMode::None) {
        m_view.stencil().endDrag();
        m_pressedButton = 0;
        return;
    }
    if (m_view.tool() == ViewportTool::Gradient && m_view.gradient().dragging) {
        m_view.gradient().endDrag();
        m_pressedButton = 0;
        return;
    }
    if (m_view.gestures().release(event->position(), event->button())) {
        m_pressedButton = 0;
        return;
    }
    const bool strokeWasActive = m_view.stroke().active;
    m_cameraDrag = false;
    m_pressedButton = 0;
    m_view.camera().setAngleSnap(false, kPi / 4.0f);
    // Announced once at the end of the drag, not at each move, although the brush itself has
    // followed every move.
    if (m_brushSizeDrag || m_brushAngleDrag) {
        m_brushSizeDrag = m_brushAngleDrag = false;
        m_view.announceBrushAdjustedByGesture();
    }
    if (m_lightDrag) {
        m_lightDrag = false;
        m_view.announceLightAdjustedByGesture();
    }
    if (strokeWasActive) {
        // The release point is where the stroke must end, should the pointer have moved since the
        // last move event.
        const QPointF releasedAt = event->position();
        // Compared in whole pixels, so a difference that rounds away adds no second dab at the
        // same place. The sample has to be added before the stroke is ended below.
        if (event->button() == Qt::LeftButton && !orbitModifierHeld(event->modifiers()) &&
            wholePixels(releasedAt) != m_lastMousePos) {
            m_lastMousePos = wholePixels(releasedAt);
            m_view.strokes().addPaintSampleAt(releasedAt, 1.0f);
        }
        m_view.strokes().endPaintStrokeFromInput();
        // A following Ctrl+Shift click draws its line from where this stroke ended.
        m_lineAnchor = QPointF(m_lastMousePos);
        m_lineAnchorValid = true;
    }
    m_view.requestRepaint();
}

// Turns the direction into azimuth around the y axis and elevation above the horizontal, moves
// these by the drag, and converts back to a unit vector. From (0, 0, 1), 100 pixels right at the
// normal rate add 0.8 radians, giving about (0.72, 0, 0.70) and a readout of 46 degrees.
ViewportInput::KeyLightTurn ViewportInput::turnKeyLight(const std::array<float, 3>& direction, int dx, int dy,
                                                        bool fine)
{
    double x = direction[0], y = direction[1], z = direction[2];
    const double lengthSquared = x * x + y * y + z * z;
    double azimuth = 0.0;
    double elevation = 0.0;
    // A vector this short has no usable direction, and dividing by its length could give
    // infinities. It is taken as straight up, which the clamp below then brings to the limit.
    if (lengthSquared < 1e-8) {
        elevation = std::asin(1.0); // straight up
    } else {
        const double length = std::sqrt(lengthSquared);
        // A direction that is already of unit length is left untouched, which saves needless
        // rounding. The clamp before asin is still needed, since a y slightly above 1 would give
        // NaN.
        if (std::abs(length - 1.0) > 1e-5) {
            x /= length;
            y /= length;
            z /= length;
        }
        azimuth = std::atan2(x, z);
        elevation = std::asin(std::clamp(y, -1.0, 1.0));
    }
    const double rate = fine ? 0.0008 : 0.008;
    azimuth += dx * rate;
    // Screen y grows downwards, so dragging up raises the light. The azimuth has no limit and may
    // pass a full turn.
    elevation = std::clamp(elevation - dy * rate, double(-kElevationLimit), double(kElevationLimit));

    KeyLightTurn out;
    out.direction = {float(std::sin(azimuth) * std::cos(elevation)), float(std::sin(elevation)),
                     float(std::cos(azimuth) * std::cos(elevation))};
    // For the readout only: fmod keeps the sign, so -90 degrees is shown as 270.
    double azDeg = std::fmod(azimuth * 180.0 / std::numbers::pi, 360.0);
    if (azDeg < 0.0)
        azDeg += 360.0;
    out.azimuthDegrees = azDeg;
    out.elevationDegrees = elevation * 180.0 / std::numbers::pi;
    out.readout = QStringLiteral("Key light \u2014 Az %1\u00b0  El %2\u00b0")
                      .arg(QString::number(azDeg, 'f', 0), QString::number(out.elevationDegrees, 'f', 0));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tablet

void ViewportInput::tablet(QTabletEvent* event)
{
    // Only what the pen paints is taken here; everything else (Alt, tools that do not paint, a press
    // off the mesh and what follows it) reaches the mouse handlers, so a pen navigates like a mouse.
    event->ignore();
    const bool penPaints = isPaintTool(m_view.tool()) && !orbitModifierHeld(event->modifiers());
    PaintStrokeLifecycle& strokes = m_view.strokes();
    const QPointF pos = event->position();
    const float pressure = float(event->pressure());
    switch (event->type()) {
    case QEvent::TabletPress:
        // Assumed at each press until something below takes it. A press left to the mouse handlers
        // must take its moves and release with it, or they would see a gesture without its end.
        m_penPassesThrough = true;
        if (!penPaints)
            return;
        if (tryBeginSelectionGesture(pos, event->modifiers(), Qt::LeftButton)) {
            m_penPassesThrough = false;
            // Remembered for the whole gesture, so its moves and release go to the selection
            // whatever the modifiers do meanwhile.
            m_penSelects = true;
            event->accept();
            return;
        }
        // Scales the tilt in degrees to the range from -1 to 1: 30 degrees gives 0.5, and 60 or
        // more gives 1. It is set before the stroke begins so that the first dab has it too.
        strokes.driver().tiltX = std::clamp(float(event->xTilt()) / 60.0f, -1.0f, 1.0f);
        strokes.driver().tiltY = std::clamp(float(event->yTilt()) / 60.0f, -1.0f, 1.0f);
        strokes.setPressModifiers(event->modifiers());
        // If no stroke begins, the event stays ignored and returns as a mouse press, which then
        // orbits or reports the refusal.
        if (strokes.tryBeginPaintStrokeAt(pos, pressure)) {
            m_penPassesThrough = false;
            event->accept();
        }
        return;
    case QEvent::TabletMove:
        if (m_penSelects) {
            m_view.gestures().move(pos, false);
            event->accept();
            return;
        }
        // Alt pressed during a pen stroke makes penPaints false, so such moves add no samples
        // while the stroke stays open.
        if (m_penPassesThrough || !penPaints || !m_view.stroke().active)
            return;
        strokes.driver().tiltX = std::clamp(float(event->xTilt()) / 60.0f, -1.0f, 1.0f);
        strokes.driver().tiltY = std::clamp(float(event->yTilt()) / 60.0f, -1.0f, 1.0f);
        strokes.addPaintSampleAt(pos, pressure);
        event->accept();
        return;
    case QEvent::TabletRelease:
        if (m_penSelects) {
            m_penSelects = false;
            m_view.gestures().release(pos, Qt::LeftButton);
            event->accept();
            return;
        }
        if (m_penPassesThrough) {
            m_penPassesThrough = false;
            return;
        }
        // Does not ask penPaints: the stroke has to end even if Alt is down when the pen lifts.
        if (m_view.stroke().active) {
            strokes.endPaintStrokeFromInput();
            event->accept();
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Wheel

void ViewportInput::wheel(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (event->modifiers().testFlag(Qt::ShiftModifier) && m_view.mesh()) {
        // Some platforms report Shift+wheel as horizontal scrolling, so x is used when y is zero.
        // A delta of 240 gives 2 steps; 60 gives none and leaves the event without effect.
        const int notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120; // truncated toward zero
        if (notches == 0)
            return;
        PaintStrokeLifecycle& strokes = m_view.strokes();
        strokes.setSmoothIntensity(strokes.smoothIntensity() + notches);
        // Read back after setting, so that both readouts show the value actually kept and not the
        // one asked for. Intensity 3 is shown as a 7 by 7 kernel.
        const int intensity = strokes.smoothIntensity();
        m_view.announceSmoothIntensity(
            QStringLiteral("Smooth intensity: %1 / 8   (%2\u00d7%2 kernel)").arg(intensity).arg(2 * intensity + 1));
        showSmoothReadout();
        m_view.requestRepaint();
        return;
    }
    // Each notch of 120 dollies by -0.1. The division is in floating point, so fine-grained wheels
    // move the camera by fractions of a notch.
    m_view.camera().dolly(float(delta.y()) / 120.0f * -0.1f);
    m_view.requestRepaint();
}

void ViewportInput::showSmoothReadout()
{
    // Built at the first use and kept. The label is a child of the view widget and the timer a
    // child of the label, so both go with the widget. The label lets mouse events through, so it
    // cannot block painting beneath it.
    if (!m_smoothLabel) {
        m_smoothLabel = new QLabel(&m_view.widget());
        m_smoothLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_smoothLabel->setFocusPolicy(Qt::NoFocus);
        m_smoothLabel->setStyleSheet(QStringLiteral(
            "QLabel{background:rgba(20,20,20,205);color:#fff;border:1px solid rgba(255,255,255,70);"
            "border-radius:4px;padding:3px 7px;font-weight:bold;}"));
        m_smoothTimer = new QTimer(m_smoothLabel);
        m_smoothTimer->setInterval(150);
        QObject::connect(m_smoothTimer, &QTimer::timeout, m_smoothLabel, [this] {
            // Polled every 150 ms while the label is shown. The query asks for the present
            // keyboard state, so a Shift release that sent no key event here is noticed too.
            if (QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier))
                return;
            m_smoothLabel->hide();
            m_smoothTimer->stop();
        });
    }
    const int intensity = m_view.strokes().smoothIntensity();
    // Adding 4, half the divisor, rounds to the nearest percent: intensity 3 gives 304 / 8 = 38.
    m_smoothLabel->setText(QStringLiteral("Smooth  %1%").arg((100 * intensity + 4) / 8));
    m_smoothLabel->adjustSize();
    // Relies on adjustSize above for the label's width. The inner max keeps the upper bound from
    // falling below 0 in a view narrower than the label, where clamp would be undefined.
    const int x = std::clamp(m_lastMousePos.x() + 18, 0,
                             std::max(0, m_view.viewSize().width() - m_smoothLabel->width()));
    const int y = std::clamp(m_lastMousePos.y() + 18, 0,
                             std::max(0, m_view.viewSize().height() - m_smoothLabel->height()));
    m_smoothLabel->move(x, y);
    m_smoothLabel->raise();
    m_smoothLabel->show();
    m_smoothTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Keys

float ViewportInput::bracketBrushSize(float size, bool up)
{
    // Steps by one pixel or ten percent, whichever is more, so small brushes still change visibly:
    // 5 goes up to 6, and 50 to 55. Downwards 5 gives 4, and 50 gives about 45.5.
    const float next = up ? std::max(size + 1.0f, size * 1.1f) : std::min(size - 1.0f, size / 1.1f);
    return std::clamp(next, 1.0f, kMaxBrushSize);
}

// Returns true when the key was used; the view passes the others on. The order matters for Escape
// and Enter: ID picking comes first, then an open selection gesture, then an active gradient.
bool ViewportInput::keyPress(QKeyEvent* event)
{
    const int key = event->key();
    const bool repeat = event->isAutoRepeat();
    if (m_view.idPickMode() && key == Qt::Key_Escape && !repeat) {
        m_view.setIdPickMode(false);
        return true;
    }
    if (key == Qt::Key_V && !repeat) {
        // The key counts as used even when there was no colour to pick.
        pickColorAt(m_view.widget().mapFromGlobal(QCursor::pos()));
        return true;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!repeat && m_view.gestures().open()) {
        if (key == Qt::Key_Escape) {
            m_view.cancelSelectionGesture();
            return true;
        }
        // An Enter that closes no polyline is not used up here and goes on to the gradient test.
        if (enter && m_view.gestures().closePolyline())
            return true;
    }
    GradientController& gradient = m_view.gradient();
    if (!repeat && m_view.tool() == ViewportTool::Gradient && gradient.active) {
        if (enter) {
            gradient.confirm();
            return true;
        }
        if (key == Qt::Key_Escape) {
            gradient.cancel();
            return true;
        }
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Tool keys work only without modifiers, so a combination such as Ctrl+S does not select a
    // tool. The tool is only announced here; the listener does the switching.
    if (!repeat && mods == Qt::NoModifier) {
        if (const int tool = toolForKey(key); tool >= 0) {
            m_view.announceToolShortcut(tool);
            return true;
        }
    }
    // Auto-repeat is allowed here, unlike for the keys above, so holding a bracket keeps resizing
    // the brush.
    if ((key == Qt::Key_BracketRight || key == Qt::Key_BracketLeft) && m_view.project()) {
        Brush& brush = m_view.project()->brush;
        brush.sizePixels = bracketBrushSize(brush.sizePixels, key == Qt::Key_BracketRight);
        m_view.announceBrushAdjustedByGesture();
        m_view.requestRepaint();
        return true;
    }
    return false;
}

float ViewportInput::linearToSrgb(float c)
{
    // Written as a negated comparison so that NaN also gives 0; a plain c <= 0 would let it
    // through. The result lies between 0 and 1: an input of 0.5 gives about 0.735.
    if (!(c > 0.0f))
        return 0.0f;
    if (c > 1.0f)
        return 1.0f;
    if (c <= 0.0031308f)
        return 12.92f * c;
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Takes the brush colour from the base-colour composite under the pointer. It returns false and
// leaves the brush alone when anything it needs is absent; the brush is written only after the
// last test.
bool ViewportInput::pickColorAt(QPointF position)
{
    Project* project = m_view.project();
    const Mesh* mesh = m_view.mesh().get();
    if (!mesh || !project || !m_view.renderer() || !m_view.readbacks().readChannelComposite)
        return false;
    RayHit hit;
    const int setIndex = project->activeTextureSetIndex;
    // A hit on another set is refused because its UV would be looked up in the active set's
    // texture and give an unrelated colour.
    if (!m_view.castRayAtScreen(position, hit) || !hit.hit || hitOnAnotherSet(*mesh, hit.subMesh, setIndex))
        return false;
    const TextureSet* set = project->activeTextureSet();
    if (!set)
        return false;
    const auto it = std::find_if(set->channels.begin(), set->channels.end(),
                                 [](const Channel& c) { return c.kind == ChannelKind::BaseColor; });
    if (it == set->channels.end())
        return false;
    // The readback wants the channel's place in the set's list, which is the distance from the
    // start to the entry found.
    const QImage image = m_view.readbacks().readChannelComposite(setIndex, int(it - set->channels.begin()));
    if (image.isNull())
        return false;
    // A UV of exactly 1 would land one past the end: in an image 1024 wide it gives 1024, clamped
    // to 1023. Coordinates outside 0 to 1 take the edge texel and do not wrap around.
    const int x = std::clamp(int(hit.uv[0] * float(image.width())), 0, image.width() - 1);
    const int y = std::clamp(int(hit.uv[1] * float(image.height())), 0, image.height() - 1);
    const QColor texel = image.pixelColor(x, y);
    Brush& brush = project->brush;
    brush.color[0] = linearToSrgb(float(texel.redF()));
    brush.color[1] = linearToSrgb(float(texel.greenF()));
    brush.color[2] = linearToSrgb(float(texel.blueF()));
    m_view.announceBrushColorPicked();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Drops

std::optional<QString> ViewportInput::smartMaterialDropPath(const QMimeData& data)
{
    if (!data.hasFormat(kSmartMaterialMime))
        return std::nullopt;
    const QString path = QString::fromUtf8(data.data(kSmartMaterialMime)).trimmed();
    if (path.isEmpty() || !path.endsWith(QStringLiteral(".tsmat"), Qt::CaseInsensitive))
        return std::nullopt;
    // The path comes from another application: a folder, device or FIFO could block the GUI thread.
    const QFileInfo info(path);
    // The path must be absolute, name an existing regular file and read as a local file URL.
    // Anything else is treated as no path at all.
    if (!info.isAbsolute() || !info.isFile() || QUrl::fromUserInput(path).scheme() != QStringLiteral("file"))
        return std::nullopt;
    return info.absoluteFilePath();
}

QImage ViewportInput::stencilImageFromDrop(const QMimeData& data) const
{
    const Project* project = m_view.project();
    if (!project)
        return {};
    bool ok = false;
    // The drop carries the asset's id as text. Empty or non-numeric text clears ok and gives a
    // null image.
    const uint id = QString::fromUtf8(data.data(kImageAssetMime)).trimmed().toUInt(&ok);
    if (!ok)
        return {};
    for (const ImageAsset& asset : project->importedImages) {
        // An entry without bytes is passed over and the search goes on, so it does not hide a
        // later one with the same id.
        if (asset.id != id || asset.bytes.empty())
            continue;
        return UserImageReader::decode(asset.bytes);
    }
    return {};
}

void ViewportInput::dragEnter(QDragEnterEvent* event)
{
    // Image assets are only taken as the stencil image, so only while the stencil is on.
    const QMimeData* data = event->mimeData();
    // Only the formats are tested while dragging; what the data holds is examined in drop, which
    // may still refuse it.
    if (data && (data->hasFormat(kSmartMaterialMime) || (m_view.stencilEnabled() && data->hasFormat(kImageAssetMime))))
        event->acceptProposedAction();
}

void ViewportInput::drop(QDropEvent* event)
{
    // Only a checked smart-material path is taken. Image assets need the stencil.
    const QMimeData* data = event->mimeData();
    if (data && m_view.stencilEnabled() && data->hasFormat(kImageAssetMime)) {
        const QImage image = stencilImageFromDrop(*data);
        // An image that cannot be found or decoded does not end the drop: the same data may still
        // hold a smart-material path, which is tried next.
        if (!image.isNull()) {
            m_view.stencil().setImage(image);
            event->acceptProposedAction();
            return;
        }
    }
    const std::optional<QString> path = data ? smartMaterialDropPath(*data) : std::nullopt;
    if (!path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_view.applySmartMaterialFile(*path);
}

} // namespace tsln
