/*
 * Writes a captured picture to disk, watches the file and has the owner apply what an editor saves
 * into it. begin stores the path and the reference picture and starts the watch; a file or folder
 * signal leads to a comparison with the recorded time and size, and a difference starts the
 * debounce timer. When the timer fires, the owner's apply callback runs, and it can fetch the edit
 * through loadNewPaint. An empty path is the shared sign that no round trip is running, and the
 * handlers return on it.
 */
#include "ExternalEditSession.h"

#include "export/PsdRoundTrip.h"
#include "io/AtomicFileWriter.h"
#include "io/UserImageReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

namespace tsln {

namespace {

// The picture as a file of `format` that replaces the previous capture only once it is whole.
bool writeCapture(const QImage& picture, const QString& target, const char* format, QString& reason)
{
    // The picture is encoded in memory first, so an encoder that fails leaves the previous capture
    // file as it was.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(picture)) {
        reason = writer.errorString();
        return false;
    }
    return writeFileAtomically(target, bytes, reason);
}

} // namespace

ExternalEditSession::ExternalEditSession(QObject* parent) : QObject(parent) {}

QString ExternalEditSession::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/external_edit");
}

bool ExternalEditSession::begin(const QImage& picture, const QString& folder, QString& failedPath, bool allowPsd)
{
    // The result is not needed: if the folder cannot be made, the writes below fail and report it.
    QDir().mkpath(folder);
    const QDir dir(folder);
    bool written = false;
    QString target;
    QString reason;
    if (allowPsd) {
        target = dir.filePath(QStringLiteral("tessaline_capture.psd"));
        written = writeReprojectPsd(target, picture);
    }
    if (!written) {
        // TIFF support in Qt comes from an optional image plugin, so it is looked up at run time;
        // without it the capture becomes a PNG.
        const bool tiff = QImageWriter::supportedImageFormats().contains("tiff");
        target = dir.filePath(tiff ? QStringLiteral("tessaline_capture.tif") : QStringLiteral("tessaline_capture.png"));
        written = writeCapture(picture, target, tiff ? "TIFF" : "PNG", reason);
    }
    if (!written) {
        qWarning("ExternalEdit: could not write the capture to %s: %s", qPrintable(target), qPrintable(reason));
        failedPath = target;
        // Ends an earlier round trip as well, so that its file is not taken for the capture that
        // has just failed.
        clear();
        return false;
    }
    path = target;
    reference = picture;
    failingSince = -1;
    // Comes after the path is set, since startWatch returns at once on an empty one, and after the
    // write, so that the capture's own time and size become the baseline.
    startWatch();
    return true;
}

void ExternalEditSession::recordFile()
{
    const QFileInfo info(path);
    // A missing file is recorded as time 0 and size -1. No real file has a negative size, so the
    // file counts as changed when it appears.
    lastModified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
    lastSize = info.exists() ? info.size() : -1;
}

void ExternalEditSession::startWatch()
{
    if (path.isEmpty())
        return;
    // The watcher and the timer are made once and serve later captures; a second set of
    // connections would handle each signal twice.
    if (!watcher) {
        watcher = new QFileSystemWatcher(this);
        debounce = new QTimer(this);
        debounce->setSingleShot(true);
        connect(watcher, &QFileSystemWatcher::directoryChanged, this, &ExternalEditSession::onFolderChanged);
        connect(watcher, &QFileSystemWatcher::fileChanged, this, &ExternalEditSession::onFolderChanged);
        connect(debounce, &QTimer::timeout, this, &ExternalEditSession::onDebounce);
    }
    debounce->setInterval(debounceMs);
    // The baseline is taken before the paths are added, so a signal that still stems from the
    // capture's own writing finds no difference and is ignored.
    recordFile();
    unwatchAll();
    // The folder sees a new file renamed over the capture; only the file itself sees it rewritten
    // in place, which the folder's watch does not report.
    watcher->addPath(QFileInfo(path).absolutePath());
    watcher->addPath(path);
}

void ExternalEditSession::unwatchAll()
{
    if (!watcher)
        return;
    // Covers the paths of an earlier capture too, which may have had another folder or suffix. Qt
    // warns about an empty list, hence the test.
    const QStringList watched = watcher->directories() + watcher->files();
    if (!watched.isEmpty())
        watcher->removePaths(watched);
}

void ExternalEditSession::clear()
{
    // Emptying the path is what ends the round trip for isActive and the handlers; stopping the
    // timer below merely saves an idle timeout.
    path.clear();
    reference = QImage();
    lastModified = 0;
    lastSize = -1;
    failingSince = -1;
    unwatchAll();
    if (debounce)
        debounce->stop();
}

void ExternalEditSession::onFolderChanged()
{
    if (path.isEmpty())
        return;
    const QString folder = QFileInfo(path).absolutePath();
    // The watcher drops a folder that was removed or renamed, so it is added again if it has come
    // back.
    if (!watcher->directories().contains(folder, Qt::CaseSensitive))
        watcher->addPath(folder);
    const QFileInfo info(path);
    // An editor that replaces the file may delete it for a moment; the folder's watch reports its
    // return.
    if (!info.exists())
        return;
    // A file renamed over the capture is a new file to watch.
    if (!watcher->files().contains(path, Qt::CaseSensitive))
        watcher->addPath(path);
    // Other files in the folder also raise signals, but they change neither value. Starting a
    // running timer restarts it: with the default 400 ms, signals at 0, 200 and 350 ms lead to one
    // timeout at about 750 ms.
    if (info.lastModified().toMSecsSinceEpoch() != lastModified || info.size() != lastSize) {
        failingSince = -1; // a new change: an earlier give-up no longer holds
        debounce->start(debounceMs);
    }
}

