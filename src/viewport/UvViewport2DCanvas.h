#pragma once

#include "render/UvDisplayPass.h"
#include "viewport/stroke/PaintStrokeDriver.h"
#include "viewport/stroke/UvStrokeHost.h"

#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFunctions_4_5_Core;
class QPainter;

namespace tsln {

class LinePreviewOverlay;
class SelectionGestures;
class Uv2DStrokeDriver;
class UvViewDocument;
class ViewportToolContext;

// The UV view's GL canvas: the active texture set's texture chosen by the 3D viewport's view mode,
// drawn flat in a square the user zooms with the wheel and pans with the middle button or Alt+left.
// It samples the renderer's textures in place through the shared context and holds no document
// state; its strokes are driven by its own UV stroke driver and every dab, undo step and before-image
// goes through the 3D viewport's tool context, which its document gives as the shared view tools.
class UvViewport2DCanvas : public QOpenGLWidget, public UvStrokeHost
{
    Q_OBJECT

public:
    // `document`: the project and the shared tools (the 3D view's) the canvas paints and selects
    // through; it may go first.
    explicit UvViewport2DCanvas(UvViewDocument& document, QWidget* parent = nullptr);
    ~UvViewport2DCanvas() override;

    // Display transform: the side of the UV square and the pan offset, logical pixels.
    UvPlacement placement() const;
    double zoom() const { return m_zoom; }
    QPointF pan() const { return {m_panX, m_panY}; }
    bool isGlInitialised() const { return m_initialized; }
    // How many times paintGL drew (with or without a texture).
    std::uint32_t paintCount() const { return m_paintCount; }
    // Whether the last paint found a texture to show.
    bool lastPaintHadSource() const { return m_lastPaintHadSource; }

    // Forgets the end of the last stroke (the start of the next straight line) and hides the line
    // preview.
    void forgetLastPoint();
    bool hasLastPoint() const { return m_hasLastPoint; }
    QPointF lastPoint() const { return m_lastPoint; }
    bool cursorInside() const { return m_cursorInside; }
    Uv2DStrokeDriver& driver() { return *m_driver; }
    bool strokeActive() const { return m_strokeActive; }

    // Starts a paint stroke at a widget point; false, with nothing changed, when refused.
    bool tryBeginStrokeAt(QPointF position, float pressure);
    // A paint press while the renderer is busy: says so through the 3D view; false while it is free.
    bool refusedWhileBusy();
    // One straight stroke between two widget points, a sample every two pixels.
    void paintStraightLine(QPointF from, QPointF to);
    void endPaintStroke();
    // Ends an open polyline selection, committing it (at least three points) or dropping it.
    void finishSel2dPolyline(bool commit);

    LinePreviewOverlay* linePreview() const { return m_overlay; }
    const SelectionGestures& selectionGestures() const { return *m_gestures; }
    bool gradientDragging() const { return m_gradientDrag; }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // UvStrokeHost: what the canvas's stroke driver reads, and where its dabs go.
    Project* uvStrokeProject() const override;
    const Brush* uvStrokeBrush() const override;
    UvPlacement uvPlacement() const override { return placement(); }
    bool sampleSurface(float u, float v, std::array<float, 3>& world) const override;
    int gbufferResolution() const override;
    float meshDiagonal() const override;
    bool paintSelectActive() const override;
    bool paintSelectSubtracts() const override;
    void enqueueDab(const PaintOperation& op) override;

    // What the canvas reaches of the 3D view: the document's shared view tools; null while the
    // document has no 3D view or is gone.
    ViewportToolContext* tools() const;
    // The document's project; null when there is none or the document is gone.
    Project* project() const;
    struct Source
    {
        GLuint texture = 0;
        render::UvDisplayPass::Flags flags;
    };
    // The texture of the active set for the viewport's view mode; 0 when there is none to show.
    Source chooseSource() const;
    void paintOverlay(bool hasSource);
    // The gradient rendered over the active layer's channel while the Gradient tool shows one; else 0.
    GLuint gradientPreview();
    void startPanning(QPointF at);
    void stopPanning();
    // A Ctrl+Shift click: a line from the last point, or a single dab without one.
    void straightLineTo(QPointF at);
    // Whether a left press at these modifiers starts a paint stroke (rather than a pan, a straight
    // line, a gradient or a selection shape).
    bool pressPaints(Qt::KeyboardModifiers modifiers) const;
    // The renderer's stroke context of a paint stroke about to start at (u, v) on the given target.
    void beginRendererStroke(const ui::StrokeConfig& config, int set, std::uint32_t layerId, bool toMask,
                             std::uint32_t maskEntryId, int channel, QPointF uv);
    void createGestures();
    // A paint-select stroke at (u, v) over `world`; the selection's add and subtract come from the
    // keyboard as it is now.
    bool beginPaintSelectAt(QPointF position, float pressure);
    // The Gradient tool in UV space: a press starts a gradient or grabs an endpoint, a drag moves it.
    void pressGradient(QPointF at);
    void dragGradient(QPointF at);
    void setGradientAxis(QPointF start, QPointF end);
    void showStraightLinePreview(QPointF cursor);
    void paintGradientAxis(QPainter& painter);
    // Makes the UV island the 3D viewport's clip of the running stroke's records.
    void recordIslandClip(const std::vector<std::uint8_t>& island, int side);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    bool m_initialized = false;
    QMetaObject::Connection m_contextGoing;
    std::unique_ptr<render::UvDisplayPass> m_display;
    QPointer<UvViewDocument> m_document;

    double m_zoom = 512.0;
    double m_panX = 0.0;
    double m_panY = 0.0;
    bool m_fittedOnce = false;
    bool m_panning = false;
    QPointF m_lastPanPos;
    QPointF m_cursorPos;
    bool m_cursorInside = false;
    bool m_hasLastPoint = false;
    QPointF m_lastPoint;
    bool m_strokeActive = false;
    bool m_selectStroke = false;             // the running stroke paints the selection
    LinePreviewOverlay* m_overlay = nullptr; // owned child
    std::unique_ptr<SelectionGestures> m_gestures;
    bool m_gradientDrag = false;
    bool m_movingEnd = true;
    QPointF m_gradientAnchor;    // UV: the end that stays while the other follows the cursor
    bool m_straightLine = false; // a straight line or a single Ctrl+Shift dab is being started
    std::uint32_t m_paintCount = 0;
    bool m_lastPaintHadSource = false;

    std::unique_ptr<Uv2DStrokeDriver> m_driver;
};

} // namespace tsln
