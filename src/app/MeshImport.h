#pragma once

#include <QString>

#include <memory>

namespace tsln {

class Mesh;

// Rules shared by the import of a mesh into the open project and by meshes sent over the live link.
namespace mesh_import {

// The largest texture resolution a peer may ask for: the largest the new-project dialog offers.
constexpr int kMaxLinkResolution = 4096;

// A requested resolution below 1 becomes 1024; anything above the largest offered becomes that.
int linkResolution(int requested);

// Whether the mesh has a UV map worth painting: U and V each spread over more than 0.0001.
bool hasUsableUvs(const Mesh& mesh);

// Loads a mesh file; a path that names no regular file (a device, a pipe, a folder) is refused
// without being opened, and running out of memory becomes an error text. Any thread.
std::shared_ptr<const Mesh> loadMeshFile(const QString& path, QString& error);

} // namespace mesh_import

} // namespace tsln
