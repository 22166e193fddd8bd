#pragma once

#include "mesh/Mesh.h"
#include "model/DocumentNotifier.h"
#include "model/PaintOperation.h"
#include "model/Stroke.h"
#include "io/SmartMaterial.h"
#include "render/BakeSettings.h"
#include "render/StrokeRecording.h"
#include "viewport/BakeUndoRecorder.h"
#include "viewport/OrbitCamera.h"
#include "viewport/LinkedCommandViewport.h"
#include "viewport/ViewportFrameLink.h"
#include "viewport/ViewportReadbacks.h"
#include "viewport/ViewportToolState.h"
#include "viewport/stroke/FillRegionMask.h"
#include "viewport/stroke/ViewportTool.h"

#include <QColor>
#include <QMatrix4x4>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {

class GradientController;
class LinePreviewOverlay;
class MeshQueryIndex;
class PaintStrokeLifecycle;
class Project;
class SelectionGestures;
class StencilController;
class TexelSelection;
class ViewportInput;
class ViewportToolContext;

namespace render {
class Renderer;
struct FrameDirtyMarks;
} // namespace render

// The 3D paint viewport. Everything other parts of the program want the GPU to do passes through it
// as state that the next paintGL hands to the renderer in one fixed order: queued texture uploads,
// queued dabs, change marks, bake requests, then camera and cursor. Signals that react to a frame
// are posted to the event loop, so their slots never run inside the frame. Its tools and the UV view
// reach it through a ViewportToolContext, internal to this library.
class Viewport3D : public QOpenGLWidget, public LinkedCommandViewport
{
    Q_OBJECT

public:
    using Tool = ViewportTool;
    using PendingTextureUpload = tsln::PendingTextureUpload;

    // Marks set by commands, editors and tools since the last frame; consumed by the next one.
    using ChangeMarks = ViewportFrameLink::ChangeMarks;

    // The brush cursor, written by mouse moves.
    using CursorState = ViewportCursor;

    explicit Viewport3D(QWidget* parent = nullptr);
    ~Viewport3D() override;

    // Wiring. A different project (or none) drops the uploads and bake requests queued for the old one.
    void setProject(Project* project);
    Project* project() const { return m_link.project(); }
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
    void flushPendingPaint();
    // While true, Undo and Redo must wait: they would shift the records the running stroke covers.
    bool strokeRunning() const;
    // Every layer is being rebuilt from its strokes (after a load, a smart material, a format
    // change); from a new request until the next frame it reads false, as the replay restarts.
    bool fullReplayRunning() const;

    // ID-map pick: view mode 17 while on; a left click picks the hovered material-ID colour.
    void setIdPickMode(bool on);
    bool idPickMode() const { return m_idPickMode; }

    void setStencilEnabled(bool on);
    bool stencilEnabled() const { return m_stencilEnabled; }

    // The Gradient tool's axis, settings and confirm (Viewport3DTools.cpp wires the view's tools).
    GradientController& gradient() { return *m_gradient; }
    // What this library's tools and the UV view reach of the view.
    ViewportToolContext& toolContext();

    // Selection mode of the Select tool (0 paint-select, 1 lasso, 2 polyline, 3 rectangle).
    int selectMode() const;
    void setSelectMode(int mode);
    void refreshSelectionCue();
    // Select menu on the active set; each change is one undo step.
    void selectAll();
    void deselectAll();
    void invertSelection();
    void reselectSelection();
    void maskToSelection();
    void selectionToMask();
    void growSelection(int texels);
    void shrinkSelection(int texels);
    void featherSelection(int texels);

    OrbitCamera& camera() { return *m_camera; }
    const OrbitCamera& camera() const { return *m_camera; }
    void setCameraOrthographic(bool on);
    bool cameraOrthographic() const;
    // Width over height of the last resize (1 for a zero height).
    float aspectRatio() const { return m_aspect; }

