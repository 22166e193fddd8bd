#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tsln::test {

// Parses a JSON object written inline in a test; an unparsable text fails loudly.
QJsonObject jsonObject(const char* text);

// The keys of an object, sorted (the order in which documents hold them).
QStringList jsonKeys(const QJsonObject& object);

// Written out as text and parsed back, as a saved document goes.
QJsonObject throughText(const QJsonObject& object);

} // namespace tsln::test
