#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QMimeData;

namespace tsln {

// A shelf page that takes image files dropped from a file manager. The drop is accepted as a copy
// only, at once, and the files are handed over from the event loop after the drop returns: a
// program proposing a move would delete its file once the drop is accepted, and the import's
// dialog must not hold the other program in its drag.
class ImagesDropArea : public QWidget
{
    Q_OBJECT

public:
    explicit ImagesDropArea(std::function<void(const QStringList&)> onFilesDropped);

    // The local files of a drag whose suffix (case ignored) is one of the eight image suffixes, in
    // the order of its URLs. Nothing is looked at on disk.
    static QStringList imageFiles(const QMimeData* mime);

    std::function<void(const QStringList&)> onFilesDropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace tsln