    render::Renderer* renderer() const { return m_link.renderer(); }
    bool isGlInitialised() const { return m_glInitialised; }
    std::uint32_t frameCounter() const { return m_frameCounter; }
    const CursorState& cursor() const { return m_cursor; }

    void setFilterParamDragActive(bool active);
    QImage readFinalNormal(int set, int size);

    // Dabs for the next frame, from the stroke drivers of both views.
    void enqueueDab(const PaintOperation& op) { m_link.enqueueDab(op); }
    const std::vector<PaintOperation>& pendingDabs() const { return m_link.pendingDabs(); }

    // Change marks. markCompositeDirty(set) is the light form (a blend mode or opacity edit).
    void markCompositeDirty(int set) { m_link.markCompositeDirty(set); }
    using LinkedCommandViewport::markCompositeDirty;
    const ChangeMarks& changeMarks() const { return m_link.changeMarks(); }
    void setSuppressMutationSignal(bool on) { m_link.setSuppressMutationSignal(on); }
    bool suppressMutationSignal() const { return m_link.suppressMutationSignal(); }
    // Set after a project load; loadDrainCompleted is posted once the renderer has settled.
    void setLoadDrainPending(bool on) { m_link.setLoadDrainPending(on); }
    bool loadDrainPending() const { return m_link.loadDrainPending(); }

    // Bake requests for the next frame: ORs a map mask into the set's request (a zero mask, or a set
    // the project does not have, is ignored).
    void requestBake(int set, std::uint32_t mapMask);
    const std::map<int, std::uint32_t>& bakeRequests() const { return m_link.bakeRequests(); }

    // Mesh-map bakes and slots (ViewportBakes.cpp). Every run or slot change is one "Bake Mesh Maps"
    // undo step holding each touched slot's state, resolution and pixels before and after.
    render::BakeSettings bakeSettings; // edited in place by the bake dialog, handed over by pushBakeSettings
    void captureBakeBefore(int set, std::uint32_t mapMask);
    void setBakeResolution(int set, int resolution);
    void pushBakeSettings();
    void cancelBake();
    void finalizeBakeAfter(bool force);
    void discardPendingBakeCommand();
    void assignMeshMapImage(int set, int map, const QImage& image, std::uint32_t imageId, bool flipY);
    void clearMeshMapSlot(int set, int map);
    const BakeUndoRecorder& bakeUndoRecorder() const { return m_bakeUndo; }
    // Whether the renderer has no bake running or queued and none is waiting for the next frame.
    bool bakeRunOver() const;

    // Smart materials (ViewportSmartMaterials.cpp).
    void applySmartMaterialFile(const QString& path);
    bool saveSmartMaterial(std::uint32_t layerId, const QString& path, const QString& name, QString& error);
    void collectSmartMaterialBlobs(const Layer& layer, int set, int channelCount,
                                   std::vector<SmartMaterial::PaintBlob>& out);
    // The thumbnail of a view capture: cropped to the pixels with alpha above 8 grown by 8, fitted
    // into 192 x 192. Null for a null capture.
    static QImage smartMaterialThumbnail(const QImage& capture);
    // Shows a warning over the viewport; replaceable so that no test waits on a modal box.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> showWarning;

    // External-edit capture and reprojection (ViewportReprojection.cpp).
    QImage captureViewForEditing(int scale);
    void applyCapturedEdit(const QImage& image, bool through, float normalAngle);
    void applyCapturedEditAllSets(const QImage& image, bool through, float normalAngle);
    void reprojectImageFromView(const QImage& image, bool through, float normalAngle);
    void reprojectIntoSet(int set, const QImage& image, const QMatrix4x4& viewProj, const QVector3D& eye, bool through,
                          float normalAngle, const char* commandName, std::uint32_t layerId);
    // The current view rendered now at `scale` times the framebuffer size (clamped to 1..4), in the
    // Flat mode when that is shown, else Shaded; transparent background. Null without a renderer.
    QImage renderViewCapture(int scale);
    bool captureValid() const { return m_captureValid; }
    std::uint32_t captureLayerId() const { return m_captureLayerId; }
    const std::vector<PendingTextureUpload>& pendingUploads() const { return m_link.pendingUploads(); }

