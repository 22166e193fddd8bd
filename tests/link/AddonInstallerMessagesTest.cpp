/*
 * Runs both add-on installers through a table of refusals and compares each error text in full.
 * makeFakeApp builds two application layouts that ship one add-on each, so asking the other
 * installer gives the not-found answer. The tree is recorded before and after the loop, and equal
 * snapshots show that no call left anything behind. Both install functions have the same
 * signature, which lets one loop drive them through a function pointer.
 */
#include "AddonTreeFixtures.h"
#include "link/BlenderAddonInstaller.h"
#include "link/GodotAddonInstaller.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::makeFakeApp;
using tsln::test::snapshotTree;

namespace {

using Install = bool (*)(const QString&, QString*, const QString&);

// The four places stand in the order of makeFakeApp's candidates 0 to 3, with `root` the parent of
// the "bin" folder passed to install. A reordered or reworded message fails the comparison.
QString notFoundText(const QString& kind, const QString& folder, const QString& root)
{
    return "Bundled " + kind
        + " add-on not found. It ships next to the application — if you moved or repackaged the app, copy the "
          "folder across too.\n\nLooked in:\n  "
        + root + "/bin/" + folder + "/tessalink\n  " + root + "/" + folder + "/tessalink\n  " + root
        + "/share/tessaline/" + folder + "/tessalink\n  " + root + "/Resources/" + folder + "/tessalink";
}

} // namespace

// Every refusal names its cause and changes nothing on disk.
TEST(AddonInstallers, ReportMissingAddonsFoldersAndProjects)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    // Each add-on is missing where only the other one ships.
    const QString onlyGodot = makeFakeApp(root + "/onlyGodot", "godot_addon", 0);
    const QString onlyBlender = makeFakeApp(root + "/onlyBlender", "blender_addon", 1);
    ASSERT_TRUE(QDir().mkpath(root + "/not_a_project/sub"));
    const Install blender = &link::BlenderAddonInstaller::install;
    const Install godot = &link::GodotAddonInstaller::install;
    struct Case
    {
        Install install;
        QString appDir;
        QString folder;
        QString message;
    };
    // Whitespace of any mix shown here counts as no folder chosen. The last row passes
    // "not_a_project/sub/../" and expects "not_a_project" in the message, so the path is reported
    // in cleaned form.
    const Case cases[] = {
        {blender, onlyGodot, root + "/addons", notFoundText("Blender", "blender_addon", root + "/onlyGodot")},
        {blender, onlyGodot, "", notFoundText("Blender", "blender_addon", root + "/onlyGodot")}, // add-on first
        {blender, onlyBlender, "", "No Blender addons folder selected."},
        {blender, onlyBlender, "   ", "No Blender addons folder selected."},
        {blender, onlyBlender, "\t\n ", "No Blender addons folder selected."},
        {godot, onlyBlender, root + "/not_a_project", notFoundText("Godot", "godot_addon", root + "/onlyBlender")},
        {godot, onlyGodot, "", "No Godot project folder selected."},
        {godot, onlyGodot, "  \t", "No Godot project folder selected."},
        {godot, onlyGodot, root + "/not_a_project/sub/../",
         "Not a Godot project — no project.godot in:\n" + root + "/not_a_project"},
    };
    // Taken after all layouts are built, or their own folders would show up as changes.
    const auto before = snapshotTree(root);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.message.left(30) + " / " + c.folder).toStdString());
        QString error;
        EXPECT_FALSE(c.install(c.folder, &error, c.appDir));
        EXPECT_EQ(error, c.message);
        // The error pointer is optional: with null the refusal must still come back as false.
        EXPECT_FALSE(c.install(c.folder, nullptr, c.appDir));
    }
    EXPECT_EQ(snapshotTree(root), before);
}
