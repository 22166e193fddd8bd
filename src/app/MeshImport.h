#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace tsln {

class Mesh;

// Rules shared by the import of a mesh into the open project and by meshes sent over the live link.
namespace mesh_import {

// The largest texture resolution a peer may ask for: the largest the new-project dialog offers.
constexpr int kMaxLinkResolution = 4096;

// A requested resolution below 1 becomes 1024; anything above the largest offered becomes that.
int linkResolution(int requested);

// The box of a mesh's UVs. Coordinates that are not numbers are left out and counted; without
// vertices the box is empty (its minimum above its maximum).
struct UvBounds
{
    float minU, maxU, minV, maxV;
    bool anyNotANumber = false;
};
UvBounds uvBounds(const Mesh& mesh);

// Whether the mesh has a UV map worth painting: U and V each spread over more than 0.0001.
bool hasUsableUvs(const Mesh& mesh);

// How far from 0 a UV may lie and still be painted sensibly. Below 256 a single-precision UV holds
// steps of 1/65536, a sixteenth of a texel of the largest canvas offered (4096); beyond it the steps
// grow until neighbouring texels can no longer be told apart.
constexpr float kPaintableUvReach = 256.0f;
// Whether some UV lies beyond that reach or is not a number.
bool uvsReachTooFar(const UvBounds& bounds);
// Warns once, with a box naming the range, about a mesh whose UVs reach too far; the mesh is loaded
// all the same. Does nothing for any other mesh.
void warnOfFarUvs(QWidget* parent, const Mesh& mesh, const QString& fileName);

} // namespace mesh_import

} // namespace tsln
