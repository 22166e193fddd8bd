// Every value of a full project document replaced in turn by values of the wrong type or range:
// the reader must accept each document (only the schema version may refuse it) without crashing,
// and what it builds must write out again.
#include "io/ProjectIO.h"

#include "ProjectFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;

namespace {

// Switches warnings off while it lives: a sweep of this size would bury a failure under them.
struct QuietWarnings
{
    QuietWarnings() { QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false")); }
    ~QuietWarnings() { QLoggingCategory::setFilterRules(QString()); }
};

// Calls `visit` once per value in the tree with a function that rebuilds the whole document with
// that one value replaced.
void forEachValue(const QJsonValue& value, const std::function<QJsonValue(const QJsonValue&)>& rebuild,
                  const QString& path, const std::function<void(const QString&, const std::function<QJsonValue(const QJsonValue&)>&)>& visit)
{
    visit(path, rebuild);
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString key = it.key();
            forEachValue(it.value(),
                         [o, key, rebuild](const QJsonValue& replacement) {
                             QJsonObject copy = o;
                             copy[key] = replacement;
                             return rebuild(copy);
                         },
                         path + "/" + key, visit);
        }
    } else if (value.isArray()) {
        const QJsonArray a = value.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            forEachValue(a[i],
                         [a, i, rebuild](const QJsonValue& replacement) {
                             QJsonArray copy = a;
                             copy[i] = replacement;
                             return rebuild(copy);
                         },
                         path + "/" + QString::number(i), visit);
        }
    }
}

TEST(ProjectIODocumentSweepTest, EveryValueReplacedStillReads)
{
    Project source;
    tsln::test::fillProject(source);
    const QJsonObject root = ProjectIO::projectToJson(source);
    const QJsonValue hostile[] = {QJsonValue(), QJsonValue("x"), QJsonValue(-1), QJsonValue(4294967297.0),
                                  QJsonValue(1e300), QJsonValue(QJsonArray{1, "y", QJsonObject()}), QJsonValue(QJsonObject{{"k", 1}})};

    const QuietWarnings quiet; // repairs warn; their texts are tested elsewhere
    int documents = 0;
    int variant = 0;
    forEachValue(root, [](const QJsonValue& v) { return v; }, QString(),
                 [&](const QString& path, const std::function<QJsonValue(const QJsonValue&)>& rebuild) {
                     // Two replacements per value, rotating through the list, keep the sweep short.
                     for (int k = 0; k < 2; ++k) {
                         const QJsonValue mutated = rebuild(hostile[(variant++) % std::size(hostile)]);
                         Project p;
                         QString error;
                         const bool ok = ProjectIO::projectFromJson(p, mutated.toObject(), error);
                         ++documents;
                         if (path == "/schemaVersion" || path.isEmpty())
                             continue;
                         ASSERT_TRUE(ok) << path.toStdString() << ": " << error.toStdString();
                         const QJsonObject again = ProjectIO::projectToJson(p);
                         ASSERT_EQ(again["schemaVersion"].toInt(), 1) << path.toStdString();
                         for (const TextureSet& set : p.textureSets) {
                             set.layerStack.forEachLayerConst(
                                 [&](const Layer& layer, int) {
                                     if (!layer.isFolder()) {
                                         ASSERT_EQ(layer.channelFills.size(), set.channels.size()) << path.toStdString();
                                         ASSERT_EQ(layer.channelStates.size(), set.channels.size()) << path.toStdString();
                                     }
                                 },
                                 true);
                         }
                     }
                 });
    EXPECT_GT(documents, 500);
}

} // namespace
