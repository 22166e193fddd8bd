/*
 * Turns mouse input on a tile into either one click or one drag, and paints the tile in layers. A
 * left press arms it; a move past the drag distance or a release then uses up that armed state, so
 * one press never gives both. Drag data, click callback and menu choice are taken as local values
 * before control goes to the panel, because a rebuild there may delete the tile. The free
 * functions work on lists of guarded pointers and skip tiles already gone.
 */
#include "SelectableTile.h"

#include "ShelfPanel.h"

#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace tsln {

SelectableTile::SelectableTile(ShelfPanel& panel, const QString& key, QWidget* parent)
    : QFrame(parent), m_panel(panel), m_key(key)
{
}

SelectableTile::~SelectableTile() = default;

void SelectableTile::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QPixmap SelectableTile::dragPicture() const
{
    // render() paints through a painter of its own, so the opacity goes in with a second pass.
    QPixmap rendered(size());
    rendered.fill(Qt::transparent);
    const_cast<SelectableTile*>(this)->render(&rendered, QPoint(), QRegion(),
                                             QWidget::DrawWindowBackground | QWidget::DrawChildren);
    QPixmap picture(size());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setOpacity(0.85);
    painter.drawPixmap(0, 0, rendered);
    return picture;
}

void SelectableTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        // Asked only at the press; a refusal here rules out both click and drag until the next
        // left press.
        m_armed = mayArm();
    } else if (disarmsOnOtherPress()) {
        m_armed = false;
    }
    QFrame::mousePressEvent(event);
}

void SelectableTile::mouseMoveEvent(QMouseEvent* event)
{
    // Manhattan length adds both axes: a move of 6 across and 4 down counts as 10.
    if (m_armed &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Disarmed before the data is asked for, so the release that follows is no click even when
        // no drag starts.
        m_armed = false;
        QMimeData* data = dragData();
        if (!data)
            return; // the press is used up
        const QPixmap picture = dragPicture();
        // The panel owns the drag from here on; nothing of this tile is touched after it returns.
        m_panel.runDrag(data, picture, QPoint(picture.width() / 2, picture.height() / 2));
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void SelectableTile::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = event->button() == Qt::LeftButton && m_armed && onClick;
    m_armed = false;
    // Copied to a local, since the action may lead to this tile's deletion and with it the member
    // being run.
    const std::function<void()> action = click ? onClick : std::function<void()>();
    QFrame::mouseReleaseEvent(event);
    if (action)
        action();
}

void SelectableTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so a tile 72
    // wide needs 71 here to keep its right edge visible.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    paintContent(painter, r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(m_selected ? QPen(QColor(0xff, 0x99, 0x33), 2) : QPen(QColor(0x35, 0x35, 0x35), 1));
    painter.drawRect(r);
    paintOverlay(painter, r);
}

QString SelectableTile::execMenu(const QStringList& entries, const QPoint& globalPos) const
{
    // Declared before the menu, so it is released only after the menu is destroyed.
    ShelfPanel::RebuildHold hold(m_panel);
    QMenu menu(&m_panel);
    for (const QString& entry : entries)
        menu.addAction(entry);
    const QAction* chosen = menu.exec(globalPos);
    return chosen ? chosen->text() : QString();
}

void PictureTile::setThumbnail(const QPixmap& picture)
{
    m_thumbnail = picture;
    // Set for a null picture too, otherwise a broken file would count as waiting forever.
    m_pictureKnown = true;
    update();
}

void selectTileByKey(const QList<QPointer<SelectableTile>>& tiles, const QString& key)
{
    for (const QPointer<SelectableTile>& tile : tiles) {
        if (tile)
            tile->setSelected(tile->key() == key);
    }
}

int tilesWaitingForPicture(const QList<QPointer<SelectableTile>>& tiles)
{
    int waiting = 0;
    for (const QPointer<SelectableTile>& tile : tiles) {
        // The cast gives null for a deleted tile as well as for another kind, so neither is
        // counted.
        if (const auto* picture = qobject_cast<const PictureTile*>(tile.data()); picture && !picture->hasPictureAnswer())
            ++waiting;
    }
    return waiting;
}

void paintTileLabelBand(QPainter& painter, const QRect& r, const QString& text)
{
    // Both corners are inclusive: with a bottom of 86 the band covers rows 71 to 84, clear of the
    // outline.
    const QRect band(QPoint(r.left() + 2, r.bottom() - kTileLabelBand), QPoint(r.right() - 2, r.bottom() - 2));
    painter.fillRect(band, QColor(0, 0, 0, 140));
    QFont font = painter.font();
    font.setPointSizeF(7.5);
    painter.setFont(font);
    painter.setPen(QColor(0xdc, 0xdc, 0xdc));
    painter.drawText(band, Qt::AlignCenter, text);
}

} // namespace tsln
