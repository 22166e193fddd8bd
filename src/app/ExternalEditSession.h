#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace tsln {

// The file side of the external-editor round trip: writes the captured view (layered PSD, else
// TIFF, else PNG) into the per-user capture folder, starts the user's editor on it, watches the
// folder and the file (saves in place and new files renamed over the capture both count) and, 400 ms after
// the last change, asks its owner to apply the new paint. A file that stays unreadable is given up
// after a few seconds with one warning; the next change starts afresh.
class ExternalEditSession : public QObject
{
    Q_OBJECT
public:
    enum class Format { Psd, Tiff, Png };

    explicit ExternalEditSession(QObject* parent = nullptr);

    // "external_edit" in the per-user local data folder.
    static QString defaultFolder();
    // Writes `picture` into `folder` in the first format that works among those allowed, then
    // watches it. False when none could be written: the round trip has then ended and `failedPath`
    // names the last file tried.
    bool begin(const QImage& picture, const QString& folder, QString& failedPath, bool allowPsd = true);
    void startWatch();
    // Ends the round trip; a pending timeout then finds nothing to do.
    void clear();

    const QString& capturePath() const { return path; }
    const QImage& captureReference() const { return reference; }
    bool isActive() const { return !path.isEmpty(); }

    // The new paint of the capture file, or a null image with `reason` (may be null).
    QImage loadNewPaint(QString* reason = nullptr) const;
    // The loaded picture with alpha 0 wherever its R, G and B differ from the reference by 12 or
    // less in sum; the loaded picture as it is when the sizes differ or there is no reference.
    static QImage newPaintFromImage(const QImage& loaded, const QImage& reference);
    // The lasting status text after a capture into `file`.
    static QString statusText(const QString& file, bool autoApply);

    // Starts `editor` (when it names an existing file) with the file as its one argument, never
    // through a shell; otherwise, or when it does not start, the desktop's handler opens the file.
    static void launchEditor(const QString& editor, const QString& file);

    // Set by the owner: whether a save is applied at once, and the apply itself (true on success).
    bool autoApply = true;
    std::function<bool()> apply;
    // Set by the owner: true while the project must not change (the edit gate is shut: a save or an
    // open, a full replay, a bake, a stroke; or an export reads the layers); a change then waits,
    // however long, and is applied once the owner is free.
    std::function<bool()> busy;
    // How long a file that cannot be read is tried again before giving up, for tests.
    int retryWindowMs = 3000;
    int debounceMs = 400;

signals:
    void applied();
    // The capture file could not be read for the whole retry window.
    void applyGaveUp(const QString& path, const QString& reason);

private:
    void onFolderChanged();
    void onDebounce();
    void recordFile();
    void unwatchAll();

    QString path;
    QImage reference;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* debounce = nullptr;
    std::int64_t lastModified = 0;
    std::int64_t lastSize = -1;
    std::int64_t failingSince = -1; // ms since the epoch of the first failed attempt of this change
};

} // namespace tsln
