/*
 * Replaces characters one UTF-16 unit at a time, so surrogate pairs pass through unchanged.
 */
#include "io/LogText.h"

namespace tsln::LogText {

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The conversion uses the string's length, so an embedded null survives and appears as \x00.
QString escaped(const std::string& utf8)
{
    return escaped(QString::fromStdString(utf8));
}

} // namespace tsln::LogText
