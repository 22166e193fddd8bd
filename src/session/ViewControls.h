#pragma once

#include "model/GradientStop.h"

#include <vector>

namespace tsln {

// What panels drive of a 3D view: its tools and its repaint, never the document. The document, the
// edit gate's document half and the document's signals come from the DocumentSession.
class ViewControls
{
public:
    virtual ~ViewControls() = default;

    // Something the view shows besides the document changed (a brush value under the cursor).
    virtual void scheduleRepaint() = 0;
    // Paints what the last stroke left queued, at once, and completes its undo step.
    virtual void flushPendingPaint() = 0;
    // A paint or selection stroke is being drawn.
    virtual bool strokeRunning() const = 0;

    // ID-map pick: a left click in the view picks the hovered material-ID colour.
    virtual bool idPickMode() const = 0;
    virtual void setIdPickMode(bool on) = 0;

    // The Gradient tool: its shape (0 linear, 1 radial, 2 reflected), blend mode and opacity, shown
    // at once; its ramp; and Confirm and Cancel of the placed gradient.
    virtual void setGradientSettings(int type, int blendMode, float opacity) = 0;
    virtual void setGradientRamp(const std::vector<GradientStop>& stops) = 0;
    virtual void confirmGradient() = 0;
    virtual void cancelGradient() = 0;
};

} // namespace tsln
