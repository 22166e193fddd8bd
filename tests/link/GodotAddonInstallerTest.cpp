/*
 * Installs the Godot add-on into a small fake project and compares the complete project tree
 * afterwards, so both the new files and the untouched old ones are checked.
 */
#include "AddonTreeFixtures.h"
#include "link/GodotAddonInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::makeFakeApp;
using tsln::test::snapshotTree;
using tsln::test::writeFile;

TEST(GodotAddonInstaller, InstallsIntoTheProjectsAddonsFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Candidate 3 places the shipped add-on under "Resources/godot_addon".
    const QString app = makeFakeApp(tmp.path(), "godot_addon", 3);
    const QString project = tmp.path() + "/game";
    ASSERT_TRUE(writeFile(project + "/project.godot", "config_version=5"));
    ASSERT_TRUE(writeFile(project + "/scenes/main.tscn", "scene"));

    QString error;
    // The path "game/scenes/.." leads back to "game"; the project file has to be found there, and
    // the copy belongs there and not under "scenes". The "addons" folder doesn't exist yet and is
    // created by the install.
    ASSERT_TRUE(link::GodotAddonInstaller::install(project + "/scenes/..", &error, app)) << error.toStdString();
    EXPECT_EQ(snapshotTree(project), (std::map<QString, QByteArray>{
                                         {"addons", "<dir>"},
                                         {"addons/tessalink", "<dir>"},
                                         {"addons/tessalink/__init__.py", "shipped"},
                                         {"project.godot", "config_version=5"},
                                         {"scenes", "<dir>"},
                                         {"scenes/main.tscn", "scene"},
                                     }));
}
