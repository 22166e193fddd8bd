#pragma once

#include "viewport/stroke/PaintStrokeDriver.h"
#include "viewport/stroke/ViewportTool.h"

namespace tsln {

struct Brush;

// The stroke settings of a stroke about to begin, from the brush and the active tool. `straightLine`
// is set while a straight line is drawn (no stabiliser, no Shift smoothing); `smoothIntensity` is the
// view's smoothing kernel half-width, 1..8. Shift held now turns a Paint or Airbrush stroke into a
// smoothing stroke.
ui::StrokeConfig buildStrokeConfig(const Brush& brush, ViewportTool tool, bool straightLine, int smoothIntensity);
// The same with the Shift state given instead of read from the application.
ui::StrokeConfig buildStrokeConfig(const Brush& brush, ViewportTool tool, bool straightLine, int smoothIntensity,
                                   bool shiftHeld);

} // namespace tsln
