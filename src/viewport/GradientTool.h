#pragma once

#include "model/GradientStop.h"
#include "renderer/Renderer.h"

#include <QPointF>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace tsln {

class ViewportToolContext;

// The Gradient tool's axis and settings, and its press, drag, confirm and cancel. In world space the
// axis ends are surface points picked in the 3D view; in UV space the UV view sets them as (u, v, 0).
// Until confirmed the gradient is only previewed; confirm merges it into the active paint layer's
// active channel as one "Gradient Fill" step.
class GradientController
{
public:
    // A press this close to an endpoint (in pixels, squared) grabs it.
    static constexpr double kGrabRadiusSquared = 144.0;

    explicit GradientController(ViewportToolContext& view) : m_view(view) {}

    QVector3D start{0.0f, 0.0f, 0.0f};
    QVector3D end{0.0f, 0.0f, 0.0f};
    bool active = false;
    bool dragging = false;
    std::int32_t grabbedEnd = 1; // 0 start, 1 end
    std::int32_t type = 0;       // 0 linear, 1 radial, 2 reflected
    std::int32_t space = 1;      // 0 UV, 1 world
    std::int32_t blendMode = 0;
    float opacity = 1.0f;

    // Keeps the stops and hands them to the renderer when it and its context exist; a renderer
    // created later gets the kept ramp from restoreRamp before its first frame.
    void setRamp(const std::vector<GradientStop>& stops);
    // Gives a renderer just created (its context current) the last ramp set; nothing when none was.
    void restoreRamp(render::Renderer& renderer) const;
    const std::vector<GradientStop>& ramp() const { return m_ramp; }
    // A press on the mesh starts a gradient or grabs an endpoint; off the mesh nothing changes.
    void press(QPointF position);
    void drag(QPointF position);
    void endDrag();
    // True when the gradient went into the layer; otherwise it stays previewed.
    bool confirm();
    void cancel();

    render::Renderer::GradientPreviewParams params() const;
    // The frame's preview inputs while the tool is Gradient and a gradient is active.
    void fillFrameInputs(render::Renderer::FrameInputs& inputs) const;
    // After a frame: shows the world-space axis on the view's line preview.
    void showAxisAfterFrame();

private:
    ViewportToolContext& m_view;
    std::vector<GradientStop> m_ramp; // empty until the first setRamp: the renderer keeps its own
};

} // namespace tsln
