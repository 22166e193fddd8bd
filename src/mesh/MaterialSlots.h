#pragma once

#include "mesh/Mesh.h"

// The material slots a new project makes texture sets of.
namespace tsln::MaterialSlots {

// Whether the mesh holds a material that its reader made up and no triangle uses: the default
// material ("DefaultMaterial") the OBJ reader puts first, whether or not a face uses it, beside at
// least one other material. A material of the file's own by that name is the same slot, and
// unused it holds nothing either.
bool hasUnusedImplicitMaterial(const Mesh& mesh);

// Leaves that material out: its name goes, later slots move down by one and the sub-meshes follow
// them; nothing else changes. False, with the mesh untouched, when there is no such material.
bool leaveOutUnusedImplicitMaterial(Mesh& mesh);

} // namespace tsln::MaterialSlots
