/*
 * Drives the new-project dialog as a user would, with clicks, typed keys and answered modal boxes,
 * and checks what it shows, what it returns and what it writes to the settings. The Dialog helper
 * opens the dialog and finds its controls; choose picks a mesh file, and pressCreate starts the
 * load and waits for its end, so choose has to come first. Mesh files are generated as OBJ text
 * into a temporary folder. Tests that open the dialog set up a SettingsSandbox before it, because
 * the dialog reads the remembered folder, template and resolution from the settings and writes
 * them back.
 */
#include "app/NewProjectDialog.h"
#include "app/ProjectTemplateManagerDialog.h"
#include "app/ProjectTemplateStore.h"

#include "AppTestSupport.h"

#include "mesh/Mesh.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tsln;
using K = ChannelKind;

namespace {

// The keys are written out as plain text, so changing one in the dialog, which would lose the
// stored choices, makes these tests fail.
const QString kLastDir = QStringLiteral("newproject/lastDir");
const QString kLastTemplate = QStringLiteral("newproject/lastTemplate");
const QString kLastResolution = QStringLiteral("newproject/lastResolution");

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too. ADD_FAILURE does not end the function, so the path is
    // returned even then and the test runs on, marked as failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// A unit quad whose four corners take the given UVs.
QByteArray quadObj(const char* uvs)
{
    // uvs has to hold four vt lines, the last one ending in a newline, because the face lines are
    // appended directly behind it and refer to UVs 1 to 4.
    return QByteArray("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") + uvs + "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
}

// A flat grid of cells x cells quads (two triangles each) with UVs spanning the unit square.
QByteArray gridObj(int cells)
{
    QByteArray text;
    // The casts come first so that the products are computed in qsizetype. For 708 cells the
    // estimate is about 44 million bytes, which saves repeated reallocation as the lines are
    // added.
    text.reserve(static_cast<qsizetype>(cells + 1) * (cells + 1) * 40 + static_cast<qsizetype>(cells) * cells * 48);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            text += "v " + QByteArray::number(i) + ' ' + QByteArray::number(j) + " 0\n";
    // The UVs follow the same row order as the positions, so one number serves as both vertex and
    // UV index in the face lines. Without double(i) the integer division would give 0 for every
    // column but the last.
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            text += "vt " + QByteArray::number(double(i) / cells, 'f', 6) + ' ' +
                    QByteArray::number(double(j) / cells, 'f', 6) + '\n';
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            // OBJ indices start at 1 and a row holds cells + 1 points. With cells = 2, the cell i
            // = 1, j = 0 gets a = 2, b = 3, c = 6 and d = 5, which runs once around the quad.
            const QByteArray a = QByteArray::number(j * (cells + 1) + i + 1);
            const QByteArray b = QByteArray::number(j * (cells + 1) + i + 2);
            const QByteArray c = QByteArray::number((j + 1) * (cells + 1) + i + 2);
            const QByteArray d = QByteArray::number((j + 1) * (cells + 1) + i + 1);
            text += "f " + a + '/' + a + ' ' + b + '/' + b + ' ' + c + '/' + c + ' ' + d + '/' + d + '\n';
        }
    }
    return text;
}

// The new-project dialog, shown and active, with handles on its controls.
struct Dialog
{
    // Owned through a pointer so that a test can destroy the dialog early with reset. The controls
    // below are children of the dialog, so their pointers dangle from then on.
    std::unique_ptr<NewProjectDialog> dialog = std::make_unique<NewProjectDialog>();
    QLabel* meshName = nullptr;
    QComboBox* templates = nullptr;
    QComboBox* resolutions = nullptr;
    QPushButton* create = nullptr;
    QPushButton* cancel = nullptr;

