/*
 * Translates a brush and the active tool into the settings that the stroke driver copies. Brush
 * values are limited to the ranges used here, the tool sets the mode flags, and the Shift override
 * comes last because it replaces flags set before it.
 */
#include "viewport/stroke/StrokeConfigBuilder.h"

#include "model/Brush.h"

#include <QGuiApplication>

#include <algorithm>

namespace tsln {

ui::StrokeConfig buildStrokeConfig(const Brush& brush, ViewportTool tool, bool straightLine, int smoothIntensity)
{
    // Asks the window system for the current key state instead of relying on the last event Qt
    // processed.
    const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    return buildStrokeConfig(brush, tool, straightLine, smoothIntensity, shift);
}

ui::StrokeConfig buildStrokeConfig(const Brush& brush, ViewportTool tool, bool straightLine, int smoothIntensity,
                                   bool shiftHeld)
{
    ui::StrokeConfig c; // the driver's defaults are this builder's starting values
    c.radius = strokeRadius(brush);
    c.spacingPercent = strokeSpacingPercent(brush);
    c.scatter = std::clamp(brush.scatter, 0.0f, 1.0f);
    c.scatterAxis = brush.scatterAxis;
    c.scatterDistribution = brush.scatterDistribution;
    c.pressureSoftness = std::clamp(brush.pressureSoftness, -1.0f, 1.0f);
    c.pressureThresholdMax = std::clamp(brush.pressureThresholdMax, 0.1f, 1.0f);
    if (brush.stabilizerEnabled && !straightLine) {
        // The comparison also turns a negative or NaN radius into 0, meaning no dead zone.
        c.stabilizerRadius = brush.stabilizerRadius > 0.0f ? brush.stabilizerRadius : 0.0f;
        c.stabilizerStrength = std::clamp(brush.stabilizerStrength, 0.0f, 0.95f);
    }
    c.airbrush = tool == ViewportTool::Airbrush;
    c.airbrushInterval = brush.airbrushRate > 0.01f ? brush.airbrushRate : 0.01f;
    c.doMasking = tool != ViewportTool::Airbrush;
    c.erase = tool == ViewportTool::Eraser;
    c.fill = tool == ViewportTool::Fill;
    // Blend shares the smudge path but does not carry.
    c.smudge = tool == ViewportTool::Smudge || tool == ViewportTool::Blend;
    c.smudgeCarry = tool == ViewportTool::Smudge;
    c.smudgeStrength = brush.smudgeStrength;
    c.smudgeMixMode = brush.smudgeMixMode;
    c.smoothStrength = brush.smoothStrength;
    c.smoothRadius = smoothIntensity;
    // An intensity of 8 gives 0.015625.
    c.smoothRadiusRel = static_cast<float>(smoothIntensity) / 512.0f;
    if (!straightLine && (tool == ViewportTool::Paint || tool == ViewportTool::Airbrush) && shiftHeld) {
        c.smooth = true;
        // Restores the masking that the Airbrush tool switched off above; its timer flag stays on.
        c.doMasking = true;
        c.erase = false;
    }
    return c;
}

} // namespace tsln
