#include "SelectableTile.h"

#include "ShelfPanel.h"

#include <QApplication>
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
        m_armed = mayArm();
    } else if (disarmsOnOtherPress()) {
        m_armed = false;
    }
    QFrame::mousePressEvent(event);
}

void SelectableTile::mouseMoveEvent(QMouseEvent* event)
{
    if (m_armed &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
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
    const std::function<void()> action = click ? onClick : std::function<void()>();
    QFrame::mouseReleaseEvent(event);
    if (action)
        action();
}

void SelectableTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    paintContent(painter, r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(m_selected ? QPen(QColor(0xff, 0x99, 0x33), 2) : QPen(QColor(0x35, 0x35, 0x35), 1));
    painter.drawRect(r);
    paintOverlay(painter, r);
}

} // namespace tsln
