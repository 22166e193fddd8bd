/*
 * Supplies the export window's tests with predictable images, a ready fixture and readers for what
 * the window shows. The fakes compute texels from set, channel or map and position;
 * installFakeReadbacks() puts them behind the view's session, and expectedFiles() feeds the same
 * fakes to the exporter's own packing, so written files can be compared with it. The fixture's
 * constructor prepares project, view and folder, and openDialog() must follow before a test
 * touches the dialog.
 */
#include "ExportDialogFixtures.h"

#include "model/BakedMap.h"
#include "support/ExportFixtures.h"
#include "session/DocumentSession.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>

namespace tsln::test {

// Red varies with x and green with y, while set and position shift the values. Sums wrap at 256.
// For set 1, position 2, x 3, y 4 the texel is (112, 94, 113, 159).
QImage fakeChannelComposite(int set, int position, int N)
{
    QImage image(N, N, QImage::Format_RGBA8888);
    for (int y = 0; y < N; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < N; ++x, p += 4) {
            p[0] = uchar(x * 5 + set * 97);
            p[1] = uchar(y * 3 + position * 41);
            p[2] = uchar(set * 60 + position * 23 + 7);
            p[3] = uchar(120 + position * 17 + set * 5);
        }
    }
    return image;
}

// Only red carries the pattern; green and blue stay 0 and alpha 255 from the black fill. For set
// 1, map 2, x 3, y 4 red is 6 + 44 + 58 + 71 = 179.
QImage fakeBakeOutput(int set, int map, int N)
{
    QImage image(N, N, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x)
            image.scanLine(y)[4 * x] = uchar(x * 2 + y * 11 + map * 29 + set * 71);
    }
    return image;
}

// Covers the top quarter of the rows whole and every third column below it, shifted by the set.
// With N = 8 and set 1, rows 0 and 1 are full and the other rows have columns 2 and 5.
QImage fakeCoverage(int set, int N)
{
    QImage image(N, N, QImage::Format_Grayscale8);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x)
            image.scanLine(y)[x] = (x + set) % 3 == 0 || y < N / 4 ? 255 : 0;
    }
    return image;
}

void installFakeReadbacks(Viewport3D& view, const Project& project, std::function<void()> onRead)
{
    // Holds the project by reference and looks the size up at read time, so sets replaced later
    // are seen; the project must outlive the hooks. An index out of range gives 1, and a
    // resolution below 1 is raised to 1, so an image is not empty.
    const auto sizeOf = [&project](int set) {
        return set >= 0 && set < int(project.textureSets.size())
                   ? std::max(1, int(project.textureSets[std::size_t(set)].resolution))
                   : 1;
    };
    view.session().readbacks.readChannelComposite = [=](int set, int position) {
        if (onRead)
            onRead();
        return fakeChannelComposite(set, position, sizeOf(set));
    };
    view.session().readbacks.readBakeOutput = [=](int set, int map) {
        if (onRead)
            onRead();
        return fakeBakeOutput(set, map, sizeOf(set));
    };
    // Coverage is made at the size the caller asks for, not at the set's resolution.
    view.session().readbacks.uvCoverageForSet = [=](int set, int N) {
        if (onRead)
            onRead();
        return fakeCoverage(set, N);
    };
}

