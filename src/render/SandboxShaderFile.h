#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// File access of user compute-shader files. Such paths arrive with downloaded projects and smart
// materials, so a read is bounded and only ever touches a regular file: a FIFO or a device would
// block the GUI thread or never end.
namespace tsln::render::sandboxfile {

inline constexpr qint64 kMaxSourceBytes = qint64(1) << 20; // 1 MiB

// The modification time in milliseconds since the epoch, or -1 when the path names nothing.
int64_t modificationTimeMs(const std::string& path);

// The path that identifies the file: the canonical path when it exists, else the canonical folder
// and the name, so that a path allowed before its file was created still matches later. Empty for "".
QString identityPath(const std::string& path);

// Reads a whole regular file of at most kMaxSourceBytes. On failure returns false and sets `error`
// to a one-line message naming the path ("Failed to open shader file: ", "Shader file is empty: ",
// not a regular file, too large); the file's text never appears in it.
bool readSource(const std::string& path, QByteArray& source, QString& error);

} // namespace tsln::render::sandboxfile
