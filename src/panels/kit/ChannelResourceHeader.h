#pragma once

#include "model/TextureRef.h"

#include <QFrame>
#include <QPixmap>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QToolButton;

namespace tsln {

// The frame above a channel's settings that shows which texture source feeds the channel: a mesh
// map or an imported image with its thumbnail, or "uniform color". A texture reference dragged from
// the shelf binds a source and ✕ unbinds it. Never edits the document: every user change is
// reported through bindingChanged, which the owner turns into an undoable edit.
//
// Owners call, in this order: the constructor, setImages, setThumbnailProvider, setBinding, then
// connect bindingChanged. A disabled header takes no drops and its ✕ does not react.
class ChannelResourceHeader : public QFrame
{
    Q_OBJECT

public:
    explicit ChannelResourceHeader(QWidget* parent = nullptr);

    // Shows the channel's stored binding; emits nothing.
    void setBinding(const QString& title, bool bound, const TextureRef& ref);
    // Names of the project's imported images, by id; shown from the next refresh on.
    void setImages(std::vector<std::pair<unsigned, QString>> images);
    // May be empty, and may return a null pixmap (no thumbnail then).
    void setThumbnailProvider(std::function<QPixmap(const TextureRef&)> provider);
    // Shows the binding, then always reports it.
    void emitBinding(bool bound, const TextureRef& ref);
    void setHighlighted(bool on);
    void refreshDisplay();

signals:
    void bindingChanged(bool bound, TextureRef ref);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString title;
    bool bound = false;
    TextureRef ref; // kept while unbound, so ✕ and a later drop keep channel, colour space and flip
    std::vector<std::pair<unsigned, QString>> images;
    std::function<QPixmap(const TextureRef&)> thumbnailProvider;
    QLabel* thumbLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* sourceLabel = nullptr;
    QToolButton* removeButton = nullptr;
};

} // namespace tsln
