#pragma once

#include "mesh/Mesh.h"
#include "model/PaintOperation.h"
#include "model/Stroke.h"
#include "render/StrokeRecording.h"
#include "session/ViewControls.h"
#include "viewport/OrbitCamera.h"
#include "viewport/ViewportToolState.h"
#include "viewport/stroke/FillRegionMask.h"
#include "viewport/stroke/ViewportTool.h"

#include <QColor>
#include <QMatrix4x4>
#include <QOpenGLWidget>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {

class DocumentSession;
class GradientController;
class LinePreviewOverlay;
class MeshQueryIndex;
class PaintStrokeLifecycle;
class Project;
class SelectionGestures;
class StencilController;
class TexelSelection;
class ViewCapture;
class ViewportInput;
class ViewportToolContext;

namespace render {
class Renderer;
} // namespace render

// The 3D paint viewport: a view of a document session. It keeps the camera, the cursor, the tools
// and their input, and shows the frame it asks of the session at its size: the session draws it in
// its own context and the view copies it into its framebuffer. Signals that react to a frame are
// posted to the event loop, so their slots never run inside the frame. Its tools and the UV view
// reach it through a ViewportToolContext, internal to this library; panels through ViewControls.
class Viewport3D : public QOpenGLWidget, public ViewControls
{
    Q_OBJECT

public:
    using Tool = ViewportTool;

    // The brush cursor, written by mouse moves.
    using CursorState = ViewportCursor;

    // A view of `session`, which outlives it.
    explicit Viewport3D(DocumentSession& session, QWidget* parent = nullptr);
    // A view with a session of its own (a view alone, in tools and tests); the session goes with it.
    explicit Viewport3D(QWidget* parent = nullptr);
    ~Viewport3D() override;

    DocumentSession& session() const { return *m_session; }

    // The mesh shown, handed to the session; the camera is fitted to it.
    void setMesh(std::shared_ptr<const Mesh> mesh);
    const std::shared_ptr<const Mesh>& mesh() const { return m_mesh; }
    // Ray casts and closest points over the current mesh; null without one. Built by setMesh.
    const std::shared_ptr<const MeshQueryIndex>& meshQueryIndex() const { return m_queryIndex; }

    void setViewMode(int mode);
    int viewMode() const { return m_viewMode; }
    // Leaving the Gradient tool discards an unconfirmed gradient; any tool change drops an open
    // selection gesture.
    void setTool(Tool tool);
    Tool tool() const { return m_tool; }
    void cancelInteraction();

    // Paint strokes: paints what the last stroke left queued, at once (a repaint() of a GL widget
    // only schedules its frame), and completes its undo step.
    void flushPendingPaint() override;
    // While true, Undo and Redo must wait: they would shift the records the running stroke covers.
    bool strokeRunning() const override;

    // ID-map pick: view mode 17 while on; a left click picks the hovered material-ID colour.
    void setIdPickMode(bool on) override;
    bool idPickMode() const override { return m_idPickMode; }

    void setStencilEnabled(bool on);
    bool stencilEnabled() const { return m_stencilEnabled; }
    // The stencil's image, which starts centred at scale 1, and its placement put back to that.
    void setStencilImage(const QImage& image);
    void restoreStencilDefault();

    // The Gradient tool's axis, settings and confirm (Viewport3DTools.cpp wires the view's tools).
    GradientController& gradient() { return *m_gradient; }
    // What this library's tools and the UV view reach of the view.
    ViewportToolContext& toolContext();

    // Selection mode of the Select tool (0 paint-select, 1 lasso, 2 polyline, 3 rectangle).
    int selectMode() const;
    void setSelectMode(int mode);
    void refreshSelectionCue();
    // The Select menu's edits on the active set; each change is one undo step.
    TexelSelection& selection() { return *m_selection; }

    OrbitCamera& camera() { return *m_camera; }
    const OrbitCamera& camera() const { return *m_camera; }
    void setCameraOrthographic(bool on);
    bool cameraOrthographic() const;
    // Width over height of the last resize (1 for a zero height).
    float aspectRatio() const { return m_aspect; }

    bool isGlInitialised() const { return m_glInitialised; }
    std::uint32_t frameCounter() const { return m_frameCounter; }
    const CursorState& cursor() const { return m_cursor; }

