// The smart-material flows of the layer menu with their dialogs answered: the file name a material
// name becomes, the question before a file is replaced, and a library folder that cannot be made.
#include "panels/LayerMenuSeams.h"

#include "support/FileTestUtil.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tsln;

namespace {

// Answers the flow's dialogs and records what it asked, showed and saved.
struct Answers
{
    // Declared before root, which the constructor fills from its path. The directory is removed
    // together with this object, so each test starts with an empty library.
    QTemporaryDir dir;
    QString root;
    // An engaged but empty string is a different case: the dialog is accepted with nothing typed.
    std::optional<QString> typed; // empty: the name dialog is cancelled
    bool replace = false;
    int questions = 0;
    // Questions go in here too, as "question: …", so one comparison covers both the texts and
    // their order.
    QStringList shown; // "info: …" and "warning: …"
    QString savedPath;
    QString savedName;
    QByteArray writes = "new bytes";
    QString failure; // the saver fails with this when not empty

    Answers() : root(dir.path()) {}

    // The lambdas hold this object's address, so the seams must not outlive it. They read typed,
    // replace and root when called, which lets a test change those after the seams are made.
    LayerMenuSeams seams()
    {
        LayerMenuSeams s;
        s.askText = [this](QWidget*, const QString& title, const QString& label, const QString& initial,
                           QString& answer) {
            EXPECT_EQ(title, "Save as Smart Material");
            EXPECT_EQ(label, "Material name:");
            // The name that save() below hands to the flow comes back as the dialog's initial
            // text.
            EXPECT_EQ(initial, "Folder");
            answer = typed.value_or(QString());
            return typed.has_value();
        };
        s.askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            ++questions;
            shown << "question: " + title + ": " + text;
            return replace;
        };
        s.inform = [this](QWidget*, const QString& title, const QString& text) {
            shown << "info: " + title + ": " + text;
        };
        s.warn = [this](QWidget*, const QString& title, const QString& text) {
            shown << "warning: " + title + ": " + text;
        };
        s.libraryRoot = [this] { return root; };
        return s;
    }
    // Path and name are recorded before the failure is looked at, so an empty savedPath means that
    // the flow never reached the saver.
    void save()
    {
        SmartMaterialFlow::save(nullptr, seams(), QStringLiteral("Folder"),
                                [this](const QString& path, const QString& name, QString& error) {
                                    savedPath = path;
                                    savedName = name;
                                    if (!failure.isEmpty()) {
                                        error = failure;
                                        return false;
                                    }
                                    return test::writeFileBytes(path, writes);
                                });
    }
    // Worked out from root at each call, so it follows a test that changes the root.
    QString folder() const { return QDir(root).filePath(QStringLiteral("Smart Materials")); }
};

} // namespace

TEST(LayerMenuSeamsTest, TypedNamesBecomeFileNamesAndTheMaterialKeepsItsName)
{
    struct Case
    {
        const char* typed;
        const char* file; // "" when nothing is saved
        const char* material;
    };
    // Outer spaces are trimmed; letters and digits of any script, inner spaces, hyphens and
    // underscores stay, and the other characters here become "_". The replacement goes by UTF-16
    // unit: the arrow is one unit and gives one "_", the emoji is a surrogate pair and gives two.
    const Case cases[] = {
        {"Rusty Metal", "Rusty Metal.tsmat", "Rusty Metal"},
        {"  Worn-edge_2  ", "Worn-edge_2.tsmat", "Worn-edge_2"},
        {"Rock/Moss", "Rock_Moss.tsmat", "Rock/Moss"},
        {"Rock:Moss", "Rock_Moss.tsmat", "Rock:Moss"},
        {"a.b*c?", "a_b_c_.tsmat", "a.b*c?"},
        {"M\u00E9tal \u9244 \u0661", "M\u00E9tal \u9244 \u0661.tsmat", "M\u00E9tal \u9244 \u0661"},
        {"Ink \u2192 \U0001F600", "Ink _ __.tsmat", "Ink \u2192 \U0001F600"},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // New for every case: "Rock/Moss" and "Rock:Moss" share a file name, and in a common
        // folder the second would raise the replace question.
        Answers a;
        a.typed = QString::fromUtf8(c.typed);
        a.save();
        // A name that is blank after trimming ends the flow silently, without a save or a message.
        if (std::string(c.file).empty()) {
            EXPECT_TRUE(a.savedPath.isEmpty());
            EXPECT_TRUE(a.shown.isEmpty());
            continue;
        }
        EXPECT_EQ(a.savedPath, QDir(a.folder()).filePath(QString::fromUtf8(c.file)));
        EXPECT_EQ(a.savedName, QString::fromUtf8(c.material));
        // The message carries the typed name, not the file name: "Rock/Moss" is reported although
        // the file is Rock_Moss.tsmat.
        EXPECT_EQ(a.shown, QStringList{"info: Smart Material: Saved \"" + QString::fromUtf8(c.material) + "\"."});
        EXPECT_EQ(test::fileBytes(a.savedPath), a.writes);
    }

    // A cancelled dialog does nothing.
    Answers cancelled;
    // typed was left unset, so askText returns false. The folder check below shows that a
    // cancelled dialog leaves the library untouched, without even an empty folder.
    cancelled.save();
    EXPECT_TRUE(cancelled.savedPath.isEmpty());
    EXPECT_FALSE(QDir(cancelled.folder()).exists());
}

