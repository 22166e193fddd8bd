// Link › Tessalink… through the real window: a painted two-material cube sent to a stand-in
// add-on with a click, the files checked against the viewport's own composites, then one live
// update after one more stroke.
#include "AppTestSupport.h"
#include "LinkWindowFixtures.h"

#include "app/MainWindow.h"
#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkWindow.h"
#include "model/Project.h"
#include "support/FakeAddon.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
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

class TessalinkWindowGlWidgetTest : public test::MainWindowFixture
{
protected:
    TessalinkWindowGlWidgetTest() : MainWindowFixture(20000) {}
};

QJsonObject bodyOf(const test::FakeAddon::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

TEST_F(TessalinkWindowGlWidgetTest, SendsThePaintedMapsAndLiveUpdatesAfterAStroke)
{
    // The entry sits in the Link menu, before the Window menu.
    QStringList menus;
    for (QAction* action : window->menuBar()->actions())
        menus << action->text();
    const qsizetype link = menus.indexOf("&Link");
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
    linkWindow->showMessage = [&](QMessageBox::Icon, const QString&, const QString& text) { boxes.push_back(text); };

    test::FakeAddon addon;
    window->liveLink()->onRegister(addon.port(), "Blender", "blender", "CYCLES");
    const QString folder = path("link");
    const_cast<QLineEdit*>(linkWindow->widgets().pathEdit)->setText(folder);
    test::sendEverySet(*linkWindow);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::spinUntil([&] { return addon.requests.size() >= 2; }));

    const Project& project = *window->currentProject();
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

    // The painted set's base colour is the viewport's own composite.
    const TextureSet& set = project.textureSets[std::size_t(painted)];
    const QImage file(folder + "/Mat_B_basecolor.png");
    const QImage composite =
        window->view3d()->readbacks.readChannelComposite(painted, test::channelOf(set, ChannelKind::BaseColor));
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(file.convertToFormat(QImage::Format_RGBA8888), composite.convertToFormat(QImage::Format_RGBA8888));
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
    QTest::qWait(600);
    EXPECT_EQ(addon.requests.size(), 3);
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
