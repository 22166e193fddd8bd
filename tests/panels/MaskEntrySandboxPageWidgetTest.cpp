// The sandbox shader page of the mask entry editor offscreen without a viewport, with shader files
// in a temporary folder: the sliders a file declares, a path from a document that is read and
// watched only once the user confirms it, files that are no shader source (pipe, folder, too large,
// missing), a typed path stored without a step, and a watch that survives a save by renaming.
#include "LayersPanelFixtures.h"
#include "MaskEntryEditorFixture.h"
#include "PanelTestHelpers.h"
#include "support/HangGuard.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tsln;

namespace mask_entry_sandbox_test {

// One set with a paint layer (id 1) whose mask holds a sandbox generator (entry 1) and a fill
// generator (entry 2).
struct SandboxPageFixture : test::MaskEntryEditorFixture
{
    QTemporaryDir dir;

    SandboxPageFixture()
    {
        TextureSet set = test::setOf("Body", {test::masked(test::paint("Paint"), false)});
        Layer& layer = set.layerStack.layers[0];
        MaskEntry sandbox = makeMaskGeneratorEntry(GeneratorType::Sandbox);
        sandbox.id = 1;
        MaskEntry fill = makeMaskGeneratorEntry(GeneratorType::Fill);
        fill.id = 2;
        layer.mask->stack = {sandbox, fill};
        layer.mask->nextEntryId = 3;
        open(std::move(set));
        editor->chooseShaderFile = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
    }

