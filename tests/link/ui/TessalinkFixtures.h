#pragma once

#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkWindow.h"
#include "model/Project.h"
#include "support/FakeAddon.h"
#include "support/FakeWindowContext.h"

#include <QImage>
#include <QJsonObject>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tsln::test {

// The portable root of this test process: a temporary folder, chosen before anything asks for the
// root (it is worked out once per process).
QString portableRootForTests();

// Read-backs as the window's providers would give them: pixel (x, y) of a channel composite tells
// the set, the channel position, x and y (and `generation`, so two sends differ); a final normal,
// 16 bits per component, the set, x and y. With `noise` the pixels are random, so no encoder
// shrinks them.
QImage fakeComposite(int set, int position, int width, int height, int generation = 0, bool noise = false);
QImage fakeFinalNormal(int set, int size);

// A set with these channel kinds in this order.
TextureSet makeSet(const char* name, int resolution, const std::vector<ChannelKind>& kinds);

// A message box as the window showed it.
struct ShownBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

// A window context over the fixture's project (whichever it holds at the moment of the read), with
// the fake read-backs.
struct LinkContext : FakeWindowContext
{
    std::unique_ptr<Project>* source = nullptr;
    Project* project() const override { return source ? source->get() : nullptr; }
};

// The window over a real manager on a port the system chose, with a private home folder (no
// Blender found unless a test makes one before window()), the fake read-backs and the boxes it
// shows recorded.
class LinkWindowTest : public ::testing::Test
{
protected:
    LinkWindowTest();
    ~LinkWindowTest() override;

    // Built at first use, after the test has prepared the home folder.
    link::TessalinkWindow& window();
    // Drops the window, so the next window() starts from the defaults again.
    void dropWindow() { built.reset(); }
    // Registers the fake add-on with the manager, as /register would.
    void registerAddon(FakeAddon& addon, const QString& name, const QString& target, const QString& engine = QString());
    // The folder the sends write into (set in the window's path field).
    QString folder() const { return out.path(); }
    void setFolder(const QString& path);
    // Checks the set rows named, unchecks the others.
    void chooseSets(const QStringList& names, bool mesh = false);
    // The request bodies the add-on got, as "<path> <compact JSON>".
    static QStringList received(const FakeAddon& addon);
    static QJsonObject bodyOf(const FakeAddon::Request& request);
    // Waits until the add-on has `count` requests.
    static bool waitForRequests(const FakeAddon& addon, int count, int timeoutMs = 5000);

    QTemporaryDir home;
    QTemporaryDir out;
    QByteArray previousHome;
    link::LiveLinkManager manager;
    std::unique_ptr<Project> project;
    LinkContext context;
    std::vector<ShownBox> boxes;
    int generation = 0;
    bool noise = false;
    int normalRequests = 0;
    std::vector<int> normalSizes;

private:
    std::unique_ptr<link::TessalinkWindow> built;
};

} // namespace tsln::test
