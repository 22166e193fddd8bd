#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace tsln {

// CPU forms of turning a polygon into selected texels. Masks are res x res bytes in texture row
// order, 255 inside and 0 outside; only texels whose coverage exceeds 10 take part.
namespace polygon_selection {

inline constexpr int kMinCoverage = 10;

// Even-odd rule in single precision: a horizontal ray from (x, y) crosses an odd number of edges.
bool insideEvenOdd(float x, float y, const std::vector<QPointF>& polygon);

struct ScreenInputs
{
    const std::vector<float>* positions = nullptr; // 4 floats per texel, at least res^2 texels
    const std::vector<float>* normals = nullptr;   // used only when it holds res^2 texels
    const std::vector<std::uint8_t>* coverage = nullptr; // res^2 bytes
    int resolution = 0;
    QMatrix4x4 viewProj;
    QVector3D eye;
    int width = 1; // widget pixels
    int height = 1;
    bool selectThrough = false;
    // Mirror symmetry: a texel is also selected when its mirror image across the plane is.
    bool mirror = false;
    int mirrorAxis = 0;
    float mirrorPlane = 0.0f;
    float depthTolerance = 0.001f;
};

// Texels whose surface point lies inside the screen polygon and, unless select-through is on,
// faces the camera and is the nearest surface at its pixel (within the tolerance). Empty when an
// input is missing or of the wrong size.
std::vector<std::uint8_t> screenPolygonMask(const std::vector<QPointF>& polygon, const ScreenInputs& in);

// Texels whose centre ((i + 0.5) / res, (j + 0.5) / res) lies inside the polygon, given in the same
// 0..1 units (x across columns, y down the rows). Empty when the coverage is not res^2 bytes.
std::vector<std::uint8_t> uvPolygonMask(const std::vector<QPointF>& polygon, const std::vector<std::uint8_t>& coverage,
                                        int resolution);

// 0.004 of the bounding-box diagonal, at least 1e-4; 0.001 without a mesh (diagonal < 0).
float depthToleranceForDiagonal(float diagonal);

} // namespace polygon_selection
} // namespace tsln
