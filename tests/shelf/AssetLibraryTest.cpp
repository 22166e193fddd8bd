/*
 * Tests where the asset library lives on disk: the choice of the portable root, the list of
 * library roots and the category folders below them. The root tests pass candidate folders on a
 * real temporary disk, so the file system itself decides what is writable. The library tests
 * change QSettings values inside a LibrarySandbox and ask AssetLibrary again, since its answers
 * must follow the settings at each call. They also hold that asking for roots or scanning creates
 * nothing, while choosePortableRoot and categoryDir do make the folder they return.
 */
#include "shelf/AssetLibrary.h"
#include "shelf/LibrarySandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

using tsln::test::LibrarySandbox;

// The probe names start with a dot, so QDir::Hidden is needed: without it the list would be empty
// even with probes left behind, and the checks that use it would prove nothing.
QStringList probesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".tsl_write_probe_*")}, QDir::Files | QDir::Hidden);
}

TEST(PortableRoot, EveryBranchAsOneTable)
{
    QTemporaryDir tmp;
    const QString writable = tmp.filePath("apps");
    const QString file = tmp.filePath("plain-file");
    // Not created here, unlike the writable and home folders: the cases that fall back to it
    // expect the call to make it, parents included.
    const QString data = tmp.filePath("data/Nerovia/Tessaline");
    const QString home = tmp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(writable));
    ASSERT_TRUE(QDir().mkpath(home));
    QFile regular(file);
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Below a regular file nothing can be created, also not by root.
    const QString blocked = file + QStringLiteral("/bin");

    struct Case
    {
        const char* name;
        QString appImage;
        QString appDir;
        QString dataLocation;
        QString expected;
    };
    // An AppImage path, when set, decides alone: in the third case the program folder is writable,
    // yet the answer is the data folder. Home comes last, only once there is no data location
    // either.
    const Case cases[] = {
        {"AppImage in a writable folder", writable + "/Tool.AppImage", blocked, data, writable},
        {"AppImage variable empty: the program folder", QString(), writable, data, writable},
        {"AppImage below a regular file: data folder", blocked + "/Tool.AppImage", writable, data, data},
        {"program folder unwritable: data folder", QString(), blocked, data, data},
        {"program folder unwritable, no data location: home", QString(), blocked, QString(), home},
        {"no program folder: data folder", QString(), QString(), data, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case created, so the isDir check below shows that this call made
        // the folder.
        QDir(data).removeRecursively();
        EXPECT_EQ(util::choosePortableRoot(c.appImage, c.appDir, c.dataLocation, home), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
        EXPECT_TRUE(probesIn(writable).isEmpty());
        EXPECT_TRUE(probesIn(c.expected).isEmpty());
    }
}

TEST(PortableRoot, WorkedOutOncePerProcess)
{
    const QString first = util::portableWritableRoot();
    // Set after the first call, so a second evaluation would see a different environment; the
    // equal result shows that the first answer is kept.
    qputenv("APPIMAGE", QByteArray("/nowhere/else/Tool.AppImage"));
    EXPECT_EQ(util::portableWritableRoot(), first);
    qunsetenv("APPIMAGE");
    EXPECT_FALSE(first.isEmpty());
}

TEST(AssetLibrary, RootsFromTheSettingsReadAtEveryCall)
{
    LibrarySandbox sandbox;
    QSettings settings;
    // An empty stored path means the default folder under the portable root.
    settings.setValue("library/path", QString());
    const QString byDefault = QDir(util::portableWritableRoot()).filePath("TSL library");
    EXPECT_EQ(AssetLibrary::primaryRoot(), byDefault);
    EXPECT_FALSE(QFileInfo::exists(byDefault)) << "never created by a read";

    struct Case
    {
        const char* name;
        QString path;
        QStringList extra;
        QStringList roots;
    };
    // The trailing space is part of the value: a trimmed path would name another folder and fail
    // the first case.
    const QString primary = sandbox.path("lib ");
    // Roots are compared as plain strings: "/a" given twice is kept once, but "/data/lib" and
    // "/data/lib/" both stay although they name one folder.
    const Case cases[] = {
        {"stored exactly, not trimmed", primary, {}, {primary}},
        {"empty entries, repeats and the primary again are skipped", primary,
         {QString(), primary, "/a", "/a", "/b"}, {primary, "/a", "/b"}},
        {"no normalisation", primary, {"/data/lib", "/data/lib/"}, {primary, "/data/lib", "/data/lib/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setValue("library/path", c.path);
        settings.setValue("library/extraPaths", c.extra);
        settings.sync();
        EXPECT_EQ(AssetLibrary::primaryRoot(), c.path);
        EXPECT_EQ(AssetLibrary::allRoots(), c.roots);
    }
}

TEST(AssetLibrary, CategoryFoldersScanExistingOnesAndCreateOnlyInThePrimary)
{
    LibrarySandbox sandbox;
    QSettings settings;
    const QString primary = sandbox.path("primary");
    const QString extraWith = sandbox.path("extra1");
    const QString extraWithout = sandbox.path("extra2");
    ASSERT_TRUE(QDir().mkpath(extraWith + "/Alphas"));
    ASSERT_TRUE(QDir().mkpath(extraWithout));
    settings.setValue("library/path", primary);
    // The last entry names extraWith a second time with a slash added. As a root it counts as a
    // separate string, but the scan below must list its Alphas folder only once.
    settings.setValue("library/extraPaths", QStringList{extraWithout, extraWith, extraWith + "/"});

    // The primary root does not exist yet: it is returned, scanned as empty and never made by a scan.
    EXPECT_EQ(AssetLibrary::primaryRoot(), primary);
    EXPECT_EQ(AssetLibrary::categoryDirsForScan("Alphas"), QStringList{extraWith + "/Alphas"});
    EXPECT_FALSE(QFileInfo::exists(primary));

    // categoryDir creates the primary's folder with its parents; it then comes first in a scan.
    EXPECT_EQ(AssetLibrary::categoryDir("Alphas"), primary + "/Alphas");
    EXPECT_TRUE(QFileInfo(primary + "/Alphas").isDir());
    EXPECT_EQ(AssetLibrary::categoryDirsForScan("Alphas"), (QStringList{primary + "/Alphas", extraWith + "/Alphas"}));
    // No root has a Textures folder, and scanning for one must not create it.
    EXPECT_TRUE(AssetLibrary::categoryDirsForScan("Textures").isEmpty());

    // Nothing is ever written into an additional root.
    EXPECT_EQ(QDir(extraWithout).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // A primary root below a regular file cannot hold a category folder: empty, for root too.
    QFile regular(sandbox.path("file"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    settings.setValue("library/path", sandbox.path("file") + "/lib");
    EXPECT_EQ(AssetLibrary::categoryDir("Textures"), QString());
    EXPECT_TRUE(AssetLibrary::categoryDirsForScan("Textures").isEmpty());
}

} // namespace
