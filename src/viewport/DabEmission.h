#pragma once

#include "model/Brush.h"
#include "model/Channel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tsln {

struct Mesh;
struct SymmetrySettings;
struct TextureSet;

// IEC 61966-2-1 decoding of one sRGB component; inputs outside 0..1 are clamped.
float srgbToLinear(float v);

// The channels one dab paints, as parallel vectors (cleared first): the active channel alone for a
// mask or an empty channel set, else the set's first channel of each chosen kind, in kind order.
void buildChannelFanout(const Brush& brush, bool toMask, ChannelKind activeKind, int activeIndex,
                        const TextureSet& set, std::vector<ChannelKind>& kinds, std::vector<int>& indices);

// A number in [0, 1) that depends only on the stroke id and a salt: dabs of a stroke get the same
// size, flow and rotation jitter when the stroke is replayed, whatever ran in between.
float dabRandom(uint32_t strokeId, uint32_t salt);

// The pressures a stroke mode feeds to the size, opacity and flow dynamics.
struct DabPressures
{
    float size = 1.0f;
    float opacity = 1.0f;
    float flow = 1.0f;
};
DabPressures strokeModePressures(StrokeMode mode, float pressure, float zeroPressureRadius);

// Symmetry images of a dab before they are snapped to the surface: mirror gives one, radial up to 63.
struct SymmetryCandidate
{
    std::array<float, 3> current{};
    std::array<float, 3> previous{};
};
inline constexpr int kMaxSymmetryCandidates = 63;
using SymmetryCandidates = std::array<SymmetryCandidate, kMaxSymmetryCandidates>;
// Fills `out` and returns how many; 0 unless the symmetry is enabled.
int symmetryCandidates(const SymmetrySettings& symmetry, const Mesh& mesh, const std::array<float, 3>& current,
                       const std::array<float, 3>& previous, SymmetryCandidates& out);

} // namespace tsln
