#pragma once

#include <QByteArray>
#include <QString>

namespace tsln {

// Files the shelf writes into library folders. A library folder may be shared with another copy of
// the program or another person, so nothing here replaces a file unless the caller asked to.

// A file name from a name the user typed: trimmed, then ASCII letters, digits, space, "-" and "_"
// stay, a unit above 127 stays when it is a letter or a number, and every other unit becomes "_".
// Not trimmed again: a name of underscores only is a name. Empty when the trimmed text is empty.
QString cleanLibraryFileName(const QString& typed);

// The lower-case format name the image reader detects in `bytes` ("jpeg", "png", ...), "png" when
// it names none.
QString imageFormatSuffix(const QByteArray& bytes);

// Whether the file at `path` holds exactly `bytes` (length first, then content).
bool fileHoldsBytes(const QString& path, const QByteArray& bytes);

// Writes `bytes` into `folder` under `fileName`: nothing when that file already holds the same
// bytes, else under the first free "base (2).suffix", "base (3).suffix", ... Returns the path that
// holds the bytes, empty on failure (with `error`).
QString storeInFolderWithoutReplacing(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                      QString& error);

// Replaces (or creates) `path` with `bytes` through the atomic writer: a failed write leaves the
// old file as it was.
bool replaceFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace tsln
