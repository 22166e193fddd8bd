#pragma once

#include "PaintTestRig.h"

#include <cmath>
#include <functional>
#include <vector>

// A CPU reference of the brush: the footprint, edge coverage, hardness and falloff of one dab at a
// texel, and the straight-alpha mixes of the deposits, written from their formulas and sharing no
// code with the shader. Texels are addressed by their centres on an N x N target under the rig's
// orthographic camera, so screen offsets and UV offsets agree.
namespace tsln::test::oracle {

struct Stamp {
    int kind = 0;             // 0 circle, 1 square, 2 hexagon, 3 alpha image
    int falloff = 0;          // preset for circles
    float hardness = 0.0f;
    bool uvSpace = false;
    // Kind 3: the stamp image's red at (s, t) in 0..1, sampled as GL would (bilinear, clamped).
    std::function<float(float, float)> alpha;
};

// Normalised distance of texel (x, y) to the dab, and the footprint offset it came from.
float distanceAt(const Stamp& stamp, const DabInstance& dab, int n, float x, float y);

struct DabCoverage {
    float f = 0.0f;       // falloff times edge coverage
    bool edgeBand = false; // within about a texel of the edge, where derivative details matter
};
DabCoverage coverageAt(const Stamp& stamp, const DabInstance& dab, int n, int x, int y);

// Straight colour with coverage, as the shader works on it.
struct Straight {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

float srgbToLinear(float c);
float linearToSrgb(float c);
float quantise8(float v);

// Stored components of a texel in `format` to straight colour and coverage, and back.
Straight decode(const TargetFormat& format, const Texel& stored);
Texel encode(const TargetFormat& format, const Straight& c);

// x and y mixed at k, each colour weighted by its coverage.
Straight coverageMix(const Straight& x, const Straight& y, float k);

// OKLab mix of two sRGB-encoded colours.
std::array<float, 3> perceptualMix(std::array<float, 3> x, std::array<float, 3> y, float k);

} // namespace tsln::test::oracle