void ExternalEditSession::onDebounce()
{
    if (!autoApply || path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Waiting for the owner comes before recordFile and the failure clock, so the change stays
    // pending and the wait does not use up the retry window.
    if (busy && busy()) {
        debounce->start(debounceMs);
        return;
    }
    // Recorded before the file is read: a save that lands during the apply then differs from the
    // record and starts another round.
    recordFile();
    if (apply && apply()) {
        failingSince = -1;
        emit applied();
        return;
    }
    // The editor may still be writing: try again, but not for ever.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The clock starts at the first failure and later ones keep it. With the defaults, and
    // ignoring the time the attempts take, retries follow every 400 ms; the one at 2800 ms is
    // still below 3000 and schedules another, and the one at 3200 ms gives up.
    if (failingSince < 0)
        failingSince = now;
    if (now - failingSince < retryWindowMs) {
        debounce->start(debounceMs);
        return;
    }
    failingSince = -1;
    QString reason;
    loadNewPaint(&reason);
    qWarning().noquote() << "ExternalEdit: gave up reading" << path << reason;
    emit applyGaveUp(path, reason);
}

QImage ExternalEditSession::loadNewPaint(QString* reason) const
{
    if (path.isEmpty())
        return {};
    // A PSD carries the paint on a layer of its own, so it needs no comparison with the reference,
    // unlike the flat formats below.
    if (path.endsWith(QStringLiteral(".psd"), Qt::CaseInsensitive))
        return readReprojectPaintLayer(path, reason);
    UserImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage loaded = reader.read();
    if (loaded.isNull()) {
        if (reason)
            *reason = reader.errorString();
        return {};
    }
    return newPaintFromImage(loaded, reference);
}

QImage ExternalEditSession::newPaintFromImage(const QImage& loaded, const QImage& reference)
{
    // A picture that was cropped or scaled has no matching pixels to compare, so it goes back
    // whole, with its own alpha.
    if (loaded.isNull() || reference.isNull() || loaded.size() != reference.size())
        return loaded;
    // Both pictures are brought to the same layout of four bytes per pixel, so that p[0] to p[2]
    // and r[0] to r[2] are red, green and blue on every platform.
    QImage paint = loaded.convertToFormat(QImage::Format_RGBA8888);
    const QImage ref = reference.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < paint.height(); ++y) {
        uchar* p = paint.scanLine(y);
        const uchar* r = ref.constScanLine(y);
        for (int x = 0; x < paint.width(); ++x, p += 4, r += 4) {
            // The bytes are promoted to int, so the differences may be negative before abs.
            // Against a reference of 100, 100, 100, a pixel of 104, 104, 104 sums to 12 and
            // becomes transparent, while 105, 104, 104 sums to 13 and keeps its loaded alpha.
            // Alpha itself is not compared.
            const int diff = std::abs(p[0] - r[0]) + std::abs(p[1] - r[1]) + std::abs(p[2] - r[2]);
            if (diff <= 12)
                p[3] = 0;
        }
    }
    return paint;
}

QString ExternalEditSession::statusText(const QString& file, bool autoApply)
{
    // The suffix tells which format begin ended up writing; anything other than psd or tif gets
    // the PNG text.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QStringLiteral("psd")) {
        return autoApply ? tr("Captured (.psd) — paint on the 'Paint' layer and Save (Ctrl+S). Only that layer syncs "
                              "back; orbit freely — it projects from the captured angle.")
                         : tr("Captured (.psd) — paint on the 'Paint' layer, Save, then Layer ▸ Projection ▸ Apply "
                              "External Edit.");
    }
    if (suffix == QStringLiteral("tif")) {
        return autoApply ? tr("Captured (.tif) — paint and Save (Ctrl+S) to overwrite in place. Applies automatically.")
                         : tr("Captured (.tif) — paint, Save over the file, then Layer ▸ Projection ▸ Apply External "
                              "Edit.");
    }
    return autoApply ? tr("Captured (.png) — use File ▸ Save a Copy onto this file (image editors may refuse to save "
                          "a PNG with Ctrl+S). Applies automatically.")
                     : tr("Captured (.png) — Save a Copy onto the file, then Layer ▸ Projection ▸ Apply External Edit.");
}

void ExternalEditSession::launchEditor(const QString& editor, const QString& file)
{
    const QFileInfo program(editor);
    // The tests run from left to right, so nothing is started unless the path names a file. A
    // folder, such as a macOS application bundle, fails isFile and leads to the desktop's handler.
    if (!editor.isEmpty() && program.exists() && program.isFile() &&
        QProcess::startDetached(program.absoluteFilePath(), {QDir::toNativeSeparators(file)}, QString()))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

} // namespace tsln
