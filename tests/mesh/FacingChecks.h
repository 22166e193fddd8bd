#pragma once

#include "mesh/Mesh.h"

namespace tsln::test {

// Checks every triangle of a loaded paint mesh against its own corners: the face normal given by
// the winding agrees with each corner's normal, a ray cast down that normal onto the triangle's
// centre hits the mesh there, and each corner's bitangent (w times cross(normal, tangent)) points
// along the triangle's dP/dv. A part loaded inside out fails all three.
void expectTrianglesFaceTheirNormals(const Mesh& mesh);

} // namespace tsln::test
