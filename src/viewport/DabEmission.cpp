/*
 * Works out the values needed to place and colour the dabs of a stroke: linear colour, target
 * channels, repeatable jitter, pressure per dynamic, and symmetry images. The functions are
 * independent of each other and keep no state, so the same arguments can be evaluated again on
 * replay. Lists and candidates are written into storage the caller supplies.
 */
#include "viewport/DabEmission.h"

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "model/TextureSet.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsln {

float srgbToLinear(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    // The linear piece near black meets the power curve at about 0.0031. Above it, 0.5 gives
    // (0.555 / 1.055)^2.4, about 0.214.
    if (v <= 0.04045f)
        return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void buildChannelFanout(const Brush& brush, bool toMask, ChannelKind activeKind, int activeIndex,
                        const TextureSet& set, std::vector<ChannelKind>& kinds, std::vector<int>& indices)
{
    kinds.clear();
    indices.clear();
    // A mask stroke ignores the brush's channel choice. The active index is passed on as given,
    // without a range check.
    if (toMask || brush.channelMask.empty()) {
        kinds.push_back(activeKind);
        indices.push_back(activeIndex);
        return;
    }
    for (int index : strokeChannelIndices(brush, set.channels, activeIndex, false)) {
        kinds.push_back(set.channels[static_cast<size_t>(index)].kind);
        indices.push_back(index);
    }
}

// For a given stroke h is fixed, so the salt alone tells one draw from another; draws that should
// differ need different salts. The unsigned arithmetic wraps, as the mixing expects.
float dabRandom(uint32_t strokeId, uint32_t salt)
{
    const uint32_t h = strokeId * 747796405u + 2891336453u;
    uint32_t x = h ^ (salt + 0x9E3779B9u + (h << 6) + (h >> 2));
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    // Keeps 24 bits, which a float holds exactly, so the largest result is 16777215 / 16777216 and
    // rounding never reaches 1. A value of 0x800000 gives 0.5.
    return static_cast<float>(x & 0xFFFFFFu) / 16777216.0f;
}

DabPressures strokeModePressures(StrokeMode mode, float p, float zeroPressureRadius)
{
    // The floor applies to size alone. In Both mode, pressure 0.2 with a floor of 0.3 gives size
    // 0.3, opacity 1 and flow 0.2.
    const float z = std::clamp(zeroPressureRadius, 0.0f, 1.0f);
    switch (mode) {
    case StrokeMode::Custom:
        return {std::max(p, z), p, p};
    case StrokeMode::Inking:
        return {std::max(p, z), 1.0f, 1.0f};
    case StrokeMode::Painting:
        return {1.0f, 1.0f, p};
    case StrokeMode::Both:
        return {std::max(p, z), 1.0f, p};
    case StrokeMode::Droplet:
        // Pressing harder shrinks the dab: 0.25 gives size 0.75, and 1 gives the floor.
        return {std::max(1.0f - p, z), 1.0f, 1.0f};
    case StrokeMode::Constant:
        break;
    }
    return {1.0f, 1.0f, 1.0f};
}

namespace {

// Right-handed rotation of `p` about the line through `c` along axis `a`.
std::array<float, 3> rotateAbout(const std::array<float, 3>& p, const std::array<float, 3>& c, int a, float cs,
                                 float sn)
{
    const int u = (a + 1) % 3; // (y, z) for X, (z, x) for Y, (x, y) for Z
    const int v = (a + 2) % 3;
    std::array<float, 3> r = p;
    const float du = p[u] - c[u];
    const float dv = p[v] - c[v];
    // Starting from a copy of p leaves the coordinate along the axis unchanged. A quarter turn
    // about Z through the origin takes (1, 0, 0) to (0, 1, 0).
    r[u] = c[u] + du * cs - dv * sn;
    r[v] = c[v] + du * sn + dv * cs;
    return r;
}

} // namespace

int symmetryCandidates(const SymmetrySettings& symmetry, const Mesh& mesh, const std::array<float, 3>& current,
                       const std::array<float, 3>& previous, SymmetryCandidates& out)
{
    if (!symmetry.enabled)
        return 0;
    std::array<float, 3> c{};
    for (int k = 0; k < 3; ++k)
        c[k] = 0.5f * (mesh.boundsMin[k] + mesh.boundsMax[k]) + symmetry.axisOffset[k];
    const int a = std::clamp(symmetry.axis, 0, 2);
    if (symmetry.type == 0) {
        out[0].current = current;
        out[0].previous = previous;
        // Bounds from -1 to 3 with an offset of 0.5 put the plane at 1.5, so a dab at 2 is
        // mirrored to 1. The previous point gets the same treatment, so the image moves as a
        // mirrored stroke.
        out[0].current[a] = 2.0f * c[a] - current[a];
        out[0].previous[a] = 2.0f * c[a] - previous[a];
        return 1;
    }
    if (symmetry.type != 1 || symmetry.radialCount <= 1)
        return 0;
    // The count includes the painted dab itself, hence the + 1: at most 64 dabs, of which 63 are
    // images and fit in `out`.
    const int n = std::min(symmetry.radialCount, kMaxSymmetryCandidates + 1);
    const double span = static_cast<double>(symmetry.radialAngleSpan) * std::numbers::pi / 180.0;
    for (int i = 1; i < n; ++i) {
        // Four dabs over 360 degrees give images at 90, 180 and 270. Over 180 degrees they fall at
        // 45, 90 and 135, so the far end of the span gets none.
        const double angle = i * span / n;
        const float cs = static_cast<float>(std::cos(angle));
        const float sn = static_cast<float>(std::sin(angle));
        out[static_cast<size_t>(i - 1)].current = rotateAbout(current, c, a, cs, sn);
        out[static_cast<size_t>(i - 1)].previous = rotateAbout(previous, c, a, cs, sn);
    }
    return n - 1;
}

} // namespace tsln
