#pragma once

#include "mesh/Mesh.h"

#include <QString>

#include <cstdint>

// Binary glTF 2.0 files (GLB) of a mesh: positions, unit normals, the first UV set and 32-bit
// triangle indices as one primitive of one mesh in one node and scene, without materials.
namespace tsln {

// Writes the file through a temporary file renamed over `path`, so a failure leaves the file that
// was there as it was. Refuses, writing nothing: a mesh without vertices or indices ("Mesh has no
// geometry."), one with a non-finite position or UV, an index at or past the vertex count or an
// index count that is not a multiple of 3 ("Mesh has invalid geometry: ..."), and one whose file
// would not fit the format's 32-bit lengths ("Mesh is too large for a GLB file."). A zero or
// non-finite normal is written as (0, 0, 1), with one warning giving the count. `error` may be null.
bool writeGlb(const Mesh& mesh, const QString& path, QString* error);

namespace Glb {

inline constexpr uint64_t kMaxFileLength = 0xFFFFFFFFull;

// The binary buffer of N vertices and M indices before padding: 32 N + 4 M bytes.
uint64_t binaryLength(uint64_t vertexCount, uint64_t indexCount);

// The whole file with a JSON text of `jsonLength` bytes: the 28 bytes of header and chunk headers
// and both chunks padded to multiples of 4. Computed in 64 bits, so it never wraps for any mesh.
uint64_t fileLength(uint64_t vertexCount, uint64_t indexCount, uint64_t jsonLength);

} // namespace Glb

} // namespace tsln