    // Readback hooks (empty until initializeGL) and the layer capture beside them.
    ViewportReadbacks readbacks;
    std::vector<QImage> captureLayerChannels(int set, std::uint32_t layerId, const std::vector<int>& channelSlots);

    // CommandViewport: the rest is the frame link's (LinkedCommandViewport).
    void invalidateBakedMaster(int set, std::uint32_t layerId) override;
    void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size) override;

    // The marks as the renderer's dirty-mark function takes them.
    static render::FrameDirtyMarks toFrameDirtyMarks(const ChangeMarks& marks);
    // The "[GLGUARD]" warning for a paint with a missing or invalid context; empty when the context is usable.
    static QString glGuardMessage(const char* className, const QOpenGLContext* context, bool initialised);

signals:
    void deviceCreated();
    void deviceDestroyed();
    void meshChanged(std::shared_ptr<const tsln::Mesh> mesh);
    void bakeFinished(std::uint32_t mask);
    void bakeProgress(int done, int total, int setOrdinal, int setCount, int curMapIdx);
    void activeSetAutoSwitched(int newIndex);
    void projectMutated();
    void viewModeChanged(int mode);
    void loadDrainCompleted();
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
    class FrameHost;
    class ToolContext;
    bool isValidSet(int set) const { return m_link.isValidSet(set); }
    void postToEventLoop(std::function<void()> fn);
    // Runs one frame at once into the widget's framebuffer (shown at the next regular paint); false
    // when the widget is hidden or has no renderer or context yet.
    bool renderFrameNow();
    // Records and hands the queued dabs to the renderer (the frame does it too); without a renderer
    // the dabs wait.
    void forwardPendingDabs();
    void updateIdPickHover(QPointF position);
    void cancelPolygonGesture();
    bool rendererBusy() const;
    void shutDownRenderer();
    // The camera the dabs of a frame are recorded against: its matrix and eye, and the pixel size.
    RecordCamera recordCamera(const QMatrix4x4& viewProj, const QVector3D& eye) const;
    void forwardPendingDabs(const RecordCamera& camera);
    void initTools();
    // Frame steps of the tools: before the renderer draws, and after.
    void toolsBeforeRender();
    void toolsAfterRender();
    // Bake entry points: the recorder's pixel reads, and what a different project ends.
    void installBakeEntryPoints();
    void dropBakesOfOldProject();
    void installSmartMaterialEntryPoints();

    std::unique_ptr<OrbitCamera> m_camera;
    std::unique_ptr<Stroke> m_stroke;
    std::shared_ptr<const Mesh> m_mesh;
    std::shared_ptr<const MeshQueryIndex> m_queryIndex;
    TriComponentCache m_triComponents;
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::unique_ptr<FrameHost> m_frameHost;
    ViewportFrameLink m_link; // owns the renderer
    std::unique_ptr<ToolContext> m_toolContext;
    QMetaObject::Connection m_contextGoing;
    // The project's notifier, gone once the project is: a view destroyed after its project keeps
    // nothing of it.
    QPointer<DocumentNotifier> m_projectNotifier;
    bool m_glInitialised = false;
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
    BakeUndoRecorder m_bakeUndo;
    bool m_captureValid = false;
    QMatrix4x4 m_captureViewProj;
    QVector3D m_captureEye{0.0f, 0.0f, 0.0f};
    std::uint32_t m_captureLayerId = 0;
    std::unique_ptr<PaintStrokeLifecycle> m_strokes;
    std::unique_ptr<ViewportInput> m_input;
    std::unique_ptr<TexelSelection> m_selection;
    std::unique_ptr<SelectionGestures> m_gestures;
    std::unique_ptr<GradientController> m_gradient;
    std::unique_ptr<StencilController> m_stencil;
    LinePreviewOverlay* m_linePreview = nullptr; // child widget
};

} // namespace tsln
