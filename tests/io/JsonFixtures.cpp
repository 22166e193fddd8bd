/*
 * Turns inline test text into JSON objects through Qt's parser, and sends objects through their
 * text form and back.
 */
#include "JsonFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {

QJsonObject jsonObject(const char* text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    // EXPECT records a failure without leaving the function, so bad text still yields a return
    // value, an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text << ": " << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject()) << text;
    return doc.object();
}

QStringList jsonKeys(const QJsonObject& object)
{
    return object.keys();
}

QJsonObject throughText(const QJsonObject& object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson()).object();
}

} // namespace tsln::test
