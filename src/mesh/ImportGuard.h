#pragma once

#include <string>

// A look at a mesh file before the importer reads it, for the structures that the importer cannot
// survive: nesting so deep that its recursion runs out of stack (JSON of glTF and GLB, XML of
// Collada, text and binary FBX, and node hierarchies however they are written down), hierarchies
// that loop, Collada accessors that read past the end of their arrays and Collada index lists it
// would read forever. Zip archives are refused whole: the Collada reader opens zipped documents
// whatever the file is called, past every check made here. Files the importer copes with on its
// own pass.
namespace tsln::ImportGuard {

// Deepest nesting of objects, arrays, elements, records or nodes that a file may have.
constexpr int kMaxNesting = 1000;

// True when the file may go to the importer; otherwise `error` says what is wrong with it. A file
// that cannot be opened passes (the importer reports that in its own words).
bool admit(const std::string& path, std::string& error);

} // namespace tsln::ImportGuard