    // External-edit capture and reprojection through this view's camera.
    ViewCapture& capture() { return *m_capture; }
    const ViewCapture& capture() const { return *m_capture; }

signals:
    void deviceCreated();
    void deviceDestroyed();
    void meshChanged(std::shared_ptr<const tsln::Mesh> mesh);
    void activeSetAutoSwitched(int newIndex);
    void viewModeChanged(int mode);
    void brushColorPicked();
    void stencilEnabledChanged(bool on);
    void idColorPicked(const QColor& color);
    void idPickModeChanged(bool active);
    void brushAdjustedByGesture();
    void smoothIntensityChanged(const QString& readout);
    // A press that would have painted was refused, or a stroke painted nothing, for a reason the
    // user can act on; the text says what happened.
    void strokeRefused(const QString& message);
    void selectionActiveChanged(bool active);
    void toolShortcut(int tool);
    void lightAdjustedByGesture();
    void lightRotationReadout(const QString& readout);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // ViewControls: the gradient and the repaint, which the view's own callers reach through
    // gradient() and update().
    void scheduleRepaint() override { update(); }
    void setGradientSettings(int type, int blendMode, float opacity) override;
    void setGradientRamp(const std::vector<GradientStop>& stops) override;
    void confirmGradient() override;
    void cancelGradient() override;

    class SessionHost;
    class ToolContext;
    void init();
    Project* project() const;
    render::Renderer* renderer() const;
    void postToEventLoop(std::function<void()> fn);
    // What the view lets go of when its session shows another project.
    void projectReplacing(Project* next);
    // Runs one frame at once into the session's frame of this view (shown at the next regular
    // paint); false when the widget is hidden or has no renderer or context yet.
    bool renderFrameNow();
    // Runs the frame in the session's context; false without a renderer.
    bool renderSessionFrame();
    // Records and hands the queued dabs to the renderer (the frame does it too); without a renderer
    // the dabs wait.
    void forwardPendingDabs();
    void updateIdPickHover(QPointF position);
    void cancelPolygonGesture();
    // Fits the camera to the box for the view's present shape and remembers the framing.
    void frameBox(const QVector3D& min, const QVector3D& max);
    bool rendererBusy() const;
    // What the renderer is busy with, as the notice of a refused stroke; empty while it is free.
    QString rendererBusyNotice() const;
    // Lets go of what the view holds in its own context while it still can be made current.
    void releaseViewGl();
    // The camera the dabs of a frame are recorded against: its matrix and eye, and the pixel size.
    RecordCamera recordCamera(const QMatrix4x4& viewProj, const QVector3D& eye) const;
    void forwardPendingDabs(const RecordCamera& camera);
    // How the pending dabs are recorded against `camera` (which must outlive the result): the
    // stroke's clip, the tool and the stroke brush's tip.
    StrokeRecordingInputs dabRecording(const RecordCamera& camera) const;
    void initTools();
    // Frame steps of the tools: before the renderer draws, and after.
    void toolsBeforeRender();
    void toolsAfterRender();

    std::unique_ptr<DocumentSession> m_ownSession; // only for a view with a session of its own
    DocumentSession* m_session = nullptr;
    bool m_sessionGone = false; // a session the view was given went before the view
    std::unique_ptr<OrbitCamera> m_camera;
    std::unique_ptr<Stroke> m_stroke;
    std::shared_ptr<const Mesh> m_mesh;
    std::shared_ptr<const MeshQueryIndex> m_queryIndex;
    TriComponentCache m_triComponents;
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    unsigned m_presentFramebuffer = 0; // in the view's context
    std::unique_ptr<SessionHost> m_sessionHost;
    std::unique_ptr<ToolContext> m_toolContext;
    QMetaObject::Connection m_contextGoing;
    bool m_glInitialised = false;
    // Inside a resize, whose frame leaves the document's work to the next one.
    bool m_resizing = false;
    // The mesh's box as the camera last framed it, and the camera that framing left: until the
    // camera moves, a view that changes shape frames the box again.
    struct Framing
    {
        QVector3D min, max;
        OrbitCamera camera;
    };
    std::optional<Framing> m_framing;
    std::uint32_t m_frameCounter = 0;
    float m_aspect = 1.0f;
    int m_viewMode = 0;
    Tool m_tool = Tool::Paint;
    bool m_stencilEnabled = false;
    // A paint-select gesture runs (its dabs go to the selection), and whether it erases.
    bool m_paintSelect = false;
    bool m_paintSelectErase = false;
    StrokeClip m_strokeClip; // the running stroke's recording state
    bool m_idPickMode = false;
    int m_savedViewMode = 0;
    bool m_idHoverValid = false;
    QVector3D m_idHoverColor{0.0f, 0.0f, 0.0f};
    CursorState m_cursor;
    std::unique_ptr<ViewCapture> m_capture;
    std::unique_ptr<PaintStrokeLifecycle> m_strokes;
    std::unique_ptr<ViewportInput> m_input;
    std::unique_ptr<TexelSelection> m_selection;
    std::unique_ptr<SelectionGestures> m_gestures;
    std::unique_ptr<GradientController> m_gradient;
    std::unique_ptr<StencilController> m_stencil;
    LinePreviewOverlay* m_linePreview = nullptr; // child widget
};

} // namespace tsln