    Dialog()
    {
        // The label is recognised by its initial text, so this has to run before a mesh is chosen
        // and the text becomes the file name. The pointer stays valid through that change.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("No file selected"))
                meshName = label;
        }
        // Both combos carry the same object name and are told apart by their order, templates
        // before resolutions. value() gives null for a missing entry, which the check below
        // reports.
        const QList<QComboBox*> combos = dialog->findChildren<QComboBox*>(QStringLiteral("configCombo"));
        templates = combos.value(0);
        resolutions = combos.value(1);
        create = dialog->findChild<QPushButton*>(QStringLiteral("footerBtnPrimary"));
        cancel = dialog->findChild<QPushButton*>(QStringLiteral("footerBtn"));
        // ASSERT macros cannot be used in a constructor, so a missing control is recorded as a
        // failure and construction goes on.
        EXPECT_TRUE(meshName && templates && resolutions && create && cancel);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    QPushButton* button(const QString& text) const { return test::findButton(dialog.get(), text); }
    QPushButton* select() const { return button(QStringLiteral("Select…")); }
    QPushButton* manage() const { return button(QStringLiteral("Manage…")); }

    // Clicks Select and picks `path` in the file dialog (or cancels it when `path` is empty).
    void choose(const QString& path, QString* startFolder = nullptr)
    {
        // The answer is set up before the click and checked right after it without waiting, so the
        // file dialog has to open and close within the click.
        test::ModalAnswers answers(dialog.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            if (startFolder)
                *startFolder = files->directory().absolutePath();
            if (path.isEmpty()) {
                files->reject();
                return;
            }
            // Typed as a user would: selectFile misses a file the dialog's folder model has not seen yet.
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setText(path);
            // accept is protected in QFileDialog but public in QDialog. It is virtual, so the call
            // through the base class still runs the file dialog's own version.
            static_cast<QDialog*>(files)->accept(); // the file dialog checks the choice
        });
        QTest::mouseClick(select(), Qt::LeftButton);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    }

    // Clicks Create and waits for the load, answering one message box when `boxTitle` is given;
    // returns the text of that box.
    QString pressCreate(const QString& boxTitle = {})
    {
        QString boxText;
        test::ModalAnswers answers(dialog.get());
        if (!boxTitle.isEmpty()) {
            answers.expect<QMessageBox>([&](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), boxTitle);
                boxText = box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            });
        }
        QTest::mouseClick(create, Qt::LeftButton);
        // Both conditions are needed: the load has to be over and the expected box answered,
        // whichever comes last. The wait runs the event loop, so the result and its box can arrive
        // meanwhile, and it gives up after two minutes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isLoading() && answers.allAnswered(); }, 120000));
        QTest::qWait(30); // a wrong box would show up now
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
        return boxText;
    }
};

} // namespace

