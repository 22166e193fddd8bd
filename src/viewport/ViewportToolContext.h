#pragma once

#include "mesh/Raycast.h"
#include "session/SharedViewTools.h"
#include "viewport/ViewportToolState.h"
#include "viewport/stroke/ViewportTool.h"

#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QColor;
class QImage;
class QWidget;

namespace tsln {

class CommandViewport;
class DocumentSession;
class GradientController;
class LinePreviewOverlay;
class OrbitCamera;
class PaintStrokeLifecycle;
class Project;
class SelectionGestures;
class StencilController;
class TexelSelection;
class ViewportStrokeHost;
struct Mesh;
struct PaintOperation;
struct Stroke;
struct ViewportReadbacks;

namespace render {
class Renderer;
}

// What the 3D view's tools (stroke lifecycle, texel selection, selection gestures, gradient,
// stencil, input) and the UV view reach of the 3D view: the document and its renderer, the frame,
// the camera and its picks, the shared tool state, each other, and the view's notices. The view
// implements it privately; it is internal to this library, so the view's own header stays the
// program's door. The UV view finds it as its session's shared view tools.
class ViewportToolContext : public SharedViewTools
{
public:

    // The document and the GPU.
    virtual Project* project() const = 0;
    virtual render::Renderer* renderer() const = 0;
    virtual const std::shared_ptr<const Mesh>& mesh() const = 0;
    virtual DocumentSession& session() = 0;
    // The port the tools' undo commands act through (the session).
    virtual CommandViewport& commandView() = 0;
    virtual ViewportStrokeHost& strokeHost() = 0;
    virtual const ViewportReadbacks& readbacks() const = 0;
    // Makes the session's context current; false when it has none.
    virtual bool makeContextCurrent() = 0;
    // Makes the context current and applies the queued uploads; false without a renderer or context.
    virtual bool bringStoreUpToDate() = 0;
    // The layer's paint of each slot, transparent where the store has none.
    virtual std::vector<QImage> captureLayerChannels(int set, std::uint32_t layerId,
                                                     const std::vector<int>& channelSlots) = 0;

    // The frame.
    virtual void requestRepaint() = 0;
    // Runs one frame at once; false when the view is hidden or has no renderer or context yet.
    virtual bool renderFrameNow() = 0;
    virtual std::uint32_t frameCounter() const = 0;
    // Records and hands the queued dabs to the renderer; without a renderer the dabs wait.
    virtual void forwardPendingDabs() = 0;
    virtual void enqueueDab(const PaintOperation& op) = 0;
    // Runs `fn` from the event loop, after the frame or event that asks.
    virtual void postToEventLoop(std::function<void()> fn) = 0;

    // The camera and the picks through it, in widget pixels.
    virtual OrbitCamera& camera() = 0;
    virtual float aspectRatio() const = 0;
    virtual QSize viewSize() const = 0;
    virtual bool castRayAtScreen(QPointF position, RayHit& hit) const = 0;
    virtual QPointF worldToScreen(const QVector3D& point) const = 0;
    // Per triangle, the connected part of the mesh a Mesh Fill click fills.
    virtual const std::vector<std::uint32_t>& meshFillTriComponents() = 0;
    virtual ViewportCursor& cursor() = 0;

    // Tool state.
    virtual ViewportTool tool() const = 0;
    virtual int viewMode() const = 0;
    virtual int selectMode() const = 0;
    virtual bool stencilEnabled() const = 0;
    // While a full replay or a bake runs, new strokes and selection gestures are refused.
    virtual bool rendererBusy() const = 0;
    // What the renderer is busy with, worded as the notice of a refused stroke; empty while it is free.
    virtual QString rendererBusyNotice() const = 0;
    virtual Stroke& stroke() = 0;
    virtual StrokeClip& strokeClip() = 0;
    // A paint-select gesture runs (its dabs go to the selection), and whether it erases.
    virtual void setPaintSelect(bool active, bool erase) = 0;
    virtual bool paintSelectActive() const = 0;
    virtual bool paintSelectSubtracts() const = 0;

    // The view's tools and the widget they draw over.
    virtual PaintStrokeLifecycle& strokes() = 0;
    virtual TexelSelection& selection() = 0;
    virtual SelectionGestures& gestures() = 0;
    // Drops an open lasso, polyline or rectangle; nothing when none is open.
    virtual void cancelSelectionGesture() = 0;
    virtual GradientController& gradient() = 0;
    virtual StencilController& stencil() = 0;
    virtual LinePreviewOverlay* linePreview() const = 0;
    virtual QWidget& widget() = 0;

    // ID-map pick (view mode 17 while on).
    virtual bool idPickMode() const = 0;
    virtual void setIdPickMode(bool on) = 0;
    virtual void updateIdPickHover(QPointF position) = 0;
    virtual bool idHoverValid() const = 0;
    virtual QVector3D idHoverColor() const = 0;

    // A smart material dropped on the view.
    virtual void applySmartMaterialFile(const QString& path) = 0;

    // The view's notices (its signals).
    virtual void announceSelectionActive(bool active) = 0;
    virtual void announceIdColorPicked(const QColor& color) = 0;
    virtual void announceBrushColorPicked() = 0;
    virtual void announceStrokeRefused(const QString& message) = 0;
    virtual void announceBrushAdjustedByGesture() = 0;
    virtual void announceLightAdjustedByGesture() = 0;
    virtual void announceLightRotationReadout(const QString& readout) = 0;
    virtual void announceSmoothIntensity(const QString& readout) = 0;
    virtual void announceToolShortcut(int tool) = 0;
};

} // namespace tsln
