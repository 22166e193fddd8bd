#pragma once

#include "mesh/Mesh.h"

// The material slots a new project makes texture sets of.
namespace tsln::MaterialSlots {

// Whether the mesh holds a material that its reader made up and no triangle uses, beside at least
// one other material: the default material ("DefaultMaterial") the OBJ reader puts first and the
// glTF reader last (MeshLoader names it so), whether or not a face uses it. A material of the
// file's own by that name is the same slot, and unused it holds nothing either.
bool hasUnusedImplicitMaterial(const Mesh& mesh);

// Leaves every such material out (never the last one left): its name goes, later slots move down
// by one and the sub-meshes follow them; nothing else changes. False, with the mesh untouched,
// when there is no such material.
bool leaveOutUnusedImplicitMaterial(Mesh& mesh);

} // namespace tsln::MaterialSlots
