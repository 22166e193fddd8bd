#pragma once

#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMimeData;
class QPainter;

namespace tsln {

class ShelfPanel;

// The base of the shelf's tiles: one press, arm, drag-threshold and release pattern, and the
// outline. A kind gives only what differs: whether a press with another button disarms, when it
// may arm, its drag data and picture, and its content.
//
// A tile never outlives a call into its panel safely: rebuilds replace tiles. So its handlers hand
// the panel data or a key and touch nothing of the tile afterwards; the drag is the panel's.
class SelectableTile : public QFrame
{
    Q_OBJECT // qobject_cast and findChild must tell a tile from any other frame

public:
    SelectableTile(ShelfPanel& panel, const QString& key, QWidget* parent);
    ~SelectableTile() override;

    bool isSelected() const { return m_selected; }
    // Repaints only when the value changes.
    void setSelected(bool selected);
    const QString& key() const { return m_key; }
    bool isArmed() const { return m_armed; }

    // What a click (a left release with no drag begun) does. It should only hand the panel the key.
    std::function<void()> onClick;

protected:
    // Whether a press with any button but the left one disarms a pending click or drag.
    virtual bool disarmsOnOtherPress() const { return true; }
    // Whether a left press may arm now.
    virtual bool mayArm() const { return true; }
    // The drag's MIME data (payload and text), handed to the panel, which owns it from then on;
    // null starts no drag.
    virtual QMimeData* dragData() const = 0;
    // The drag's picture; by default the tile rendered at 85 % opacity, hot spot in the middle.
    virtual QPixmap dragPicture() const;
    // The tile's own content inside `r` (the tile less one pixel right and bottom), under the outline.
    virtual void paintContent(QPainter& painter, const QRect& r) = 0;
    // Content drawn over the outline (label bands).
    virtual void paintOverlay(QPainter&, const QRect&) {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    ShelfPanel& panel() const { return m_panel; }
    // Runs a context menu of `entries` (the panel its parent, rebuilds held while it is open); the
    // chosen entry, empty for none. Callers act on the panel afterwards, never on the tile.
    QString execMenu(const QStringList& entries, const QPoint& globalPos) const;

private:
    ShelfPanel& m_panel;
    QString m_key;
    bool m_selected = false;
    bool m_armed = false;
    QPoint m_pressPos;
};

// A tile whose picture arrives later, from the thumbnail cache; a null picture is none or a broken file.
class PictureTile : public SelectableTile
{
    Q_OBJECT

public:
    using SelectableTile::SelectableTile;

    void setThumbnail(const QPixmap& picture);
    // Whether the picture (or the answer that there is none) has arrived.
    bool hasPictureAnswer() const { return m_pictureKnown; }

protected:
    const QPixmap& thumbnail() const { return m_thumbnail; }

private:
    QPixmap m_thumbnail;
    bool m_pictureKnown = false;
};

// Selects the tile whose key is `key` and deselects the others.
void selectTileByKey(const QList<QPointer<SelectableTile>>& tiles, const QString& key);
// How many of `tiles` are picture tiles still waiting for their picture.
int tilesWaitingForPicture(const QList<QPointer<SelectableTile>>& tiles);

// The height of a tile's label band, and the band itself: the text on a dark strip at the bottom of `r`.
inline constexpr int kTileLabelBand = 15;
void paintTileLabelBand(QPainter& painter, const QRect& r, const QString& text);

} // namespace tsln
