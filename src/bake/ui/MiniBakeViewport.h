#pragma once

#include "mesh/Mesh.h"
#include "viewport/OrbitCamera.h"

#include <QMetaObject>
#include <QOpenGLWidget>

#include <memory>

class QOpenGLFunctions_4_5_Core;

namespace tsln {

namespace render {
class BakePreviewRenderer;
}

// The bake window's small 3D view of the low-poly mesh, its cage and the high-poly mesh, drawn by
// the bake preview renderer with an orbit camera of its own: left drag orbits, middle drag pans,
// the wheel zooms. It never reads the project or the viewport; the window hands it meshes and the
// cage offset, which are stored until the GL context exists.
class MiniBakeViewport : public QOpenGLWidget
{
    Q_OBJECT

public:
    explicit MiniBakeViewport(QWidget* parent = nullptr);
    ~MiniBakeViewport() override;

    // Refits the camera to the mesh's bounds at every call.
    void setLowPolyMesh(std::shared_ptr<const Mesh> mesh);
    void setHighPolyMesh(std::shared_ptr<const Mesh> mesh);
    void setCageOffset(float offset);
    void setLowPolyVisible(bool on);
    void setCageVisible(bool on);
    void setHighPolyVisible(bool on);
    // Kept for the Rays toggle; the preview draws no rays.
    void setRaysVisible(bool on);
    // Target at the low-poly box's centre, distance twice its largest extent; yaw and pitch stay.
    void refitCamera();

    OrbitCamera& camera() { return m_camera; }
    const OrbitCamera& camera() const { return m_camera; }
    float aspectRatio() const { return m_aspect; }
    float cageOffset() const { return m_cageOffset; }
    bool lowPolyVisible() const { return m_showLow; }
    bool cageVisible() const { return m_showCage; }
    bool highPolyVisible() const { return m_showHigh; }
    bool raysVisible() const { return m_showRays; }
    const std::shared_ptr<const Mesh>& lowPolyMesh() const { return m_low; }
    const std::shared_ptr<const Mesh>& highPolyMesh() const { return m_high; }
    // Null until the GL context exists (and without OpenGL 4.5).
    render::BakePreviewRenderer* renderer() const { return m_renderer.get(); }
    bool isGlInitialised() const { return m_initialised; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void shutDownRenderer();

    std::shared_ptr<const Mesh> m_low;
    std::shared_ptr<const Mesh> m_high;
    OrbitCamera m_camera;
    float m_cageOffset = 0.05f;
    bool m_showLow = true;
    bool m_showCage = true;
    bool m_showHigh = true;
    bool m_showRays = true;
    QPoint m_lastPos;
    Qt::MouseButton m_button = Qt::NoButton;
    bool m_initialised = false;
    float m_aspect = 1.0f;
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::unique_ptr<render::BakePreviewRenderer> m_renderer;
    QMetaObject::Connection m_contextGoing;
};

} // namespace tsln
