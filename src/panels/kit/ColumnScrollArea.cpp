/*
 * Raises a scroll area's size hints to the width its page needs, so that layouts give it enough
 * room. Both hints use pageMinimumWidth, and the event filter has them read again when the page's
 * layout changes.
 */
#include "panels/kit/ColumnScrollArea.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace tsln {

ColumnScrollArea::ColumnScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int ColumnScrollArea::pageMinimumWidth() const
{
    const QWidget* page = widget();
    if (!page)
        return 0;
    const int pageWidth = std::max(page->minimumSizeHint().width(), page->minimumWidth());
    // The scroll bar's width is reserved even while it is hidden: a 200-pixel page with a 14-pixel
    // bar and no frame asks for 214.
    return pageWidth + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

QSize ColumnScrollArea::minimumSizeHint() const
{
    const QSize base = QScrollArea::minimumSizeHint();
    return QSize(std::max(base.width(), pageMinimumWidth()), base.height());
}

QSize ColumnScrollArea::sizeHint() const
{
    const QSize base = QScrollArea::sizeHint();
    return QSize(std::max(base.width(), pageMinimumWidth()), base.height());
}

bool ColumnScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A page whose rows change asks its area again for room.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The base filter must still run, as QScrollArea follows its page's resizes there.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tsln
