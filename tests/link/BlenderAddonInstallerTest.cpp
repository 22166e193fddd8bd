/*
 * Checks where the Blender add-on is copied to and which Blender versions are found under the home
 * folder. The install test ships an add-on in a fake application and compares the whole target
 * tree. The detect tests build a ".config/blender" folder in a temporary directory and point HOME
 * at it through HomeOverride, so the result doesn't depend on the machine's own Blender folders.
 */
#include "AddonTreeFixtures.h"
#include "link/BlenderAddonInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::makeFakeApp;
using tsln::test::snapshotTree;
using tsln::test::writeFile;

namespace {

// Points the home folder at `path` for the lifetime of the object.
class HomeOverride
{
public:
    // The initialisers read the old HOME before the body overwrites it.
    explicit HomeOverride(const QString& path) : saved_(qgetenv("HOME")), hadHome_(qEnvironmentVariableIsSet("HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
    }
    // Puts HOME back even when an ASSERT leaves the test early, so later tests in the process see
    // the value they started with.
    ~HomeOverride()
    {
        if (hadHome_)
            qputenv("HOME", saved_);
        else
            qunsetenv("HOME");
    }

private:
    QByteArray saved_;
    // Kept apart from saved_ because qgetenv returns an empty array both for an unset HOME and for
    // an empty one.
    bool hadHome_;
};

} // namespace

TEST(BlenderAddonInstaller, InstallsTheShippedAddonIntoTheCleanedFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString app = makeFakeApp(tmp.path(), "blender_addon", 2);
    ASSERT_TRUE(writeFile(tmp.path() + "/share/tessaline/blender_addon/tessalink/ui/panel.py", "panel"));

    QString error;
    // The add-ons folder does not exist yet: Blender creates it only once a user add-on is installed.
    ASSERT_TRUE(link::BlenderAddonInstaller::install(tmp.path() + "/cfg/4.1/./scripts//addons/", &error, app))
        << error.toStdString();
    // The folder passed in holds "/./", "//" and a trailing slash, yet the files are looked for
    // under the plain path. Comparing the full map also catches stray extra files.
    EXPECT_EQ(snapshotTree(tmp.path() + "/cfg/4.1/scripts/addons"), (std::map<QString, QByteArray>{
                                                                         {"tessalink", "<dir>"},
                                                                         {"tessalink/__init__.py", "shipped"},
                                                                         {"tessalink/ui", "<dir>"},
                                                                         {"tessalink/ui/panel.py", "panel"},
                                                                     }));
}

TEST(BlenderAddonInstaller, DetectListsVersionFoldersInPlainTextOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path() + "/.config/blender";
    // Two numbers joined by one dot make a version. "4", "4.1.1", "4.1a" and ".4.2" miss that
    // form, and "4.1\n" catches a pattern whose end anchor also matches before a final newline.
    for (const char* name : {"4.10", "config", "4.1.1", "3.6", ".4.2", "4.1", "4", "4.1a", "4.2", "4.1\n"})
        ASSERT_TRUE(QDir().mkpath(base + "/" + name));
    ASSERT_TRUE(writeFile(base + "/4.3", "a file, not a version folder"));
    ASSERT_TRUE(QDir().mkpath(base + "/3.6/scripts/addons")); // existing or not, both are listed

    const HomeOverride home(tmp.path() + "/"); // a trailing slash must not reach the paths
    const QList<link::BlenderInstall> installs = link::BlenderAddonInstaller::detect();
    QStringList versions;
    QStringList dirs;
    for (const link::BlenderInstall& install : installs) {
        versions << install.version;
        dirs << install.addonsDir;
    }
    // Compared as text, "4.10" comes before "4.2" because '1' sorts below '2'; sorting by number
    // would put it last.
    EXPECT_EQ(versions, (QStringList{"3.6", "4.1", "4.10", "4.2"}));
    EXPECT_EQ(dirs, (QStringList{base + "/3.6/scripts/addons", base + "/4.1/scripts/addons",
                                 base + "/4.10/scripts/addons", base + "/4.2/scripts/addons"}));
}

TEST(BlenderAddonInstaller, DetectWithoutBlenderConfigurationIsEmpty)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/.config/godot"));
    const HomeOverride home(tmp.path());
    EXPECT_TRUE(link::BlenderAddonInstaller::detect().isEmpty());
    // A plain file in place of the folder must also give an empty list.
    ASSERT_TRUE(writeFile(tmp.path() + "/.config/blender", "a file"));
    EXPECT_TRUE(link::BlenderAddonInstaller::detect().isEmpty());
}
