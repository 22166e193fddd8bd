#pragma once

#include <string>

// A look at a mesh file before the importer reads it, for the structures that the importer's parsers
// cannot survive: nesting so deep that their recursion runs out of stack (JSON of glTF and GLB, XML
// of Collada, text and binary FBX), Collada accessors that read past the end of their arrays, and
// Collada nodes that instantiate themselves. Files the importer copes with on its own pass.
namespace tsln::ImportGuard {

// Deepest nesting of objects, arrays, elements or records that a file may have.
constexpr int kMaxNesting = 1000;

// True when the file may go to the importer; otherwise `error` says what is wrong with it. A file
// that cannot be opened passes (the importer reports that in its own words).
bool admit(const std::string& path, std::string& error);

} // namespace tsln::ImportGuard