std::vector<std::pair<QString, QImage>> expectedFiles(const Project& project, const ExportPreset& preset,
                                                      const std::vector<int>& sets, const QString& folder,
                                                      const QString& meshName, const Exporter::Options& options)
{
    const Exporter exporter;
    std::vector<std::pair<QString, QImage>> files;
    // Results come set by set and then in the preset's output order, which callers may rely on.
    // The indices must be valid for the project, since they are not checked.
    for (int s : sets) {
        const TextureSet& set = project.textureSets[std::size_t(s)];
        for (const ExportOutput& output : preset.outputs) {
            if (!output.enabled)
                continue;
            // The path, the size and the output to pack are taken from the plan and not from the
            // preset's raw output.
            const Exporter::PlannedFile file = exporter.planFile(set, output, folder, meshName, options);
            const int N = file.N;
            // Images already N wide pass through untouched; others are scaled smoothly to N by N.
            const auto atN = [N](QImage image) {
                return image.width() == N ? image : image.scaled(N, N, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            };
            const int own = std::max(1, int(set.resolution));
            // Indexed by channel kind, whereas the fake is asked by position in the set. Kinds
            // that the set lacks stay null images.
            std::vector<QImage> channels(kChannelKindCount);
            for (std::size_t p = 0; p < set.channels.size(); ++p)
                channels[std::size_t(set.channels[p].kind)] = atN(fakeChannelComposite(s, int(p), own));
            std::vector<QImage> maps;
            for (int m = 0; m < kBakedMapCount; ++m)
                maps.push_back(atN(fakeBakeOutput(s, m, own)));
            // The view is never shown: it has no final normal.
            files.emplace_back(file.path, exporter.assembleOutput(file.output, channels, maps, QImage(), N));
        }
    }
    return files;
}

std::vector<ShownRow> shownPreview(const ExportDialog& dialog)
{
    std::vector<ShownRow> rows;
    QLayout* layout = dialog.widgets().previewLayout;
    for (int i = 0; i < layout->count(); ++i) {
        // The layout may hold other items, such as spacers, whose widget is null.
        auto* frame = qobject_cast<QFrame*>(layout->itemAt(i)->widget());
        if (!frame || frame->objectName() != QLatin1String("outputRow"))
            continue;
        ShownRow row;
        const auto* name = frame->findChild<QLabel*>(QStringLiteral("filenameLabel"));
        const auto* ext = frame->findChild<QLabel*>(QStringLiteral("filenameExt"));
        // The cells share one object name and are told apart by order: format first, size second.
        // A missing cell reads as empty text.
        const QList<QLabel*> meta = frame->findChildren<QLabel*>(QStringLiteral("metaLabel"));
        row.file = name->text() + ext->text();
        row.format = meta.value(0) ? meta.value(0)->text() : QString();
        row.size = meta.value(1) ? meta.value(1)->text() : QString();
        row.refusal = frame->toolTip();
        row.refused = name->property("refused").toBool();
        row.included = frame->findChild<QCheckBox*>()->isChecked();
        row.nameEnabled = name->isEnabled();
        // Plain text keeps a name such as "<b>Body" from being drawn as markup.
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        rows.push_back(row);
    }
    return rows;
}

QString plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

void answerBox(ModalAnswers& answers, std::vector<SeenBox>& seen, QMessageBox::StandardButton button)
{
    // The box is recorded before the click, which may close it. `seen` is held by reference and
    // must outlive the answer.
    answers.expect<QMessageBox>([&seen, button](QMessageBox* box) {
        seen.push_back({box->icon(), box->windowTitle(), box->text(), box->textFormat()});
        QAbstractButton* pressed = box->button(button);
        ASSERT_TRUE(pressed) << "no such button in " << box->text().toStdString();
        pressed->click();
    });
}

ExportPreset pngPreset(const std::vector<const char*>& stems)
{
    ExportPreset preset;
    preset.name = "Plain";
    for (const char* stem : stems)
        preset.outputs.push_back(baseColourRgbaOutput(stem));
    return preset;
}

ExportDialogTest::ExportDialogTest()
{
    EXPECT_TRUE(dir.isValid());
    out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    setSets({{"Body", 16}, {"Head", 8}});
    view = std::make_unique<Viewport3D>();
    view->session().setProject(&project);
    installFakeReadbacks(*view, project);
    context.shownProject = &project;
}

// The dialog goes first because it reaches the view's session through the context; the session
// then lets go of the project.
ExportDialogTest::~ExportDialogTest()
{
    dialog.reset();
    if (view)
        view->session().setProject(nullptr);
}

// Refills the same Project object, so pointers to it stay valid, but references to its old sets do
// not.
void ExportDialogTest::setSets(const std::vector<std::pair<const char*, int>>& sets)
{
    project.textureSets.clear();
    for (const auto& [name, resolution] : sets) {
        project.textureSets.push_back(TextureSet::makeWithChannels(
            name, resolution, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic}));
    }
}

void ExportDialogTest::openDialog(const QString& meshName)
{
    // Set again on each opening, so a test that cleared the session gets it back.
    context.shownSession = &view->session();
    dialog = std::make_unique<ExportDialog>(context);
    dialog->setProject(&project);
    dialog->setMeshName(meshName);
    dialog->widgets().folder->setText(out);
}

void ExportDialogTest::showSet(int set)
{
    // Row 0 of the list is not a set, so set 0 is row 1.
    dialog->widgets().setList->setCurrentRow(set + 1);
}

int ExportDialogTest::usePreset(const ExportPreset& preset)
{
    return dialog->addUserPreset(preset);
}

QString ExportDialogTest::outPath(const QString& name) const
{
    return QDir(out).filePath(name);
}

} // namespace tsln::test
