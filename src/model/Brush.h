#pragma once

#include "model/Channel.h"
#include "model/CurveOption.h"
#include "model/ParamTable.h"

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

// Saved names of the falloff profiles and the stroke modes, by number.
inline constexpr const char* kBrushFalloffNames[] = {"Smooth", "Sharp",    "Sphere", "Root",
                                                     "Linear", "Constant", "Pow4",   "InvSquare"};
inline constexpr const char* kStrokeModeNames[] = {"Custom",  "Inking",  "Painting",
                                                   "Both",    "Droplet", "Constant"};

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

// The brush settings, stroke feel and tool options pages edit these; rows without a key are the
// session fields. The height is stored 0..1 and shown as 2 * value - 1.
inline constexpr auto kBrushFields = [] {
    using P = Brush;
    return std::to_array<ParamField<P>>({
        {"sizePixels", "Size", {0, 256, 1}, 38.0f, &P::sizePixels},
        {"hardness", "Hardness", {0, 1, 0.01}, 0.65f, &P::hardness},
        {"opacity", "Opacity", {0, 1, 0.01}, 1.0f, &P::opacity},
        {"flow", "Flow", {0, 1, 0.01}, 0.75f, &P::flow},
        {"spacing", "Spacing", {0, 1, 0.01}, 0.15f, &P::spacing},
        {nullptr, "Rotation", {0, 360, 1}, 0.0f, &P::rotation},
        {nullptr, "Rotation Scatter", {0, 180, 1}, 0.0f, &P::rotationScatter},
        {nullptr, "Size Scatter", {0, 1, 0.01}, 0.0f, &P::sizeScatter},
        {nullptr, "Flow Scatter", {0, 1, 0.01}, 0.0f, &P::flowScatter},
        {nullptr, "  Pos. Axis", {0, 2, 1}, 0, &P::scatterAxis},
        {nullptr, "  Pos. Distribution", {0, 1, 1}, 0, &P::scatterDistribution},
        {nullptr, nullptr, kAnyValue, 1.0f, &P::smoothStrength},
        {nullptr, "Strength:", {0, 1, 0.01}, 1.0f, &P::smudgeStrength, kParamNoFlags,
         "How strongly the smudge pulls paint along the drag direction (0–1)."},
        {nullptr, "Mix:", {0, 3, 1}, 0, &P::smudgeMixMode, kParamNoFlags,
         "How colours combine:\nNo mix = linear blend.\nAdditive = lighten (best for Blend; whites out on Smudge by "
         "nature).\nSubtractive = darken / pigment.\nPerceptual = a perceptual colour mix (best for Smudge — combines "
         "red+green into a warm mix without washing out)."},
        {"color", "Base Color", {0, 1, 0}, {1.0f, 1.0f, 1.0f, 1.0f}, &P::color},
        {"roughness", "Roughness", {0, 1, 0.01}, 0.45f, &P::roughness},
        {"metallic", "Metallic", {0, 1, 0.01}, 0.05f, &P::metallic},
        {"emissive", "Emissive", {0, 1, 0}, {0.0f, 0.0f, 0.0f, 1.0f}, &P::emissive},
        {"aoValue", "AO", {0, 1, 0.01}, 1.0f, &P::aoValue},
        {"opacityValue", "Opacity (chan)", {0, 1, 0.01}, 1.0f, &P::opacityValue},
        {"heightValue", "Height", {0, 1, 0.005}, 0.5f, &P::heightValue},
        {"maskValue", "Value", {0, 1, 0.01}, 1.0f, &P::maskValue},
        {"scatter", "Position Scatter", {0, 1, 0.01}, 0.0f, &P::scatter},
        {"pressureSoftness", "Softness", {-1, 1, 0.01}, 0.0f, &P::pressureSoftness},
        {"pressureThresholdMax", "Max", {0.1, 1, 0.01}, 1.0f, &P::pressureThresholdMax},
        {"stabilizerEnabled", "Stabilizer (Lazy Mouse)", kFlagRange, false, &P::stabilizerEnabled},
        {"stabilizerRadius", "  Radius", {0, 50, 1}, 8.0f, &P::stabilizerRadius},
        {"stabilizerStrength", "  Strength", {0, 0.95, 0.01}, 0.5f, &P::stabilizerStrength},
        {"airbrushRate", "Rate", {0.01, 0.5, 0.01}, 0.1f, &P::airbrushRate},
        {"falloffPreset", "Falloff:", {0, 7, 1}, 0, choiceMember<&P::falloffPreset>(), kBrushFalloffNames},
        {"dynamics", nullptr, otherMember<&P::dynamics>()},
        {"strokeMode", nullptr, {0, 5, 1}, 0, choiceMember<&P::strokeMode>(), kStrokeModeNames},
        {"zeroPressureRadius", "Zero P Radius", {0, 1, 0.01}, 0.0f, &P::zeroPressureRadius},
        {"channelMask", nullptr, otherMember<&P::channelMask>()},
        {nullptr, nullptr, otherMember<&P::stampRef>()},
        {nullptr, "Constrain to UV island", kFlagRange, false, &P::constrainToUvIsland, kParamNoFlags,
         "When painting in the 2D view, clip the stroke to the UV island under the click. Suppresses cross-seam bleed "
         "on mirrored or stacked UVs. No effect on 3D-view paint."},
        {nullptr, "Fill:", {0, 3, 1}, 0, &P::fillMode},
        {nullptr, "Snap", kFlagRange, false, &P::angleSnapEnabled, kParamNoFlags,
         "Constrain Ctrl+Shift straight lines to fixed angle increments."},
        {nullptr, nullptr, {5, 90, 5}, 45, &P::angleSnapDegrees, kParamNoFlags, "Angle increment (5°–90°, steps of 5°)."},
        {nullptr, "Mode:", {0, 3, 1}, 0, &P::selectMode},
        {nullptr, "Select through", kFlagRange, false, &P::selectThrough, kParamNoFlags,
         "Lasso/Polyline also select occluded + back-facing texels."},
    });
}();
template <>
inline constexpr ParamTable<Brush> kParamTable<Brush>{kBrushFields};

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
