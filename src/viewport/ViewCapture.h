#pragma once

#include <QImage>
#include <QMatrix4x4>
#include <QVector3D>

#include <cstdint>

namespace tsln {

class Viewport3D;

// External-edit capture and reprojection through a 3D view's camera: the view is captured for an
// outside editor, and the edited picture is projected back with the camera it was captured with.
// Owned by the view (Viewport3D::capture()); the held capture goes when the view's project does.
class ViewCapture
{
public:
    explicit ViewCapture(Viewport3D& view) : m_view(view) {}

    ViewCapture(const ViewCapture&) = delete;
    ViewCapture& operator=(const ViewCapture&) = delete;

    // Holds the current camera and active layer for applyCapturedEdit and returns the view at `scale`.
    QImage captureViewForEditing(int scale);
    void applyCapturedEdit(const QImage& image, bool through, float normalAngle);
    void applyCapturedEditAllSets(const QImage& image, bool through, float normalAngle);
    // Projects `image` through the current camera onto the active set (no capture needed).
    void reprojectImageFromView(const QImage& image, bool through, float normalAngle);
    // Whether a capture is held for applyCapturedEdit (a different project drops it).
    bool captureValid() const { return m_valid; }
    std::uint32_t captureLayerId() const { return m_layerId; }
    // The current view rendered now at `scale` times the framebuffer size (clamped to 1..4), in the
    // Flat mode when that is shown, else Shaded; transparent background. Null without a renderer.
    QImage renderViewCapture(int scale);
    // Lets go of the held capture.
    void drop();

private:
    Viewport3D& m_view;
    bool m_valid = false;
    QMatrix4x4 m_viewProj;
    QVector3D m_eye{0.0f, 0.0f, 0.0f};
    std::uint32_t m_layerId = 0;
};

} // namespace tsln
