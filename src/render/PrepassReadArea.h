#pragma once

#include "render/PaintReach.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tsln {
struct Mesh;
}

namespace tsln::render {

struct DabInstance;

// What a paint batch reads of the camera prepass's maps (depth and screen UV, `mapSize` texels
// square over the viewport).
struct PrepassReads
{
    bool occlusion = false; // the depth test of each fragment's surface point
    bool smudge = false;    // the screen-UV taps back along the drag (smear and smudge)
};

// The texels of the prepass maps that the fragments of `runs` of `mesh` may read for `dabs`:
// - the occlusion test gathers the 2 x 2 depth texels around the exact projection of the
//   fragment's surface point, a point of its triangle: within the screen box of the corners of
//   the drawn triangles when all of them lie in front of the camera;
// - a smudge taps the screen-UV map from the fragment's interpolated screen position (between its
//   corners' as the vertex stage puts them) back along the drag, by up to the dab's radius in
//   pixels.
// Two texels of slack on every side. The whole map when a corner lies at or behind the camera
// plane or a number is not finite; empty when nothing is read.
TexelRect prepassReadArea(const Mesh& mesh, const std::vector<ReachRun>& runs, const std::array<float, 16>& viewProj,
                          const DabInstance* dabs, int32_t dabCount, int32_t viewportPxW, int32_t viewportPxH,
                          PrepassReads reads, int32_t mapSize);

} // namespace tsln::render