// Takes one file per case through choose and pressCreate. A mesh without usable UVs brings a
// warning but is still accepted, while an unreadable file leaves the dialog open with its path
// still chosen and no template or resolution stored.
TEST(NewProjectDialogWidgetTest, CreateLoadsTheMeshWarnsOrKeepsTheDialogOpen)
{
    struct Case
    {
        const char* file;
        QByteArray content;
        const char* boxTitle; // empty: no box
        bool accepted;
        // Meshes without usemtl lines end up with this one name, so parts.obj is the one case that
        // lists its own.
        std::vector<std::string> materials = {"DefaultMaterial"}; // of the accepted mesh
    };
    // flat.obj and thin.obj bracket the limit: a U extent of 0.0001 brings the warning, 0.00011
    // does not. In parts.obj material A sits at U 0.2 and B at U 0.7, so the extent is 0 for
    // either alone but 0.5 for the whole mesh.
    const Case cases[] = {
        {"quad.obj", quadObj("vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"), "", true},
        {"flat.obj", quadObj("vt 0 0\nvt 0.0001 0\nvt 0.0001 1\nvt 0 1\n"), "Mesh has no UVs", true},
        {"thin.obj", quadObj("vt 0 0\nvt 0.00011 0\nvt 0.00011 1\nvt 0 1\n"), "", true},
        {"bare.obj", QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "Mesh has no UVs", true},
        // Each material alone lies on one line in U; together they span the layout.
        {"parts.obj",
         QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
                    "vt 0.2 0\nvt 0.2 1\nvt 0.7 0\nvt 0.7 1\n"
                    "usemtl A\nf 1/1 2/2 3/1\nusemtl B\nf 4/3 5/4 6/3\n"),
         "", true, {"A", "B"}}, // the reader's own default material, used by no face, is left out
        {"broken.obj", QByteArray("\x01\x02 this is not a mesh\n"), "Import failed", false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new sandbox per case, since broken.obj expects no stored template although the cases
        // before it stored one. It is declared before the dialog and so outlives it.
        test::SettingsSandbox sandbox;
        const QString path = writeFile(dir, QString::fromLatin1(c.file), c.content);
        Dialog d;
        EXPECT_FALSE(d.create->isEnabled());
        d.choose(path);
        EXPECT_EQ(d.dialog->meshPath(), path);
        EXPECT_EQ(d.meshName->text(), QString::fromLatin1(c.file));
        EXPECT_TRUE(d.create->isEnabled());
        // A fresh dialog starts with template 0 and 2048, so the values checked below can come
        // only from this choice. Resolution index 1 stands for 256 << 1 = 512.
        d.templates->setCurrentIndex(2);
        d.resolutions->setCurrentIndex(1);

        QSignalSpy finished(d.dialog.get(), &QDialog::finished);
        const QString boxText = d.pressCreate(QString::fromLatin1(c.boxTitle));
        if (c.accepted) {
            // An ASSERT, because at(0) on the next line needs a recorded signal.
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
            ASSERT_TRUE(d.dialog->mesh());
            EXPECT_EQ(QString::fromStdString(d.dialog->mesh()->sourcePath), path);
            EXPECT_EQ(d.dialog->mesh()->materialNames, c.materials);
            EXPECT_EQ(test::SettingsSandbox::value(kLastTemplate).toString(), QStringLiteral("PBR + Emissive + AO"));
            EXPECT_EQ(test::SettingsSandbox::value(kLastResolution).toInt(), 512);
            EXPECT_EQ(d.dialog->selectedTemplate(), builtinProjectTemplates()[2]);
            EXPECT_EQ(d.dialog->resolution(), 512);
        } else {
            // finished is emitted for a rejection as well, so a count of 0 shows that the dialog
            // was closed in neither way.
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(d.dialog->isVisible());
            EXPECT_FALSE(d.dialog->mesh());
            EXPECT_FALSE(test::SettingsSandbox::contains(kLastTemplate));
            EXPECT_FALSE(test::SettingsSandbox::contains(kLastResolution));
            // Back in the path-chosen state.
            EXPECT_TRUE(d.create->isEnabled());
            EXPECT_TRUE(d.select()->isEnabled());
            EXPECT_EQ(d.create->text(), QStringLiteral("Create"));
        }
        if (QString::fromLatin1(c.boxTitle) == QStringLiteral("Import failed")) {
            EXPECT_TRUE(boxText.startsWith(QStringLiteral("Could not load broken.obj:\n\n"))) << boxText.toStdString();
        }
        if (QString::fromLatin1(c.boxTitle) == QStringLiteral("Mesh has no UVs")) {
            // The message names the file without its folder.
            EXPECT_EQ(boxText, QStringLiteral("\"%1\" has no usable UV map. Texture painting and mesh-map baking will "
                                              "produce empty results until the mesh is UV unwrapped and re-imported.")
                                   .arg(QString::fromLatin1(c.file)));
        }
        if (std::string(c.file) == "parts.obj") {
            const Mesh& mesh = *d.dialog->mesh();
            // The next line indexes both entries, so a wrong count has to end the test here.
            ASSERT_EQ(mesh.subMeshes.size(), 2u);
            EXPECT_NE(mesh.subMeshes[0].materialIndex, mesh.subMeshes[1].materialIndex);
        }
    }
}

