/*
 * Runs the search for a shipped add-on, its copy and its replacing install on real folders, each
 * case inside its own temporary directory. A case builds a source tree, calls the function and
 * compares a snapshot, a map from relative path to file content with "<dir>" for a folder, against
 * an exact expected map. Refused and failed installs are compared with a snapshot taken just
 * before the call, so a changed, lost or left-over entry shows up. The symbolic links and the FIFO
 * need a POSIX system.
 */
#include "AddonTreeFixtures.h"
#include "link/AddonFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <vector>

using namespace tsln;
using tsln::test::makeFakeApp;
using tsln::test::snapshotTree;
using tsln::test::writeFile;
using Tree = std::map<QString, QByteArray>;

namespace {

// A shipped add-on with one file, at `root`/ship/tessalink.
QString makeSmallAddon(const QString& root, const QByteArray& init = "v1")
{
    // The text of __init__.py marks the version, so a snapshot tells which one is installed;
    // ops/panel.py makes each install cross a subfolder as well.
    const QString source = root + "/ship/tessalink";
    writeFile(source + "/__init__.py", init);
    writeFile(source + "/ops/panel.py", "panel");
    return source;
}

} // namespace

// Each row puts the add-on at one candidate and checks both the folder returned and the list of
// paths tried on the way to it.
TEST(AddonFiles, FindsTheFirstCandidateFolderAndListsEveryPathTried)
{
    struct Case
    {
        const char* name;
        int addonAt;        // candidate holding the add-on folder, -1 for none
        bool strayFileFirst; // a file named "tessalink" at the first candidate
        int found;          // candidate expected, -1 for none
    };
    const Case cases[] = {
        {"beside the executable", 0, false, 0},
        {"beside the bin folder", 1, false, 1},
        {"in share", 2, false, 2},
        {"in Resources", 3, false, 3},
        {"nowhere", -1, false, -1},
        {"a stray file does not hide a later folder", 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString root = tmp.path();
        makeFakeApp(root, "blender_addon", c.addonAt);
        if (c.strayFileFirst) {
            // A search that asked only whether the path exists would stop at this file and miss
            // the real folder in share.
            ASSERT_TRUE(writeFile(root + "/bin/blender_addon/tessalink", "not a folder"));
        }
        // A godot add-on where the blender one is missing must not be taken for it.
        makeFakeApp(root, "godot_addon", 1);

        // The order here is the search order, and addonAt and found are indexes into it.
        const QStringList all = {root + "/bin/blender_addon/tessalink", root + "/blender_addon/tessalink",
                                 root + "/share/tessaline/blender_addon/tessalink",
                                 root + "/Resources/blender_addon/tessalink"};
        QStringList looked;
        // "/x/./../bin/" is the bin folder written the long way round; the expected paths are the
        // tidy ones, so the start folder has to be normalised before candidates are built from it.
        const QString found = link::findBundledAddon("blender_addon", &looked, root + "/x/./../bin/");
        EXPECT_EQ(found, c.found < 0 ? QString() : all[c.found]);
        // The list ends with the match: found at 2 gives the first three paths, found nowhere
        // gives all four.
        EXPECT_EQ(looked, all.mid(0, c.found < 0 ? 4 : c.found + 1));
        // The list is optional, and the plain spelling of the same start folder must lead to the
        // same answer.
        EXPECT_EQ(link::findBundledAddon("blender_addon", nullptr, root + "/bin"), found);
    }
}

TEST(AddonFiles, CopiesOnlyVisibleRegularFilesAndFolders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    const QString source = root + "/ship/tessalink";
    // The length is passed because the first byte is zero, where a plain C string would end. The
    // line break and the 0xff byte would show a copy that treats the content as text.
    const QByteArray binary("\x00\x01\xff\r\n\x7f", 6);
    ASSERT_TRUE(writeFile(source + "/__init__.py", "init"));
    ASSERT_TRUE(writeFile(source + "/icons/logo.bin", binary));
    ASSERT_TRUE(writeFile(source + "/ops/panel.py", "panel"));
    ASSERT_TRUE(writeFile(source + "/ops/deep/util.py", "util"));
    // Only folders of this name are left out, so a regular file called __pycache__ has to arrive.
    ASSERT_TRUE(writeFile(source + "/ops/deep/__pycache__", "a file of that name is kept"));
    // An empty folder has no file that would cause it to be created, so the copy must make it for
    // its own sake.
    ASSERT_TRUE(QDir().mkpath(source + "/ops/deep/empty"));
    ASSERT_TRUE(writeFile(source + "/__pycache__/init.cpython-311.pyc", "compiled"));
    ASSERT_TRUE(writeFile(source + "/ops/__pycache__/panel.cpython-311.pyc", "compiled"));
    ASSERT_TRUE(writeFile(source + "/.hidden", "hidden"));
    ASSERT_TRUE(writeFile(source + "/.git/config", "hidden folder"));
    ASSERT_TRUE(writeFile(root + "/outside/secret.txt", "secret"));
    // One link to a file and one to a folder, both leading out of the add-on. Neither the links
    // nor what they point at may appear in the copy.
    ASSERT_TRUE(QFile::link(root + "/outside/secret.txt", source + "/linked_file.py"));
    ASSERT_TRUE(QFile::link(root + "/outside", source + "/ops/linked_dir"));
    // Opening a FIFO for reading blocks until a writer comes, so copying it would hang.
    ASSERT_EQ(0, mkfifo(QFile::encodeName(source + "/ops/pipe").constData(), 0600));

    const Tree expected = {
        {"__init__.py", "init"},
        {"icons", "<dir>"},
        {"icons/logo.bin", binary},
        {"ops", "<dir>"},
        {"ops/panel.py", "panel"},
        {"ops/deep", "<dir>"},
        {"ops/deep/util.py", "util"},
        {"ops/deep/__pycache__", "a file of that name is kept"},
        {"ops/deep/empty", "<dir>"},
    };
    // The plain copy and the replacing install share the filter; both must give the same tree.
    QString error;
    // Neither "copied" nor "a" exists yet, so the copy has to create the missing parents too.
    ASSERT_TRUE(link::copyDirRecursive(source, root + "/copied/a/b", &error)) << error.toStdString();
    EXPECT_EQ(snapshotTree(root + "/copied/a/b"), expected);
    ASSERT_TRUE(link::replaceAddonFolder(source, root + "/addons/tessalink", &error)) << error.toStdString();
    EXPECT_EQ(snapshotTree(root + "/addons/tessalink"), expected);
    // The snapshot above looks only inside the installed folder. This listing includes hidden
    // entries of the parent, where a staging folder would show.
    EXPECT_EQ(QDir(root + "/addons").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"tessalink"});
}

