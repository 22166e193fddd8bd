// The send: the chosen maps of the chosen sets read back on the GUI thread, written into the
// live-link folder on worker threads, then "/mesh" (Send with "3D Model") and "/material" to every
// registered add-on. Live update sends an update 400 ms after the last edit.
#include "link/ui/TessalinkWindow.h"

#include "export/GlbWriter.h"
#include "mesh/Mesh.h"

#include "link/LinkSettings.h"
#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkMapFiles.h"
#include "model/Project.h"
#include "panels/kit/WindowContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <thread>

namespace tsln::link {

namespace {

constexpr int kLiveUpdateDelayMs = 400;
// How often the window shows how far the writing has come.
constexpr int kProgressTickMs = 30;

// One checked channel row.
struct SelChan
{
    QString key;
    QString suffix;
};

// 0 for "Use Project Size", else the edge length an item such as "1024" or "1024x1024" names.
int sizeOfItem(const QString& text)
{
    bool ok = false;
    const int n = text.section(QLatin1Char('x'), 0, 0).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

// The position of the set's channel of this kind (the last one when several have it), else -1.
int channelPosition(const TextureSet& set, int kind)
{
    int found = -1;
    for (std::size_t i = 0; i < set.channels.size(); ++i) {
        if (int(set.channels[i].kind) == kind)
            found = int(i);
    }
    return found;
}

bool isOrmKey(const QString& key)
{
    return key == QLatin1String("ao") || key == QLatin1String("roughness") || key == QLatin1String("metallic");
}

} // namespace

void TessalinkWindow::notifyDocumentMutated()
{
    if (ui.liveUpdateCheck->isChecked() && manager && !manager->clients().isEmpty() && anySetSelected())
        ui.liveTimer->start(kLiveUpdateDelayMs);
}

void TessalinkWindow::doLiveUpdate()
{
    if (!ui.liveUpdateCheck->isChecked() || !manager || manager->clients().isEmpty() || !anySetSelected())
        return;
    // A send still writing, or a save or open reading or replacing the document: try again later
    // rather than overlap it.
    if (sending || context.projectBusy()) {
        ui.liveTimer->start(kLiveUpdateDelayMs);
        return;
    }
    onSend(false, true);
}

void TessalinkWindow::setSending(bool on)
{
    sending = on;
    if (!on)
        ui.sendStatus->hide();
    refreshSendEnabled();
}

bool TessalinkWindow::writeWhileDrawing(std::vector<MapFile>& files, const ExportOutput& output, bool silent)
{
    const int total = int(files.size());
    std::atomic<int> done = 0;
    std::atomic<bool> finished = false;
    QPointer<TessalinkWindow> self(this);
    setSending(true);
    const auto showProgress = [this, &done, total, silent] {
        if (silent)
            return;
        ui.sendStatus->setText(tr("Sending… %1 of %2 maps").arg(std::min(done.load() + 1, total)).arg(total));
        ui.sendStatus->show();
    };
    showProgress();

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kProgressTickMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (finished.load())
            loop.quit();
        else if (self)
            showProgress();
    });
    std::thread writer([&] {
        writeMapFiles(files, output, done);
        finished = true;
    });
    tick.start();
    // The window keeps drawing (and the user painting) while the files are written.
    loop.exec();
    writer.join();
    if (!self)
        return false;
    setSending(false);
    return true;
}