    GenSandboxParams& params()
    {
        return std::get<GenSandboxParams>(project.textureSets[0].layerStack.layers[0].mask->stack[0].params);
    }
    void show()
    {
        editor->setTarget({0, project.textureSets[0].layerStack.layers[0].id, EntryStack::Mask, 1});
        test::dropOldRows();
    }
    QString write(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    QLineEdit* field() const { return editor->body()->findChild<QLineEdit*>(); }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : editor->body()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Types the path into the field as a user does and presses Return.
    void type(const QString& path)
    {
        QLineEdit* f = field();
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, path);
        QTest::keyClick(f, Qt::Key_Return);
    }
    // The labels of the parameter rows (between Shader and Invert).
    QStringList sliderLabels() const
    {
        QStringList labels = test::rowLabels(editor->body());
        labels.removeAll(QStringLiteral("Shader"));
        labels.removeAll(QStringLiteral("Invert"));
        return labels;
    }
    QStringList watched() const { return editor->sandboxWatcher() ? editor->sandboxWatcher()->files() : QStringList(); }
};

// The range a slider offers, read by pushing it to both ends with its signals off.
std::pair<double, double> sliderRange(ParamSlider* slider)
{
    const bool blocked = slider->blockSignals(true);
    const double was = slider->value();
    slider->setValue(-1e9);
    const double low = slider->value();
    slider->setValue(1e9);
    const double high = slider->value();
    slider->setValue(was);
    slider->blockSignals(blocked);
    return {low, high};
}

TEST(MaskEntrySandboxPageWidgetTest, TheFileDeclaresTheSliders)
{
    struct Case
    {
        const char* what;
        QByteArray source;
        QStringList labels;
        std::vector<std::pair<double, double>> ranges;
    };
    const QStringList eight{"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"};
    const std::vector<std::pair<double, double>> unit(8, {0.0, 1.0});
    const Case cases[] = {
        {"slots 2 and 5 only", "// @param P5 \"Blend\" 0 1\nvoid main() {}\n// @param P2 \"Edge\" 0.2 0.8\n",
         {"Edge", "Blend"}, {{0.2, 0.8}, {0.0, 1.0}}},
        {"no declaration", "#version 450\nvoid main() {}\n", eight, unit},
        {"slot 8 is none", "// @param P8 \"Out\" 0 1\n", eight, unit},
        {"no space after the slashes", "//@param P1 \"Tight\" 0 2\n", {"Tight"}, {{0.0, 2.0}}},
        {"a later declaration wins", "// @param P0 \"A\" 0 1\n// @param P0 \"B\" 0 3\n", {"B"}, {{0.0, 3.0}}},
        {"a negative minimum", "// @param P0 \"Neg\" -1.5 0.5\n", {"Neg"}, {{-1.5, 0.5}}},
        // The wrong way round is still a range the user can move in, not one value.
        {"minimum above maximum", "// @param P3 \"Flip\" 0.9 0.1\n", {"Flip"}, {{0.1, 0.9}}},
        // Labels are text from the file: no markup, no format directives.
        {"markup in a label", "// @param P4 \"<img src=/dev/zero> <b>%s</b> %1\" 0 1\n",
         {"<img src=/dev/zero> <b>%s</b> %1"}, {{0.0, 1.0}}},
    };
    SandboxPageFixture f;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = f.write(("case" + std::to_string(n++) + ".comp").c_str(), c.source);
        f.show();
        f.type(path);
        f.show();
        ASSERT_EQ(f.sliderLabels(), c.labels);
        for (int i = 0; i < c.labels.size(); ++i) {
            auto* slider = test::labelledControl<ParamSlider>(f.editor->body(), c.labels[i]);
            ASSERT_TRUE(slider);
            const auto [low, high] = sliderRange(slider);
            EXPECT_NEAR(low, c.ranges[std::size_t(i)].first, 1e-9) << c.labels[i].toStdString();
            EXPECT_NEAR(high, c.ranges[std::size_t(i)].second, 1e-9) << c.labels[i].toStdString();
            EXPECT_EQ(slider->displayText(), QString::asprintf("%.2f", std::clamp(0.5, low, high)));
        }
        for (QLabel* label : f.editor->body()->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(f.project.undoStack.undoCommands.size(), 0u);

    // The declared slots edit their own values; a drag is one step, the flipped range takes a value
    // inside it.
    f.write("two.comp", "// @param P2 \"Edge\" 0.2 0.8\n// @param P5 \"Flip\" 1 0\n");
    f.type(f.dir.filePath("two.comp"));
    f.show();
    auto* edge = test::labelledControl<ParamSlider>(f.editor->body(), "Edge");
    auto* flip = test::labelledControl<ParamSlider>(f.editor->body(), "Flip");
    ASSERT_TRUE(edge && flip);
    edge->setValue(0.3);
    edge->setValue(0.7);
    ASSERT_EQ(f.project.undoStack.undoCommands.size(), 1u);
    EXPECT_STREQ(f.project.undoStack.undoCommands.back()->name(), "Edit Sandbox Param");
    f.project.undoStack.mergeOpen = false;
    flip->setValue(0.25);
    EXPECT_EQ(f.project.undoStack.undoCommands.size(), 2u);
    const std::array<float, 8> expected{0.5f, 0.5f, 0.7f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f};
    EXPECT_EQ(f.params().p, expected);
    f.project.undoStack.undo();
    f.project.undoStack.undo();
    EXPECT_EQ(f.params().p, GenSandboxParams{}.p);
}

TEST(MaskEntrySandboxPageWidgetTest, APathFromADocumentIsReadAndWatchedOnlyOnceConfirmed)
{
    SandboxPageFixture f;
    const QString path = f.write("doc.comp", "// @param P1 \"Edge\" 0 1\nvoid main() {}\n");
    f.params().shaderPath = path.toStdString();

    // As loaded: the field names it, but nothing of the file is read and nothing watched, however
    // often the page is built or focus passes through the unchanged field.
    for (int round = 0; round < 2; ++round) {
        f.show();
        EXPECT_EQ(f.field()->text(), path);
        EXPECT_EQ(f.sliderLabels().size(), 8) << "declarations were read from an unconfirmed file";
        EXPECT_TRUE(f.watched().isEmpty());
        f.field()->setFocus();
        QTest::keyClick(f.field(), Qt::Key_Return);
    }
    auto* status = f.editor->body()->findChild<QLabel*>("sandboxStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Not compiled yet — pick a shader, then nudge any value.");

    // Reload confirms it: stored without a step, read and watched from the next build on.
    f.button("Reload")->click();
    EXPECT_EQ(f.params().shaderPath, path.toStdString());
    EXPECT_TRUE(f.project.undoStack.undoCommands.empty());
    f.show();
    EXPECT_EQ(f.sliderLabels(), QStringList{"Edge"});
    EXPECT_EQ(f.watched(), QStringList{path});

    // Another file arriving in the document is not confirmed by the first: moving to another entry
    // and back watches nothing.
    const QString other = f.write("other.comp", "// @param P3 \"Other\" 0 1\n");
    f.params().shaderPath = other.toStdString();
    f.editor->setTarget({0, f.project.textureSets[0].layerStack.layers[0].id, EntryStack::Mask, 2});
    f.show();
    EXPECT_EQ(f.sliderLabels().size(), 8);
    EXPECT_TRUE(f.watched().isEmpty());

    // Browse… confirms what the user picked; a cancelled dialog changes nothing.
    f.button("Browse…")->click();
    EXPECT_EQ(f.params().shaderPath, other.toStdString());
    QString start;
    f.editor->chooseShaderFile = [&](QWidget*, const QString& caption, const QString& from, const QString& filter) {
        start = from;
        EXPECT_EQ(caption, "Choose sandbox shader");
        EXPECT_EQ(filter, "Compute shaders (*.comp *.glsl);;All files (*)");
        return other;
    };
    f.button("Browse…")->click();
    EXPECT_EQ(start, other);
    f.show();
    EXPECT_EQ(f.sliderLabels(), QStringList{"Other"});
    EXPECT_EQ(f.watched(), QStringList{other});
    EXPECT_TRUE(f.project.undoStack.undoCommands.empty());
}

TEST(MaskEntrySandboxPageWidgetTest, FilesThatAreNoSourceGiveTheDefaultsAtOnceAndAreNotWatched)
{
    SandboxPageFixture f;
    const QString pipe = f.dir.filePath("pipe.comp");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString folder = f.dir.filePath("folder.comp");
    ASSERT_TRUE(QDir().mkdir(folder));
    QByteArray big = "// @param P0 \"Big\" 0 1\n";
    big.append(QByteArray(2 << 20, ' '));
    const QString large = f.write("large.comp", big);
    const QString missing = f.dir.filePath("missing.comp");

    // Opening the pipe as a plain file would wait for a writer forever.
    test::HangGuard guard("the sandbox page reading a pipe", 60);
    for (const QString& path : {pipe, folder, large, missing}) {
        SCOPED_TRACE(path.toStdString());
        f.show();
        f.type(path);
        EXPECT_EQ(f.params().shaderPath, path.toStdString());
        f.show();
        EXPECT_EQ(f.sliderLabels().size(), 8);
        EXPECT_TRUE(f.watched().isEmpty());
    }
    guard.release();
}

TEST(MaskEntrySandboxPageWidgetTest, ASaveByRenamingKeepsTheWatch)
{
    SandboxPageFixture f;
    const QString path = f.write("live.comp", "void main() {}\n");
    f.show();
    f.type(path);
    EXPECT_TRUE(f.project.undoStack.undoCommands.empty());
    f.show();
    ASSERT_EQ(f.watched(), QStringList{path});
    QSignalSpy changes(const_cast<QFileSystemWatcher*>(f.editor->sandboxWatcher()), &QFileSystemWatcher::fileChanged);

    // An editor that writes a new file and renames it over the old one, twice.
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        const QString temp = f.write("live.comp.tmp", QByteArray("// save ") + QByteArray::number(save) + "\n");
        ASSERT_EQ(::rename(temp.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() >= save; }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(f.watched(), QStringList{path});
    }
}

// A refresh keeps the sandbox page while its file and what the file declares stay: the declared
// sliders and the invert box are set in place, also for a value no slider shows. A file that now
// declares other sliders, or another file, builds the page again. After every change the page equals
// a fresh one that holds the same confirmation.
TEST(MaskEntrySandboxPageWidgetTest, ThePageKeepsItsWidgetsWhileTheFileDeclaresTheSameSliders)
{
    SandboxPageFixture f;
    const QByteArray declarations = "// @param P1 \"Edge\" 0 1\n// @param P4 \"Blend\" 0 2\n";
    const QString path = f.write("kept.comp", declarations);
    f.show();
    f.type(path);
    f.show();
    ASSERT_EQ(f.sliderLabels(), (QStringList{"Edge", "Blend"}));
    const test::KeptPageChange changes[] = {
        {"nothing", [] {}, true},
        {"the declared values and invert",
         [&] {
             f.params().p[1] = 0.25f;
             f.params().p[4] = 1.5f;
             f.params().invert = true;
         },
         true},
        {"a value no slider shows", [&] { f.params().p[0] = 0.9f; }, true},
        {"the file declares one more",
         [&] { f.write("kept.comp", declarations + "// @param P6 \"Grain\" 0 4\n"); }, false},
        {"another file", [&] { f.params().shaderPath = f.write("other.comp", "void main() {}\n").toStdString(); },
         false},
    };
    // The fresh page reads the file once the user has confirmed it there too.
    const auto confirmed = [&](MaskEntryEditor& fresh) {
        fresh.setTarget(f.editor->target());
        for (QPushButton* b : fresh.body()->findChildren<QPushButton*>())
            if (b->text() == "Reload")
                b->click();
    };
    test::expectKeptPagesMatchFresh(*f.editor, f.context, [&] { f.show(); }, changes, confirmed);
    EXPECT_EQ(f.sliderLabels(), (QStringList{"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"}))
        << "another file is not read before it is confirmed";
}

} // namespace mask_entry_sandbox_test