TEST(AddonFiles, CopyOfAMissingSourceFailsWithItsPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString missing = tmp.path() + "/nothing/tessalink";
    ASSERT_TRUE(writeFile(tmp.path() + "/a_file", "x"));
    // A path that does not exist and a regular file get the same answer, since neither is a folder
    // to copy from.
    for (const QString& source : {missing, tmp.path() + "/a_file"}) {
        QString error;
        EXPECT_FALSE(link::copyDirRecursive(source, tmp.path() + "/out", &error));
        EXPECT_EQ(error, "Addon source not found: " + source);
        // The error text is optional; the call must still fail without one.
        EXPECT_FALSE(link::copyDirRecursive(source, tmp.path() + "/out", nullptr));
        EXPECT_FALSE(link::replaceAddonFolder(source, tmp.path() + "/addons/tessalink", &error));
        EXPECT_EQ(error, "Addon source not found: " + source);
    }
    // The source has to be checked before anything is created, so a failed call leaves no output
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/out"));
    EXPECT_EQ(snapshotTree(tmp.path() + "/addons"), Tree{});
}

TEST(AddonFiles, ReplacingRemovesStaleFilesAndLeavesNeighboursAlone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    const QString source = makeSmallAddon(root);
    // Goes into the first install and is deleted from the source before the second, so it survives
    // only if the new files are merged over the old ones.
    ASSERT_TRUE(writeFile(source + "/only_in_v1.py", "old"));
    ASSERT_TRUE(writeFile(root + "/addons/other_addon/__init__.py", "someone else's"));
    // Starts with the add-on's name, so a clean-up that matched on that prefix alone would take it
    // as well.
    ASSERT_TRUE(writeFile(root + "/addons/tessalink_extra.py", "a neighbour with a similar name"));
    const QString destination = root + "/addons/tessalink";

    QString error;
    ASSERT_TRUE(link::replaceAddonFolder(source, destination, &error)) << error.toStdString();
    ASSERT_TRUE(QFile::remove(source + "/only_in_v1.py"));
    ASSERT_TRUE(writeFile(source + "/__init__.py", "v2"));
    ASSERT_TRUE(link::replaceAddonFolder(source, destination, &error)) << error.toStdString();

    const Tree expected = {
        {"other_addon", "<dir>"},
        {"other_addon/__init__.py", "someone else's"},
        {"tessalink_extra.py", "a neighbour with a similar name"},
        {"tessalink", "<dir>"},
        {"tessalink/__init__.py", "v2"},
        {"tessalink/ops", "<dir>"},
        {"tessalink/ops/panel.py", "panel"},
    };
    EXPECT_EQ(snapshotTree(root + "/addons"), expected);
}