void TessalinkWindow::onSend(bool withMesh, bool silent)
{
    if (sending || !manager || manager->clients().isEmpty())
        return;
    Project* project = context.project();
    if (!project)
        return;
    if (!context.canReadBack()) {
        if (!silent)
            say(QMessageBox::Warning, tr("Export is unavailable (no viewport bound)."));
        return;
    }
    const LinkSettings picked = settings();
    const QString folder = QDir::cleanPath(picked.folder);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        if (!silent)
            say(QMessageBox::Warning, tr("Cannot create output folder:\n%1").arg(folder));
        return;
    }
    const QString format = QString::fromLatin1(kLinkFileFormatNames[int(picked.format)]);
    ExportOutput output;
    outputForFormat(format, output); // an unknown format fails every write, as a format without a writer does

    QString normalConvention = QStringLiteral("opengl");
    std::vector<SelChan> chans;
    for (std::size_t i = 0; i < kLinkChannelCount; ++i) {
        if (!picked.channels[i].send)
            continue;
        const LinkChannelRow& channel = kLinkChannelRows[i];
        const QString key = QString::fromLatin1(channel.key);
        const QString suffix = picked.channels[i].suffix.trimmed();
        chans.push_back({key, suffix.isEmpty() ? key : suffix});
        if (channel.options == LinkChannelOptions::NormalFormat && picked.normalFormat == LinkNormalFormat::DirectX)
            normalConvention = QStringLiteral("directx");
    }
    if (chans.empty()) {
        if (!silent)
            say(QMessageBox::Warning, tr("No channels are checked."));
        return;
    }
    if (!silent)
        QApplication::setOverrideCursor(Qt::WaitCursor);

    // The gather, on this thread: every image the files need, read back now; nothing after this
    // reads the project.
    const QString workingSpace = ui.colorspaceCombo->currentData().toString();
    const QString preset = ui.presetCombo->currentData().toString();
    const bool ormMode = preset == QLatin1String("orm");
    QSet<QString> chosen;
    for (const SelChan& c : chans)
        chosen.insert(c.key);
    const int globalSize = sizeOfItem(ui.outputSizeCombo->currentText());
    const QDir dir(folder);
    const auto fileIn = [&](const QString& name, const QString& suffix) {
        return dir.filePath(QStringLiteral("%1_%2.%3").arg(name, suffix, format));
    };

    std::vector<MapFile> files;
    QStringList setNames;
    for (const SetRow& row : setRows) {
        if (!row.check->isChecked() || row.setIndex < 0 || row.setIndex >= int(project->textureSets.size()))
            continue;
        const TextureSet& set = project->textureSets[std::size_t(row.setIndex)];
        // A row built for another project: its set at this index is not the one it names.
        if (QString::fromStdString(set.name) != row.name)
            continue;
        const int slot = int(setNames.size());
        setNames.append(row.name);
        const int size = sizeOfItem(row.sizeCombo->currentText()) > 0 ? sizeOfItem(row.sizeCombo->currentText()) : globalSize;
        // Every file lies directly in the folder.
        const bool nameFits = !holdsPathSeparator(row.name);
        const auto composite = [&](const QString& key) {
            const int position = channelPosition(set, channelKindIndex(key));
            return position < 0 ? QImage() : context.readChannelComposite(row.setIndex, position);
        };
        for (const SelChan& c : chans) {
            if ((ormMode && isOrmKey(c.key)) || !nameFits || holdsPathSeparator(c.suffix))
                continue;
            MapFile file;
            if (c.key == QLatin1String("normal"))
                file.image = context.readFinalNormal(row.setIndex, size > 0 ? size : set.resolution);
            else
                file.image = composite(c.key);
            if (file.image.isNull())
                continue;
            file.channel = c.key;
            file.path = fileIn(row.name, c.suffix);
            file.colorspace = colorSpaceTag(c.key, workingSpace);
            file.setSlot = slot;
            file.size = size;
            files.push_back(std::move(file));
        }
        if (ormMode && nameFits
            && (chosen.contains(QStringLiteral("ao")) || chosen.contains(QStringLiteral("roughness"))
                || chosen.contains(QStringLiteral("metallic")))) {
            MapFile orm;
            orm.channel = QStringLiteral("orm");
            orm.ao = chosen.contains(QStringLiteral("ao")) ? composite(QStringLiteral("ao")) : QImage();
            orm.roughness = chosen.contains(QStringLiteral("roughness")) ? composite(QStringLiteral("roughness")) : QImage();
            orm.metallic = chosen.contains(QStringLiteral("metallic")) ? composite(QStringLiteral("metallic")) : QImage();
            if (!orm.ao.isNull() || !orm.roughness.isNull() || !orm.metallic.isNull()) {
                orm.path = fileIn(row.name, QStringLiteral("orm"));
                orm.colorspace = colorSpaceTag(orm.channel, workingSpace);
                orm.setSlot = slot;
                orm.size = size;
                files.push_back(std::move(orm));
            }
        }
    }

    // The mesh, also chosen now: the main window's mesh may change while the files are written.
    QString meshPath;
    if (withMesh && ui.meshCheck && ui.meshCheck->isChecked()) {
        if (selectedTarget() == QLatin1String("godot")) {
            const QString glb = dir.filePath(QStringLiteral("tessalink_mesh.glb"));
            if (const std::shared_ptr<const Mesh> mesh = context.mesh(); mesh && writeGlb(*mesh, glb, nullptr))
                meshPath = glb;
        } else {
            const QString source = QString::fromStdString(project->meshPath);
            if (!source.isEmpty() && QFileInfo::exists(source))
                meshPath = source;
        }
    }

    const bool alive = writeWhileDrawing(files, output, silent);
    if (!silent)
        QApplication::restoreOverrideCursor();
    if (!alive || !manager)
        return;

    // The messages, once every file is in place.
    std::vector<QJsonArray> maps(std::size_t(setNames.size()));
    int count = 0;
    for (const MapFile& file : files) {
        if (!file.written)
            continue;
        ++count;
        maps[std::size_t(file.setSlot)].append(
            QJsonObject{{"channel", file.channel}, {"path", file.path}, {"colorspace", file.colorspace}});
    }
    QJsonArray sets;
    for (qsizetype i = 0; i < setNames.size(); ++i)
        sets.append(QJsonObject{{"name", setNames[i]}, {"maps", maps[std::size_t(i)]}});
    if (!meshPath.isEmpty())
        manager->broadcast(QStringLiteral("/mesh"), QJsonObject{{"path", meshPath}});
    manager->broadcast(QStringLiteral("/material"), QJsonObject{{"op", withMesh ? "create" : "update"},
                                                                {"engine", "principled"},
                                                                {"meshName", ""},
                                                                {"normalConvention", normalConvention},
                                                                {"heightMode", "bump"},
                                                                {"preset", preset},
                                                                {"sets", sets}});
    if (!silent)
        say(QMessageBox::Information, tr("Sent %1 map%2 to %3.")
                                          .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"),
                                               selectedName()));
}

} // namespace tsln::link
