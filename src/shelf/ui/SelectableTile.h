#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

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

private:
    ShelfPanel& m_panel;
    QString m_key;
    bool m_selected = false;
    bool m_armed = false;
    QPoint m_pressPos;
};

} // namespace tsln
