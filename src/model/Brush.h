#pragma once

#include "model/Channel.h"
#include "model/CurveOption.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tsln {

// Falloff profile of the circular tip (stored by name).
enum class BrushFalloff : std::int32_t {
    Smooth = 0, // smoothstep
    Sharp = 1, // sharp centre, soft halo
    Sphere = 2, // half-sphere profile
    Root = 3, // wide flat top, fast edge fall
    Linear = 4, // linear cone
    Constant = 5, // hard disk
    Pow4 = 6, // very pointed peak
    InvSquare = 7, // wide soft body p * (2 - p)
};

// What pen pressure drives (stored by name).
enum class StrokeMode : std::int32_t {
    Custom = 0, // the per-property curves of the dynamics
    Inking = 1, // size only
    Painting = 2, // flow only
    Both = 3, // size and flow
    Droplet = 4, // size inversely
    Constant = 5, // nothing
};

inline constexpr const char* kCircleStampRef = "procedural/circle";

// Brush and tool settings of the project. The panels write the fields directly (not undoable); a
// running stroke works on its own copy. Fields marked "session" are not stored in the project file.
struct Brush
{
    float sizePixels = 38.0f; // diameter in screen pixels
    float hardness = 0.65f;
    float opacity = 1.0f;
    float flow = 0.75f;
    float spacing = 0.15f; // fraction of the diameter
    float rotation = 0.0f; // degrees; session
    float rotationScatter = 0.0f; // degrees; session
    float sizeScatter = 0.0f; // session
    float flowScatter = 0.0f; // session
    std::int32_t scatterAxis = 0; // 0 both, 1 X, 2 Y; session
    std::int32_t scatterDistribution = 0; // 0 uniform, 1 Gaussian; session
    float smoothStrength = 1.0f; // session
    float smudgeStrength = 1.0f; // session
    std::int32_t smudgeMixMode = 0; // 0 none, 1 additive, 2 subtractive, 3 perceptual; session
    std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f};
    float roughness = 0.45f;
    float metallic = 0.05f;
    std::array<float, 4> emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    float aoValue = 1.0f;
    float opacityValue = 1.0f;
    float heightValue = 0.5f; // 0.5 is neutral
    float maskValue = 1.0f; // 1 reveals, 0 hides
    float scatter = 0.0f;
    float pressureSoftness = 0.0f; // -1..1
    float pressureThresholdMax = 1.0f; // pressure at which the response saturates
    bool stabilizerEnabled = false;
    float stabilizerRadius = 8.0f;
    float stabilizerStrength = 0.5f;
    float airbrushRate = 0.1f; // seconds
    BrushFalloff falloffPreset = BrushFalloff::Smooth;
    BrushDynamics dynamics = BrushDynamics::makeDefault();
    StrokeMode strokeMode = StrokeMode::Custom;
    float zeroPressureRadius = 0.0f;
    std::set<ChannelKind> channelMask; // empty: the active channel only
    std::string stampRef = kCircleStampRef; // session
    bool constrainToUvIsland = false; // session
    std::int32_t fillMode = 0; // 0 UV island, 1 triangle, 3 connected part; session
    bool angleSnapEnabled = false; // session
    std::int32_t angleSnapDegrees = 45; // session
    std::int32_t selectMode = 0; // 0 paint, 1 lasso, 2 polyline, 3 rectangle; session
    bool selectThrough = false; // session
};

// Radius of a stroke: half the diameter, at least 0.5 pixels.
float strokeRadius(const Brush& brush);
// Dab spacing in whole percent of the diameter: 1..100, at most 5 for tips other than the circle.
int strokeSpacingPercent(const Brush& brush);
// Raw pen pressure through the threshold and softness settings; never below 0.0002.
float mapStrokePressure(const Brush& brush, float rawPressure);
// The response curve with settings taken as given: divided by a positive threshold other than 1,
// clamped to 0..1, raised to 4^-softness (softness 0 is linear), never below `floor`.
float shapeStrokePressure(float rawPressure, float thresholdMax, float softness, float floor);
// The Fill tool's target with unknown modes read as the UV island.
int effectiveFillMode(const Brush& brush);
// Channel indices a stroke paints in a set with these channels: the active one alone when painting
// a mask or when the mask is empty, else every masked kind the set has, in increasing kind order.
std::vector<int> strokeChannelIndices(const Brush& brush, const std::vector<Channel>& channels,
                                      int activeChannelIndex, bool paintingMask);

} // namespace tsln