TEST(LayerMenuSeamsTest, AFileOfTheSameNameIsReplacedOnlyAfterYes)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Answers a;
        ASSERT_TRUE(QDir().mkpath(a.folder()));
        const QString existing = QDir(a.folder()).filePath(QStringLiteral("Rock_Moss.tsmat"));
        ASSERT_TRUE(test::writeFileBytes(existing, "the first material"));
        // The existing file is matched by file name, not by material name: the colon becomes "_"
        // and meets Rock_Moss.tsmat.
        a.typed = QStringLiteral("Rock:Moss");
        a.replace = yes;
        a.save();
        ASSERT_EQ(a.questions, 1);
        // value(0) gives an empty string for an empty list, where an index would be out of range.
        EXPECT_EQ(a.shown.value(0), "question: Smart Material: \"Rock_Moss.tsmat\" is already in the library's "
                                    "Smart Materials folder. Replace it?");
        EXPECT_EQ(test::fileBytes(existing), yes ? a.writes : QByteArray("the first material"));
        EXPECT_EQ(a.savedPath.isEmpty(), !yes);
        // Yes leaves the question and the "Saved" message, No the question alone.
        EXPECT_EQ(a.shown.size(), yes ? 2 : 1) << "No shows nothing more";
    }
    // A new name asks nothing.
    Answers fresh;
    fresh.typed = QStringLiteral("Fresh");
    fresh.save();
    EXPECT_EQ(fresh.questions, 0);
}

TEST(LayerMenuSeamsTest, AFolderThatCannotBeMadeOrAFailedSaveIsReported)
{
    const QString libraryWarning = "warning: Smart Material: Couldn't write to the library folder. Set a writable "
                                   "library path in Preferences \u25B8 Library.";
    {
        // A file where the library root should be: no folder can be made under it, root or not.
        Answers a;
        const QString file = QDir(a.dir.path()).filePath(QStringLiteral("not-a-folder"));
        ASSERT_TRUE(test::writeFileBytes(file, "x"));
        a.root = file;
        a.typed = QStringLiteral("Name");
        a.save();
        EXPECT_TRUE(a.savedPath.isEmpty());
        EXPECT_EQ(a.shown, QStringList{libraryWarning});
    }
    {
        // "Smart Materials" itself is a file.
        Answers a;
        ASSERT_TRUE(test::writeFileBytes(a.folder(), "x"));
        a.typed = QStringLiteral("Name");
        a.save();
        EXPECT_TRUE(a.savedPath.isEmpty());
        EXPECT_EQ(a.shown, QStringList{libraryWarning});
    }
    {
        Answers a;
        // An empty root needs a check of its own: QDir takes an empty path as the current
        // directory, where the folder could well be made.
        a.root.clear();
        a.typed = QStringLiteral("Name");
        a.save();
        EXPECT_EQ(a.shown, QStringList{libraryWarning}) << "no library root";
    }
    {
        Answers a;
        a.typed = QStringLiteral("Name");
        // The folder can be made here, so the failure comes from the saver, and its own text is
        // shown in place of the library warning.
        a.failure = QStringLiteral("Layer not found.");
        a.save();
        EXPECT_EQ(a.shown, QStringList{"warning: Smart Material: Could not save: Layer not found."});
    }
}

TEST(LayerMenuSeamsTest, TheApplyDialogStartsInTheLibrarysMaterials)
{
    Answers a;
    LayerMenuSeams seams = a.seams();
    QString start;
    QString filter;
    seams.openFile = [&](QWidget*, const QString& caption, const QString& folder, const QString& filters) {
        EXPECT_EQ(caption, "Apply Smart Material");
        start = folder;
        filter = filters;
        return QStringLiteral("/chosen.tsmat");
    };
    // The dialog's answer comes back as it is; the test makes no file at that path.
    EXPECT_EQ(SmartMaterialFlow::pickFile(nullptr, seams), "/chosen.tsmat");
    EXPECT_EQ(start, a.folder());
    EXPECT_TRUE(QDir(a.folder()).exists()) << "made when missing";
    EXPECT_EQ(filter, "Smart materials (*.tsmat);;All files (*)");
    // A folder that cannot be made leaves the dialog its own start.
    ASSERT_TRUE(QDir(a.folder()).removeRecursively());
    // The directory has to go first, since a file cannot be written where a directory stands. With
    // the file in its place the folder cannot be made again.
    ASSERT_TRUE(test::writeFileBytes(a.folder(), "x"));
    SmartMaterialFlow::pickFile(nullptr, seams);
    // The first call left the folder's path in start, so an empty value also shows that the dialog
    // was opened a second time.
    EXPECT_EQ(start, "");
}
