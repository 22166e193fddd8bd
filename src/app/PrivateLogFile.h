#pragma once

#include <cstdio>
#include <string>

namespace tsln {

// Opening a log file under a fixed, guessable name without letting a planted link turn the write
// against another file of the user.

// Opens `path` for writing: never follows a symbolic link, creates a missing file readable and
// writable by the user only, and accepts an existing entry only when it is a regular file owned by
// the user with a single link. The file is emptied only after those checks. Null, with `error`
// filled, when the entry is refused or cannot be opened.
std::FILE* openPrivateLogFile(const std::string& path, std::string* error);

// A folder of the user's own below `parent` (created readable by the user only when missing): it
// must be a real folder, not a link, owned by the user and closed to everybody else. Returns its
// path, or empty with `error` filled.
std::string ensurePrivateFolder(const std::string& parent, const std::string& name, std::string* error);

// Creates a fresh file with a unique name "<stem>-XXXXXX<suffix>" in `folder`, readable by the user
// only, and opens it for writing; `pathOut` receives its path. Null with `error` filled on failure.
std::FILE* openUniqueLogFile(const std::string& folder, const std::string& stem, const std::string& suffix,
                             std::string* pathOut, std::string* error);

} // namespace tsln