// Calls meshHasUsableUvs directly, without the dialog or a file. An extent of exactly 0.0001 in
// either direction is too small, and an empty mesh has no usable UVs.
TEST(NewProjectDialogWidgetTest, UsableUvsNeedAnExtentAboveATenThousandthInBothDirections)
{
    struct Case
    {
        std::vector<std::array<float, 2>> uvs;
        bool usable;
    };
    // The last case spans 1 in U and 2 in V far from the unit square, so it is the extent that
    // counts and not the position. A single point has extent 0 in both directions.
    const Case cases[] = {
        {{}, false},
        {{{0.5f, 0.5f}}, false},
        {{{0.0f, 0.0f}, {1.0f, 1.0f}}, true},
        {{{0.0f, 0.0f}, {0.0001f, 1.0f}}, false},
        {{{0.0f, 0.0f}, {1.0f, 0.0001f}}, false},
        {{{0.0f, 0.0f}, {0.0002f, 0.0002f}}, true},
        {{{-3.0f, 5.0f}, {-2.0f, 7.0f}, {-2.5f, 6.0f}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The mesh gets vertices but no indices or submeshes, so the answer has to come from the
        // vertex UVs alone.
        Mesh mesh;
        for (const auto& uv : cases[i].uvs) {
            Mesh::Vertex v;
            v.uv[0] = uv[0];
            v.uv[1] = uv[1];
            mesh.vertices.push_back(v);
        }
        EXPECT_EQ(meshHasUsableUvs(mesh), cases[i].usable);
    }
}

// The folder is stored as soon as a file is picked, while template and resolution wait for a
// successful Create. Rejecting the dialog therefore keeps the first and leaves the other two
// unset.
TEST(NewProjectDialogWidgetTest, SelectRemembersTheFolderAtOnceAndCancelKeepsThePath)
{
    test::SettingsSandbox sandbox;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("quad.obj"), quadObj("vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"));
    {
        Dialog d;
        EXPECT_EQ(d.meshName->styleSheet(), QStringLiteral("color:#6a6a6a; font-style:italic;"));
        // Cancelling before a file was ever chosen must leave the initial state: no path, Create
        // disabled and no folder stored.
        d.choose(QString());
        EXPECT_TRUE(d.dialog->meshPath().isEmpty());
        EXPECT_FALSE(d.create->isEnabled());
        EXPECT_FALSE(test::SettingsSandbox::contains(kLastDir));

        d.choose(path);
        EXPECT_EQ(test::SettingsSandbox::value(kLastDir).toString(), dir.path());
        EXPECT_EQ(d.meshName->styleSheet(), QStringLiteral("color:#d0d0d0;"));
        // Cancelling the next file dialog keeps the chosen file.
        d.choose(QString());
        EXPECT_EQ(d.dialog->meshPath(), path);
        EXPECT_EQ(d.meshName->text(), QStringLiteral("quad.obj"));
        EXPECT_TRUE(d.create->isEnabled());

        QTest::mouseClick(d.cancel, Qt::LeftButton);
        EXPECT_EQ(d.dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(d.dialog->mesh());
    }
    EXPECT_FALSE(test::SettingsSandbox::contains(kLastTemplate));
    EXPECT_FALSE(test::SettingsSandbox::contains(kLastResolution));

    // A second dialog shows that the folder outlives the first one, which was destroyed at the end
    // of the block. The file dialog is cancelled here, since just its start folder is of interest.
    Dialog next;
    QString startFolder;
    next.choose(QString(), &startFolder);
    EXPECT_EQ(startFolder, dir.path());
}

// The stored template is looked up by name and the stored resolution by value. Anything that
// matches no entry falls back to the first template or to 2048, independently of the other
// setting.
TEST(NewProjectDialogWidgetTest, RemembersTheLastTemplateAndResolutionByExactMatch)
{
    struct Case
    {
        const char* what;
        // An invalid QVariant means that the key is not stored at all.
        QVariant lastTemplate;
        QVariant lastResolution;
        int templateIndex;
        int resolution;
    };
    // The combo holds the four built-in templates at 0 to 3 and the three user templates at 4 to
    // 6. "Base Color only" is thus found at 3 before its user namesake at 4, and "Mine" at 5
    // before 6. The string "1024" still counts as a number.
    const Case cases[] = {
        {"nothing stored", {}, {}, 0, 2048},
        {"a built-in template", QStringLiteral("PBR + AO"), 512, 1, 512},
        {"names match with their case", QStringLiteral("pbr + ao"), 4096, 0, 4096},
        {"a user template of a built-in name: the first match", QStringLiteral("Base Color only"), 256, 3, 256},
        {"a user template listed twice: the first one", QStringLiteral("Mine"), QStringLiteral("1024"), 5, 1024},
        {"a size not offered", QStringLiteral("Gone"), 300, 0, 2048},
        {"a size that is no number", {}, QStringLiteral("big"), 0, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SettingsSandbox sandbox;
        // Saved before the dialog is built, since the checks below expect the combo to list these
        // templates from the start.
        saveUserProjectTemplates({{"Base Color only", {K::Height}}, {"Mine", {K::Normal}}, {"Mine", {K::Opacity}}});
        if (c.lastTemplate.isValid())
            test::SettingsSandbox::setValue(kLastTemplate, c.lastTemplate);
        if (c.lastResolution.isValid())
            test::SettingsSandbox::setValue(kLastResolution, c.lastResolution);
        Dialog d;
        ASSERT_EQ(d.templates->count(), 7);
        // The index is what tells two templates of one name apart; the name check below would pass
        // for either of them.
        EXPECT_EQ(d.templates->currentIndex(), c.templateIndex);
        EXPECT_EQ(d.dialog->resolution(), c.resolution);
        EXPECT_EQ(d.dialog->selectedTemplate().name, d.templates->currentText().toStdString());
        EXPECT_EQ(d.dialog->selectedTemplate().builtIn, c.templateIndex < 4);
    }

    test::SettingsSandbox sandbox;
    Dialog d;
    QStringList sizes;
    for (int i = 0; i < d.resolutions->count(); ++i) {
        sizes << d.resolutions->itemText(i);
        // The item data carries the size as a number: 256 at index 0, 2048 at index 3 and 4096 at
        // index 4.
        EXPECT_EQ(d.resolutions->itemData(i).toInt(), 256 << i);
    }
    EXPECT_EQ(sizes, QStringList({"256 x 256", "512 x 512", "1024 x 1024", "2048 x 2048", "4096 x 4096"}));
}

// Edits templates in the manager and checks what the combo makes of it afterwards. The steps build
// on each other: the template added in the first is renamed in the second and is the one left
// after the third.
TEST(NewProjectDialogWidgetTest, TheTemplateComboFollowsTheManager)
{
    test::SettingsSandbox sandbox;
    saveUserProjectTemplates({{"Mine", {K::Normal}}});
    Dialog d;
    d.dialog->setCurrentChannelKinds({K::Height, K::Opacity});

    // Runs the manager from Manage; `edit` acts on it before it is closed with its window button.
    const auto manage = [&](const std::function<void(ProjectTemplateManagerDialog*)>& edit) {
        // The handler is queued before the click because the manager has to be opened, edited and
        // closed by the time mouseClick returns.
        test::ModalAnswers answers(d.dialog.get());
        answers.expect<ProjectTemplateManagerDialog>([&](ProjectTemplateManagerDialog* manager) {
            edit(manager);
            manager->close();
        });
        QTest::mouseClick(d.manage(), Qt::LeftButton);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty());
    };
    const auto comboTexts = [&] {
        QStringList texts;
        for (int i = 0; i < d.templates->count(); ++i)
            texts << d.templates->itemText(i);
        return texts;
    };

    // The current kinds reach the manager; a new template joins the combo, the choice stays.
    d.templates->setCurrentIndex(4);
    manage([&](ProjectTemplateManagerDialog* manager) {
        QPushButton* fromCurrent = test::findButton(manager, QStringLiteral("New from current"));
        ASSERT_TRUE(fromCurrent && fromCurrent->isEnabled());
        QTest::mouseClick(fromCurrent, Qt::LeftButton);
    });
    // mid(4) skips the built-in templates, so the user templates begin at combo index 4.
    EXPECT_EQ(comboTexts().mid(4), QStringList({"Mine", "From Current Set"}));
    EXPECT_EQ(d.templates->currentText(), QStringLiteral("Mine"));
    d.templates->setCurrentIndex(5);
    // The kinds are those given to setCurrentChannelKinds above, in the same order, so they went
    // through the manager and back.
    EXPECT_EQ(d.dialog->selectedTemplate().kinds, (std::vector<ChannelKind>{K::Height, K::Opacity}));

    // Renaming the chosen template falls back to the first one.
    manage([&](ProjectTemplateManagerDialog* manager) {
        auto* list = manager->findChild<QListWidget*>(QStringLiteral("tplList"));
        auto* name = manager->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        // The manager lists templates in the combo's order, so row 5 is "From Current Set", the
        // one chosen in the combo.
        list->setCurrentRow(5);
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Captured"));
        // Tab takes the focus off the field, which makes QLineEdit emit editingFinished.
        QTest::keyClick(name, Qt::Key_Tab);
    });
    EXPECT_EQ(comboTexts().mid(4), QStringList({"Mine", "Captured"}));
    // The renamed template still sits at index 5 with the same kinds, so a choice kept by position
    // would have stayed. It is kept by name, and the old name is gone.
    EXPECT_EQ(d.templates->currentIndex(), 0);

    // Deleting the chosen template as well.
    d.templates->setCurrentIndex(4);
    manage([&](ProjectTemplateManagerDialog* manager) {
        // No row is picked first, so Delete acts on the row the manager opens with, which the
        // check below requires to be "Mine".
        QTest::mouseClick(test::findButton(manager, QStringLiteral("Delete")), Qt::LeftButton);
    });
    EXPECT_EQ(comboTexts().mid(4), QStringList({"Captured"}));
    // "Captured" has moved up to index 4, but the choice does not pass to it.
    EXPECT_EQ(d.templates->currentIndex(), 0);
}

TEST(NewProjectDialogWidgetTest, AdvancedSettingsToggleShowsAndHidesThePanel)
{
    test::SettingsSandbox sandbox;
    Dialog d;
    auto* toggle = d.dialog->findChild<QToolButton*>(QStringLiteral("advancedToggle"));
    ASSERT_TRUE(toggle);
    QLabel* note = nullptr;
    // findChildren also returns hidden widgets, so the note is found while the panel is still
    // closed.
    for (QLabel* label : d.dialog->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Normal-map convention")))
            note = label;
    }
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(toggle->arrowType(), Qt::RightArrow);

    const int closedHeight = d.dialog->height();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
    const int openHeight = d.dialog->height();
    EXPECT_GT(openHeight, closedHeight);
    // Opening resizes the dialog to exactly its size hint, or to the minimum size where that is
    // larger.
    EXPECT_EQ(d.dialog->size(), d.dialog->sizeHint().expandedTo(d.dialog->minimumSize()));

    // The dialog shrinks back without the panel.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(toggle->arrowType(), Qt::RightArrow);
    EXPECT_LT(d.dialog->height(), openHeight);
    EXPECT_EQ(d.dialog->width(), std::max(d.dialog->minimumWidth(), d.dialog->sizeHint().width()));
}

// The load has to run off the GUI thread: a timer on this thread can fire only while the event
// loop is free, so its ticks during the load are the evidence.
TEST(NewProjectDialogWidgetTest, TheDialogKeepsProcessingEventsWhileALargeMeshLoads)
{
    test::SettingsSandbox sandbox;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("large.obj"), gridObj(708)); // about a million triangles
    Dialog d;
    d.choose(path);

    // A timer that must keep firing while the mesh loads, and what the dialog shows meanwhile.
    int ticksWhileLoading = 0;
    // Starts true and turns false for good at the first tick that sees an enabled button. With no
    // ticks it would stay true, which is why the tick count is checked as well.
    bool buttonsWaited = true;
    QTimer ticker;
    ticker.setInterval(20);
    // The lambda refers to locals declared before the timer, which therefore outlive it.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!d.dialog->isLoading())
            return;
        ++ticksWhileLoading;
        buttonsWaited = buttonsWaited && !d.create->isEnabled() && !d.select()->isEnabled() && !d.manage()->isEnabled();
    });
    ticker.start();
    QSignalSpy finished(d.dialog.get(), &QDialog::finished);
    d.pressCreate();
    ticker.stop();

    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    ASSERT_TRUE(d.dialog->mesh());
    // 708 x 708 cells with two triangles each make 1,002,528 triangles, just over the limit.
    EXPECT_GT(d.dialog->mesh()->indices.size() / 3, 1000000u);
    EXPECT_GE(ticksWhileLoading, 3);
    EXPECT_TRUE(buttonsWaited);
    // No resolution was chosen, so accepting the dialog stores the default.
    EXPECT_EQ(test::SettingsSandbox::value(kLastResolution).toInt(), 2048);
}

