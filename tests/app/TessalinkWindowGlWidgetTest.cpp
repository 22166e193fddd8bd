// Link › Tessalink… through the real window: a painted two-material cube sent to a stand-in
// add-on with a click, the files checked against the viewport's own composites, then one live
// update after one more stroke.
#include "AppTestSupport.h"
#include "LinkWindowFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkWindow.h"
#include "model/Project.h"
#include "support/FakeAddon.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// Runs one long scenario in which each stage needs the state left by the one before: the cube is
// painted, the link window opened from its menu, a fake add-on registered, the maps sent, and a
// further stroke made with live update on. The fake add-on keeps its requests in a list that the
// test reads by index, so their order and number are part of what is checked. The written base
// colour is compared with a separate export of the same project, which draws on the viewport's
// readbacks through callbacks.
class TessalinkWindowGlWidgetTest : public test::MainWindowFixture
{
protected:
    TessalinkWindowGlWidgetTest() : MainWindowFixture(20000) {}

    // The set's base colour as File > Export writes it with the per-channel preset, as RGB.
    QImage exportedBaseColor(int set)
    {
        Viewport3D* view = windowProbe(window).view3d();
        EXPECT_TRUE(QDir().mkpath(path("export")));
        Exporter exporter;
        // The exporter gets its pixels only through these callbacks, so the reference image comes
        // from what the view holds at the time of the call, after the painting has been done.
        exporter.channelImageProvider = [view](int s, int channel) {
            return view->session().readbacks.readChannelComposite(s, channel);
        };
        exporter.bakedMapProvider = [view](int s, int map) { return view->session().readbacks.readBakeOutput(s, map); };
        exporter.finalNormalProvider = [view](int s, int size) { return view->session().readFinalNormal(s, size); };
        const Exporter::Result result = exporter.run(*windowProbe(window).currentProject(), ExportPresets::perChannelRaw(), {set},
                                                     path("export"), "mesh", Exporter::Options());
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function.
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        // Only one set is exported, so the first path with this suffix is the wanted one; with no
        // match the null image fails the caller's isNull check.
        for (const QString& written : result.writtenPaths) {
            if (written.endsWith("_basecolor.png"))
                return QImage(written).convertToFormat(QImage::Format_RGB888);
        }
        return {};
    }
};

// A body that isn't a JSON object gives an empty one, so a malformed request shows up as failed
// field comparisons.
QJsonObject bodyOf(const test::FakeAddon::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Counts every pixel and keeps the highest count. The starting value 0 is transparent black, which
// an opaque RGB888 image never yields, so its count is 0 and the first real colour replaces it. An
// empty image returns 0.
QRgb mostFrequentColor(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(best))
            best = it.key();
    }
    return best;
}

TEST_F(TessalinkWindowGlWidgetTest, SendsThePaintedMapsAndLiveUpdatesAfterAStroke)
{
    // The entry sits in the Link menu, before the Window menu.
    QStringList menus;
    for (QAction* action : window->menuBar()->actions())
        menus << action->text();
    const qsizetype link = menus.indexOf("&Link");
    // Needed before the next check: with -1, link + 1 would be 0 and test the first menu instead.
    ASSERT_GE(link, 0);
    EXPECT_EQ(menus.value(link + 1), "&Window");

    const int painted = paintTwoMaterialCube();
    ASSERT_GE(painted, 0);
    QMenu* linkMenu = window->menuBar()->findChild<QMenu*>(QStringLiteral("linkMenu"));
    ASSERT_TRUE(linkMenu);
    QAction* open = nullptr;
    for (QAction* action : linkMenu->actions()) {
        if (action->text() == "Tessalink…")
            open = action;
    }
    ASSERT_TRUE(open);
    open->trigger();
    link::TessalinkWindow* linkWindow = window->tessalinkWindow();
    ASSERT_TRUE(linkWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(linkWindow));
    std::vector<QString> boxes;
    // Set before the send, so its message lands in the list, whose size is checked after the send
    // and again after the live update.
    linkWindow->showMessage = [&](QMessageBox::Icon, const QString&, const QString& text) { boxes.push_back(text); };

    test::FakeAddon addon;
    window->liveLink()->onRegister(addon.port(), "Blender", "blender", "CYCLES");
    const QString folder = path("link");
    const_cast<QLineEdit*>(linkWindow->widgets().pathEdit)->setText(folder);
    test::sendEverySet(*linkWindow);
    // A fatal assertion inside a helper leaves only that helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::spinUntil([&] { return addon.requests.size() >= 2; }));

    const Project& project = *windowProbe(window).currentProject();
    EXPECT_EQ(addon.requests[0].path, "/mesh");
    EXPECT_EQ(bodyOf(addon.requests[0])["path"].toString(), QString::fromStdString(project.meshPath));
    EXPECT_EQ(addon.requests[1].path, "/material");
    const QJsonObject material = bodyOf(addon.requests[1]);
    EXPECT_EQ(material["op"].toString(), "create");
    QStringList names;
    for (const QJsonValue& set : material["sets"].toArray())
        names << set["name"].toString();
    for (const TextureSet& set : project.textureSets)
        EXPECT_TRUE(names.contains(QString::fromStdString(set.name))) << set.name;
    EXPECT_TRUE(names.contains("Mat_A") && names.contains("Mat_B"));

    // The painted set's base colour holds what its export holds, byte for byte, as the "sRGB" tag
    // says: the fill (0.72, 0.72, 0.74) reads (184, 184, 189), not its linear (122, 122, 130).
    const QImage file = QImage(folder + "/Mat_B_basecolor.png").convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(file.isNull());
    const QImage exported = exportedBaseColor(painted);
    ASSERT_FALSE(exported.isNull());
    EXPECT_EQ(file, exported);
    // 0.72 × 255 = 183.6 and 0.74 × 255 = 188.7 round to 184 and 189. This catches an error shared
    // by both files, which the comparison above would let through.
    EXPECT_EQ(mostFrequentColor(file), qRgb(184, 184, 189));
    // The names were gathered in the order of the sets array, so an index into one is valid in the
    // other.
    const QJsonArray maps =
        material["sets"].toArray().at(names.indexOf("Mat_B")).toObject()["maps"].toArray();
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_EQ(maps[0]["channel"].toString(), "basecolor");
    EXPECT_EQ(maps[0]["colorspace"].toString(), "sRGB");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Sent ")) << boxes[0].toStdString();

    QDir().mkpath(TSLN_TEST_OUTPUT_DIR);
    linkWindow->grab().save(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/tessalink_window.png"));

    // Live update: one silent update after one more stroke, never the mesh.
    linkWindow->widgets().liveUpdateCheck->setChecked(true);
    strokeAcrossCubeFront(-0.2f);
    QTRY_COMPARE_WITH_TIMEOUT(addon.requests.size(), 3, 5000);
    EXPECT_EQ(addon.requests[2].path, "/material");
    EXPECT_EQ(bodyOf(addon.requests[2])["op"].toString(), "update");
    // Keeps the event loop running a little longer, so that a late second update would be counted
    // below.
    QTest::qWait(600);
    EXPECT_EQ(addon.requests.size(), 3);
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
