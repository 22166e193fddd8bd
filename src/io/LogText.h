#pragma once

#include <QString>

#include <string>

namespace tsln {

// Names read from files (entry names, set and layer names) go into log lines; control characters
// in them could forge or hide lines, so they are written as escapes instead.
namespace LogText {

// Control characters (C0, DEL, C1) and line or paragraph separators as \n, \r, \t, or \xNN /
// \uNNNN; everything else, a backslash included, is kept as it is.
QString escaped(const QString& text);
QString escaped(const std::string& utf8);

} // namespace LogText

} // namespace tsln
