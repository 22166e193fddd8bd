#pragma once

#include "mesh/Mesh.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

namespace tsln::test {

// Small meshes built in code, in the loader's paint-mesh form: one vertex per triangle corner,
// indices 0, 1, 2, ..., world-space positions, unit normals; tangents are left at their defaults.

// A unit quad in the XY plane (z = 0, normal +Z) covering UV [u0,u1] x [v0,v1]; two triangles.
std::shared_ptr<Mesh> makeQuad(float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f);

// Two unit quads side by side in space (x 0..1 and 1.5..2.5, y 0..1, z = 0, normal +Z) on two UV
// islands: u 0.05..0.45 and 0.55..0.95, both v 0.1..0.9.
std::shared_ptr<Mesh> makeTwoIslandQuads();

// An axis-aligned cube of edge 2 centred at the origin with flat face normals. Faces +X, -X, +Y, -Y use
// material 0 ("Mat_A"), +Z and -Z material 1 ("Mat_B"); each face gets its own cell of a 3 x 2 UV atlas
// with a small margin, so faces never share texels. Two sub-meshes, one per material.
std::shared_ptr<Mesh> makeTwoMaterialCube();
// The same cube with each face a cells x cells grid: the faces' inner vertices lie flat, so the
// baked curvature is high along the edges only.
std::shared_ptr<Mesh> makeGriddedTwoMaterialCube(int cells);

// A UV sphere of the given radius centred at the origin with smooth normals, `segments` around and
// `rings` from pole to pole; UV u follows the longitude, v the latitude. One sub-mesh, material 0.
std::shared_ptr<Mesh> makeUvSphere(float radius = 1.0f, int segments = 24, int rings = 12);

// Appends one triangle (per-corner vertices) to `mesh`, computing the flat normal from the winding.
void appendTriangle(Mesh& mesh, const float p0[3], const float p1[3], const float p2[3],
                    const float uv0[2], const float uv1[2], const float uv2[2]);

// Gives every corner the tangent of its triangle: the direction of increasing u, with the handedness
// sign in w (+1 when increasing v runs along cross(normal, tangent)). Enough for flat-faced fixtures
// that need a real tangent frame; triangles with degenerate UVs keep their tangents.
void assignTriangleTangents(Mesh& mesh);

// Recomputes bounds from the vertices and closes the mesh with one sub-mesh per run of equal
// material, given per-triangle material indices (empty: everything material 0).
void finishMesh(Mesh& mesh, const std::vector<uint32_t>& triangleMaterials = {});

// Appends a cells x cells grid over the parallelogram origin + s * axisU + t * axisV (s, t in [0, 1]),
// two triangles per cell wound so that the flat normal is axisU x axisV; UV (s, t).
void appendGrid(Mesh& mesh, const float origin[3], const float axisU[3], const float axisV[3], int cells);

// Swaps the last two corners of every triangle of `mesh` and keeps its normals: a mesh wound
// clockwise as seen from the side its normals point to (from outside, for the closed fixtures).
void reverseWinding(Mesh& mesh);

// The mesh as an OBJ file, one group per sub-mesh with its material's name. With `objectNames`, each
// sub-mesh is also an object of its own, named from the list (the sub-mesh's own name where the list
// is shorter).
QByteArray meshObj(const Mesh& mesh, const std::vector<std::string>& objectNames = {});

// A flat unit square in the XY plane (z = 0, normal +Z) split into cells x cells quads.
std::shared_ptr<Mesh> makePlaneGrid(int cells = 8);

// An axis-aligned cube of edge 2 centred at the origin, each face a cells x cells grid with its own
// flat normal (split along the edges, as a paint mesh is). One sub-mesh, material 0.
std::shared_ptr<Mesh> makeGridCube(int cells = 4);

} // namespace tsln::test
