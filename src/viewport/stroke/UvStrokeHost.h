#pragma once

#include "viewport/stroke/UvPlacement.h"

#include <array>

namespace tsln {

struct Brush;
struct PaintOperation;
class Project;

// What the UV view's stroke driver needs of its canvas: the project, the stroke brush, where the UV
// square is shown, the surface behind a UV point, the G-buffer side, the mesh size, the paint-select
// state and the dab queue. The canvas implements it over the 3D viewport; tests implement it with
// fixed samples.
class UvStrokeHost
{
public:
    virtual ~UvStrokeHost() = default;

    // Null unless the canvas has both a project and a 3D viewport.
    virtual Project* uvStrokeProject() const = 0;
    // The brush the running stroke paints with; null falls back to the project's brush.
    virtual const Brush* uvStrokeBrush() const = 0;
    virtual UvPlacement uvPlacement() const = 0;
    // The world position of the active set's surface at a UV point; false without a sampler or in a gutter.
    virtual bool sampleSurface(float u, float v, std::array<float, 3>& world) const = 0;
    // Side of the active set's UV G-buffer; 0 or less without one.
    virtual int gbufferResolution() const = 0;
    // Length of the mesh bounds' diagonal; 0 without a renderer.
    virtual float meshDiagonal() const = 0;

    virtual bool paintSelectActive() const = 0;
    virtual bool paintSelectSubtracts() const = 0;

    virtual void enqueueDab(const PaintOperation& op) = 0;
};

} // namespace tsln
