#pragma once

#include <QString>

#include <ostream>

// Failures show texts as texts. GoogleTest finds PrintTo next to the printed type, which for QString
// is the global namespace.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
