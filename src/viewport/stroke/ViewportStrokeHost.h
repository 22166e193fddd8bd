#pragma once

#include "mesh/Raycast.h"

#include <QPointF>

#include <array>

namespace tsln {

struct Brush;
struct Mesh;
struct PaintOperation;
class Project;
struct Stroke;

// What the 3D stroke driver needs of its view: the mesh, the project, the camera's screen rays and
// scale, surface queries, the brush snapshot and stroke state of the running stroke, and the dab
// queue. The viewport implements it; tests implement it with a fixed camera.
class ViewportStrokeHost
{
public:
    virtual ~ViewportStrokeHost() = default;

    virtual const Mesh* strokeMesh() const = 0; // null without a mesh
    virtual Project* strokeProject() const = 0; // null without a project
    // The brush copy taken when the stroke began; null falls back to the project's brush.
    virtual const Brush* strokeBrush() const = 0;
    virtual Stroke* brushStroke() = 0; // the viewport's stroke state, null when it has none

    // The mesh under a widget position; false on a miss.
    virtual bool castRayAtScreen(QPointF position, RayHit& hit) const = 0;
    // World units covered by one screen pixel at a world point.
    virtual float worldPerPixelAt(const std::array<float, 3>& point) const = 0;
    // The surface point nearest to a world point.
    virtual ClosestHit closestPointOnMesh(const std::array<float, 3>& point) const = 0;

    // Whether dabs go to the selection (a paint-select gesture runs), and whether it subtracts.
    virtual bool paintSelectActive() const = 0;
    virtual bool paintSelectSubtracts() const = 0;

    virtual void enqueueDab(const PaintOperation& op) = 0;
};

} // namespace tsln
