#pragma once

#include "mesh/Mesh.h"

#include <vector>

// Signed per-vertex curvature: positive where the surface is convex around a vertex, negative where
// it is concave, 0 where flat. Vertices sharing a position (split along UV seams and hard edges)
// are welded first, so both sides of a seam get the same value.
namespace tsln::CurvatureBuilder {

// One value per mesh vertex in [-1, 1] (empty for a mesh without vertices; all zeros without
// triangles or with a degenerate bounding box), averaged with the neighbours smoothPasses times.
std::vector<float> computePerVertex(const Mesh& mesh, int smoothPasses);

} // namespace tsln::CurvatureBuilder
