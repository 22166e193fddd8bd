#pragma once

#include <QLineEdit>
#include <QString>

namespace tsln {

// A text field for a path or a name shows at least this many characters.
constexpr int kFieldCharacters = 20;

// The width `edit` needs to show `characters` characters as wide as a digit in its font, with room for
// its frame and padding.
inline int fieldWidthFor(const QLineEdit* edit, int characters)
{
    return edit->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('0'))) + 16;
}

} // namespace tsln