// Abandons two loads, one by Cancel and one by closing and destroying the dialog, then lets both
// workers finish. Neither may bring up a box, deliver a mesh or write settings.
TEST(NewProjectDialogWidgetTest, CancellingOrClosingDuringALoadLeavesNothingBehind)
{
    test::SettingsSandbox sandbox;
    QTemporaryDir dir;
    // Large enough to be still loading when the next click arrives.
    const QString path = writeFile(dir, QStringLiteral("medium.obj"), gridObj(224));
    {
        // Cancel: rejected at once, while the worker still runs.
        Dialog cancelled;
        cancelled.choose(path);
        QSignalSpy finished(cancelled.dialog.get(), &QDialog::finished);
        QTest::mouseClick(cancelled.create, Qt::LeftButton);
        // Without this the test could pass for the wrong reason, with no load under way to
        // abandon.
        ASSERT_TRUE(cancelled.dialog->isLoading());
        QTest::mouseClick(cancelled.cancel, Qt::LeftButton);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
        // The dialog stops counting as loading at once, whether or not the worker has finished.
        EXPECT_FALSE(cancelled.dialog->isLoading());

        // Closing the window, and the caller destroying the dialog before the result arrives.
        Dialog closed;
        closed.choose(path);
        QTest::mouseClick(closed.create, Qt::LeftButton);
        ASSERT_TRUE(closed.dialog->isLoading());
        closed.dialog->close();
        EXPECT_EQ(closed.dialog->result(), QDialog::Rejected);
        // The control pointers in closed dangle after this, so nothing below uses them.
        closed.dialog.reset();

        // Both results arrive late: the kept dialog ignores its own, the other has nobody to reach.
        test::ModalAnswers noBoxes;
        // waitForDone blocks without running the event loop, so results the workers queue for this
        // thread are delivered in the qWait that follows. Without that wait the checks would run
        // too early.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        EXPECT_TRUE(noBoxes.unexpected().isEmpty()) << noBoxes.unexpected().join(", ").toStdString();
        EXPECT_FALSE(cancelled.dialog->mesh());
        // Still the one signal from Cancel: a late result must not finish the dialog a second
        // time.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(cancelled.create->isEnabled());
    }
    EXPECT_FALSE(test::SettingsSandbox::contains(kLastTemplate));
    EXPECT_FALSE(test::SettingsSandbox::contains(kLastResolution));
}
