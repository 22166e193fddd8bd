#pragma once

#include "model/MaskEntry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The CPU half of mask evaluation: the uniform values each entry hands its pass, the generator
// flags, and the keys that decide whether a cached surface filter result still holds. Kept apart
// from the GL passes so they are checked without a context.
namespace tsln::render::maskeval {

// Bit 0 when the entry's parameters belong to its generator type and ask for inversion; 0 for Fill
// and for parameters of another type.
int32_t packGeneratorFlags(const MaskEntry& entry);

// The four vec4 of a generator pass, from the entry's parameters (zero when they do not match the
// generator type). Texture Sample and Color Selection fill theirs from the same parameters.
std::array<float, 16> generatorParams(const MaskEntry& entry);

// The mesh maps a mask entry samples when it is applied (bit m = BakedMap m): a generator's bake
// input by its type (a Texture Sample or Color Selection its referenced map, a Sandbox the
// curvature, AO and world normal it is handed); 0 for every other kind and for an entry whose
// parameters belong to another type.
uint32_t meshMapsReadBy(const MaskEntry& entry);

// The dominant component of an axis: 0 (X) when |x| beats both others, else 2 (Z) when |y| < |z|,
// else 1 (Y).
int positionAxisIndex(const std::array<float, 3>& axis);

// Level-curve exponent that maps the mid point to one half: -ln 2 / ln(clamp(mid, 1e-4, 0.9999)).
float levelsGamma(float inMid);

// FNV-1a fold of everything an entry below `index` contributes to the value a filter at `index`
// reads, starting from a seed mixed with the initial-black flag. Empty when an entry below cannot be
// hashed (Color Selection, Sandbox and content-fill parameters), which forbids hash-based reuse.
std::optional<uint64_t> hashMaskInputBelow(const std::vector<MaskEntry>& stack, size_t index, bool initialBlack);

// The cache key of a surface filter: the input hash folded with the radius, the resolution, the
// G-buffer's world-position texture name and the set's mask change counter.
uint64_t surfaceFilterKey(uint64_t inputHash, float radiusPx, int32_t resolution, uint32_t worldPosTex,
                          uint64_t maskChangeCounter);

// Gather radius, in local texels, of a surface Blur or Sharpen of `radiusPx` on a set of `resolution`.
float surfaceGatherRadius(float radiusPx, int resolution);

// Largest gather radius, in local texels, that runs as a surface gather. Its cost per texel grows
// with the square of the radius (every grid entry inside the sphere is visited), so wider filters
// take the separable UV-space blur, whose cost is bounded by its capped kernel.
inline constexpr float kMaxSurfaceGatherRadius = 24.0f;

// A surface gather runs over the canvas in 8 x 8 blocks, row by row: a slice of it is a run of
// blocks, cut into rectangles of at most `most` x `most` texels (a multiple of 8). gatherRects gives
// the rectangles (x, y, width, height) of blocks [first, end) of a `size`-square canvas, in order.
inline constexpr int kGatherBlock = 8;
int gatherBlockCount(int size);
std::vector<std::array<int, 4>> gatherRects(int size, int first, int end, int most);

// Whether a surface filter result may be reused: never when the cache is switched off; during a
// parameter drag whenever a result exists; otherwise when the input hashes and the key matches.
bool mayReuseSurfaceFilter(bool cacheDisabled, bool dragActive, bool hasResult, bool keyMatches);

// True when TSLN_NO_FILTER_CACHE exists in the environment (even empty); read once per process.
bool filterCacheDisabledByEnvironment();

} // namespace tsln::render::maskeval