// Paths longer than the system allows fail for every user, root included.
TEST(AddonFiles, AFailurePartWayLeavesTheInstalledAddonAsItWas)
{
    // 200 characters stay below the usual limit of 255 bytes for a single name, so only the length
    // of the whole path can make these entries fail.
    const QString longName(200, QLatin1Char('n'));
    struct Case
    {
        const char* name;
        QString entry;       // added to the shipped add-on before the second install
        QString messageTail; // expected message, after the destination where it names one
        // Tells whether messageTail holds a %1 to be filled with the destination.
        bool namesDestination;
    };
    const Case cases[] = {
        {"a file whose path is too long", "deep/" + longName + ".py", "Failed to copy " + longName + ".py", false},
        {"a folder whose path is too long", longName + "/x.py", "Cannot create folder: %1/" + longName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString source = makeSmallAddon(tmp.path());
        // An add-ons folder about 3880 characters deep: the installed add-on's own paths fit, but the
        // new entry's path does not.
        QString parent = tmp.path();
        // Each round adds a slash and at most 200 letters. The last one fills up what is left, so
        // the path ends at 3881 characters, or at 3880 when exactly 201 were missing. Linux allows
        // 4096 bytes: with 3881, "/tessalink/deep/" and the 203-character file name make 4100. The
        // long folder would be 4092 at the destination itself, but 4108 below a sibling such as
        // .tessalink.partial-abcdef, so changing this number can make that case pass.
        while (parent.size() < 3880)
            parent += "/" + QString(std::min<qsizetype>(200, 3880 - parent.size()), QLatin1Char('d'));
        ASSERT_TRUE(QDir().mkpath(parent));
        const QString destination = parent + "/tessalink";
        QString error;
        ASSERT_TRUE(link::replaceAddonFolder(source, destination, &error)) << error.toStdString();
        // Exists only in the installed copy. A successful install would drop it as stale, so
        // finding it afterwards shows that the old folder was kept, not rebuilt from the source.
        ASSERT_TRUE(writeFile(destination + "/user_prefs.json", "the user's settings"));
        const Tree before = snapshotTree(parent);

        ASSERT_TRUE(writeFile(source + "/" + c.entry, "new"));
        // Changed along with the new entry, so an install that wrote straight into the destination
        // would leave v2 in the snapshot.
        ASSERT_TRUE(writeFile(source + "/__init__.py", "v2"));
        EXPECT_FALSE(link::replaceAddonFolder(source, destination, &error));
        // arg() is called only on a text with a %1, as Qt prints a warning when there is no marker
        // to replace.
        EXPECT_EQ(error, c.namesDestination ? c.messageTail.arg(destination) : c.messageTail);
        EXPECT_EQ(snapshotTree(parent), before); // no staging folder either
    }
}

TEST(AddonFiles, RefusesDestinationsItCannotReplaceAndTouchesNothing)
{
    // What stands in the way: the first two occupy the destination itself, the third one of the
    // folders above it.
    enum class Blocker { LinkAtDestination, FileAtDestination, FileAsParent };
    struct Case
    {
        const char* name;
        Blocker blocker;
        const char* destination; // under the temporary folder
        const char* message;
    };
    const Case cases[] = {
        {"a link to the user's working copy", Blocker::LinkAtDestination, "/addons/tessalink",
         "Cannot install over a symbolic link: %1"},
        {"a file in its place", Blocker::FileAtDestination, "/addons/tessalink", "Cannot create folder: %1"},
        {"a file where a parent folder should be", Blocker::FileAsParent, "/addons/tessalink.py/sub/tessalink",
         "Cannot create folder: %1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString root = tmp.path();
        const QString source = makeSmallAddon(root);
        const QString destination = root + c.destination;
        // The link case points here. Replacing through the link would overwrite or delete these
        // files, which have no counterpart in the shipped add-on.
        ASSERT_TRUE(writeFile(root + "/dev/tessalink/__init__.py", "work in progress"));
        ASSERT_TRUE(writeFile(root + "/dev/tessalink/notes/todo.txt", "unsaved thoughts"));
        ASSERT_TRUE(QDir().mkpath(root + "/addons"));
        switch (c.blocker) {
        case Blocker::LinkAtDestination:
            ASSERT_TRUE(QFile::link(root + "/dev/tessalink", destination));
            break;
        case Blocker::FileAtDestination:
            ASSERT_TRUE(writeFile(destination, "a file"));
            break;
        case Blocker::FileAsParent:
            // The destination runs through this file as if it were a folder, so "sub" cannot be
            // created. The message still names the full destination, not the file that blocks it.
            ASSERT_TRUE(writeFile(root + "/addons/tessalink.py", "a file"));
            break;
        }
        // Leftovers are not cleaned either: a refused install changes nothing at all.
        ASSERT_TRUE(writeFile(root + "/addons/.tessalink.partial-abcdef/x", "leftover"));
        // Covers the whole temporary folder: the source, the linked working copy and the leftover,
        // not just the add-ons folder.
        const Tree before = snapshotTree(root);

        QString error;
        EXPECT_FALSE(link::replaceAddonFolder(source, destination, &error));
        EXPECT_EQ(error, QString(c.message).arg(destination));
        EXPECT_EQ(snapshotTree(root), before);
    }
}

// Only a link at the destination itself is refused; one higher up in the path is followed.
TEST(AddonFiles, InstallsThroughALinkedParentFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    const QString source = makeSmallAddon(root);
    ASSERT_TRUE(QDir().mkpath(root + "/shared/addons"));
    ASSERT_TRUE(QFile::link(root + "/shared/addons", root + "/addons"));

    QString error;
    ASSERT_TRUE(link::replaceAddonFolder(source, root + "/addons/tessalink", &error)) << error.toStdString();
    // The first call creates the folder and the second replaces an existing one, and both have to
    // work through the link.
    ASSERT_TRUE(link::replaceAddonFolder(source, root + "/addons/tessalink", &error)) << error.toStdString();
    // The link must not have been swapped for a real folder holding the add-on.
    EXPECT_TRUE(QFileInfo(root + "/addons").isSymLink());
    EXPECT_EQ(snapshotTree(root + "/shared/addons"), (Tree{{"tessalink", "<dir>"},
                                                          {"tessalink/__init__.py", "v1"},
                                                          {"tessalink/ops", "<dir>"},
                                                          {"tessalink/ops/panel.py", "panel"}}));
}

TEST(AddonFiles, RemovesLeftoversOfAnInterruptedInstallWithoutFollowingLinks)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    const QString source = makeSmallAddon(root, "new");
    const QString addons = root + "/addons";
    ASSERT_TRUE(writeFile(root + "/outside/keep.txt", "must survive"));
    ASSERT_TRUE(writeFile(addons + "/.tessalink.partial-Ab12Cd/__init__.py", "half copied"));
    // A recursive delete must remove this link as an entry and not descend into the folder behind
    // it.
    ASSERT_TRUE(QFile::link(root + "/outside", addons + "/.tessalink.partial-Ab12Cd/escape"));
    // Here the leftover is itself a link, so the check is needed at the top of the clean-up and
    // not only for entries inside it.
    ASSERT_TRUE(QFile::link(root + "/outside", addons + "/.tessalink.partial-linked"));
    // The second kind of leftover: ".old-" beside ".partial-", both after the add-on's name with a
    // dot in front.
    ASSERT_TRUE(writeFile(addons + "/.tessalink.old-Zz99Yy/__init__.py", "set aside"));
    // Hidden as well, but without the add-on's name, so it has to stay.
    ASSERT_TRUE(writeFile(addons + "/.other/keep.txt", "not ours"));
    const Tree outside = snapshotTree(root + "/outside");

    QString error;
    ASSERT_TRUE(link::replaceAddonFolder(source, addons + "/tessalink", &error)) << error.toStdString();
    // The snapshot includes hidden entries, as .other shows, so a leftover that was missed would
    // appear here.
    EXPECT_EQ(snapshotTree(addons), (Tree{{".other", "<dir>"},
                                          {".other/keep.txt", "not ours"},
                                          {"tessalink", "<dir>"},
                                          {"tessalink/__init__.py", "new"},
                                          {"tessalink/ops", "<dir>"},
                                          {"tessalink/ops/panel.py", "panel"}}));
    // Compares names and content behind both links with the state before the install.
    EXPECT_EQ(snapshotTree(root + "/outside"), outside);
}
