#pragma once

#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <array>

namespace tsln {

// Screen-space placement of the stencil image and the handle logic on it, in viewport logical
// pixels (y down). Shared by the stencil controller and its overlay; no widgets involved.
namespace stencil {

enum class DragMode : int { None = 0, Move = 1, Rotate = 2, Scale = 3 };

inline constexpr double kHandleReachSquared = 121.0; // 11 pixels
inline constexpr double kRotationHandleOffset = 26.0;
inline constexpr float kMinScale = 0.05f;
inline constexpr float kMaxScale = 20.0f;
inline constexpr double kSnapStep = 0.2617994; // 15 degrees

// The stencil's size at scale 1: its longer side is 40 % of the viewport's shorter one (at least
// 16 pixels), the image's aspect ratio kept; square without an image.
QSizeF baseSize(QSizeF viewport, QSize image);

struct Placement
{
    QPointF centre{0.0, 0.0};
    float scale = 1.0f;
    float rotation = 0.0f; // radians
    QSizeF base{-1.0, -1.0};

    QPointF map(QPointF local) const;
    // Top-left, top-right, bottom-right, bottom-left.
    std::array<QPointF, 4> corners() const;
    // Midpoint of the top edge, and the rotation handle 26 pixels beyond it along local up.
    QPointF topMid() const;
    QPointF rotationHandle() const;
    // The handle under `p`: rotation before the corners (in order) before the centre.
    DragMode hitTest(QPointF p) const;
};

// What a handle press captured.
struct DragStart
{
    DragMode mode = DragMode::None;
    QPointF centre;
    QPointF press;
    float scale = 1.0f;
    float rotation = 0.0f;
    double distance = 1.0; // at least 1
    double angle = 0.0;
};

DragStart beginDrag(DragMode mode, QPointF press, QPointF centre, float scale, float rotation);
// Applies a drag to `centre`, `scale` or `rotation`, whichever the mode moves.
void applyDrag(const DragStart& start, QPointF p, bool snap, QPointF& centre, float& scale, float& rotation);

} // namespace stencil
} // namespace tsln
