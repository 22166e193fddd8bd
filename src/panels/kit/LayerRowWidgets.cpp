#include "panels/kit/LayerRowWidgets.h"

#include "model/DragPayloads.h"
#include "panels/kit/KeptRows.h"

#include <QApplication>
#include <QChildEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

namespace tsln {

namespace {

constexpr int kHoverExpandMs = 600;

// The width of a colour tag's stripe: the left border the theme gives tagged rows.
constexpr int kTagStripeWidth = 4;

bool carriesLayerId(const QDropEvent* event)
{
    return event->mimeData() && event->mimeData()->hasFormat(QLatin1String(kLayerIdMime));
}

template <typename Callable, typename... Args> void callCopy(const Callable& callable, Args&&... args)
{
    if (!callable)
        return;
    const Callable copy = callable; // the callback may rebuild the rows and replace the member
    copy(std::forward<Args>(args)...);
}

} // namespace

// ---- ClickableRow ----------------------------------------------------------------------------

ClickableRow::ClickableRow(std::function<void(QMouseEvent*)> clicked, std::function<void(QPoint)> contextMenu,
                           std::uint32_t id)
    : onClicked(std::move(clicked)), onContextMenuRequested(std::move(contextMenu)), layerId(id)
{
    setAcceptDrops(layerId != 0);
}

ClickableRow::DropZone ClickableRow::dropZoneAt(int y) const
{
    const int h = height();
    if (acceptsChildren) {
        if (y < h / 4)
            return DropZone::Above;
        return y <= 3 * h / 4 ? DropZone::Into : DropZone::Below;
    }
    return y < h / 2 ? DropZone::Above : DropZone::Below;
}

bool ClickableRow::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::DeferredDelete:
        // A rebuild during the row's own drag: the drag's event loop is still running inside this
        // row's handler, with the drag owned by the row. The deletion waits until exec returns.
        if (dragInProgress) {
            deleteWhenDragEnds = true;
            return true;
        }
        break;
    case QEvent::ChildAdded:
        watchDescendants(static_cast<QChildEvent*>(e)->child());
        break;
    case QEvent::Polish:
        // Children of children added after they joined the row.
        watchDescendants(this);
        break;
    default:
        break;
    }
    return QFrame::event(e);
}

void ClickableRow::watchDescendants(QObject* root)
{
    if (!root->isWidgetType())
        return;
    if (root != this)
        root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>())
        w->installEventFilter(this);
}

bool ClickableRow::reachedDragDistance(const QPoint& pos) const
{
    return (pos - pressPos).manhattanLength() >= QApplication::startDragDistance();
}

bool ClickableRow::eventFilter(QObject* watched, QEvent* e)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (layerId == 0 || !widget || !isAncestorOf(widget))
        return QFrame::eventFilter(watched, e);
    // Inside a name being edited a drag selects text.
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && !edit->isReadOnly())
        return QFrame::eventFilter(watched, e);

    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        const auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            pressed = true;
            pressPos = mapFromGlobal(me->globalPosition()).toPoint();
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(e);
        if (pressed && (me->buttons() & Qt::LeftButton) &&
            reachedDragDistance(mapFromGlobal(me->globalPosition()).toPoint())) {
            runLayerDrag();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        pressed = false;
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, e);
}

void ClickableRow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressed = true;
        pressPos = e->position().toPoint();
        e->accept();
    } else if (e->button() == Qt::RightButton && onContextMenuRequested) {
        callCopy(onContextMenuRequested, e->globalPosition().toPoint());
        e->accept();
    } else {
        QFrame::mousePressEvent(e);
    }
}

void ClickableRow::mouseMoveEvent(QMouseEvent* e)
{
    if ((e->buttons() & Qt::LeftButton) && pressed && layerId != 0 &&
        reachedDragDistance(e->position().toPoint())) {
        e->accept();
        runLayerDrag();
        return;
    }
    QFrame::mouseMoveEvent(e);
}

void ClickableRow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && pressed) {
        pressed = false;
        callCopy(onClicked, nullptr);
        e->accept();
        return;
    }
    QFrame::mouseReleaseEvent(e);
}

void ClickableRow::runLayerDrag()
{
    pressed = false;
    auto* drag = new QDrag(this); // the row is the drag's source: it must outlive the drag
    auto* mime = new QMimeData;
    mime->setData(QLatin1String(kLayerIdMime), layerIdPayload(layerId));
    drag->setMimeData(mime);

    // exec runs a nested event loop, in which a hover expansion may rebuild the rows and deferred
    // deletions may run; event() holds this row's deletion back until here.
    const QPointer<ClickableRow> alive(this);
    dragInProgress = true;
    drag->exec(Qt::MoveAction);
    if (!alive)
        return; // deleted outright, not by a rebuild
    dragInProgress = false;
    if (deleteWhenDragEnds)
        deleteLater();
}

void ClickableRow::dragEnterEvent(QDragEnterEvent* e)
{
    if (!carriesLayerId(e)) {
        QFrame::dragEnterEvent(e);
        return;
    }
    if (onHoverExpand) {
        if (!hoverTimer) {
            hoverTimer = new QTimer(this);
            hoverTimer->setSingleShot(true);
            hoverTimer->setTimerType(Qt::PreciseTimer);
            QObject::connect(hoverTimer, &QTimer::timeout, this, [this] { callCopy(onHoverExpand); });
        }
        hoverTimer->start(kHoverExpandMs);
    }
    e->acceptProposedAction();
}

void ClickableRow::dragMoveEvent(QDragMoveEvent* e)
{
    if (!carriesLayerId(e)) {
        QFrame::dragMoveEvent(e);
        return;
    }
    callCopy(onDragHover, this, dropZoneAt(e->position().toPoint().y()));
    e->acceptProposedAction();
}

void ClickableRow::dragLeaveEvent(QDragLeaveEvent* e)
{
    if (hoverTimer)
        hoverTimer->stop();
    callCopy(onDragLeft);
    QFrame::dragLeaveEvent(e);
}

void ClickableRow::dropEvent(QDropEvent* e)
{
    if (!carriesLayerId(e)) {
        QFrame::dropEvent(e);
        return;
    }
    if (hoverTimer)
        hoverTimer->stop();
    const std::uint32_t dragged = layerIdFromPayload(e->mimeData()->data(QLatin1String(kLayerIdMime)));
    const DropZone zone = dropZoneAt(e->position().toPoint().y());
    callCopy(onDragLeft);
    // A payload that names no layer moves nothing and is refused; a row dropped on itself is
    // accepted as a move that changes nothing.
    if (dragged == 0 || layerId == 0) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    if (dragged != layerId)
        callCopy(onLayerDropped, dragged, layerId, zone);
}

void ClickableRow::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    if (!stripe.isValid())
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, kTagStripeWidth, height()), stripe);
}

// ---- Clickable, ClickableThumb and ClickableLabel --------------------------------------------

template <typename Base> void Clickable<Base>::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressed = true;
        e->accept();
    } else if (e->button() == Qt::RightButton && onContextMenuRequested) {
        callCopy(onContextMenuRequested, e->globalPosition().toPoint());
        e->accept();
    } else {
        Base::mousePressEvent(e);
    }
}

template <typename Base> void Clickable<Base>::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed) {
        Base::mouseReleaseEvent(e);
        return;
    }
    pressed = false;
    callCopy(onClicked);
    e->accept();
}

template class Clickable<QFrame>;
template class Clickable<QLabel>;
template class Clickable<QLineEdit>;

ClickableThumb::ClickableThumb(std::function<void()> clicked)
{
    onClicked = std::move(clicked);
    setCursor(Qt::PointingHandCursor);
}

// The swatch goes under the theme's border, as a style sheet's background would: the toolkit's own
// background pass (which draws the border too) is off for a thumb with a swatch, and the border is
// drawn here after the swatch. The swatch's outline runs along the middle of the 1-pixel border with
// its 2-pixel corners, so that the border's smoothed corners blend with it as with a background.
void ClickableThumb::setSwatch(const QColor& colour)
{
    swatchColour = colour;
    setAttribute(Qt::WA_NoSystemBackground, colour.isValid());
    update();
}

void ClickableThumb::paintEvent(QPaintEvent* event)
{
    if (!swatchColour.isValid()) {
        Clickable<QFrame>::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const qreal half = 0.5;
    const qreal radius = 2.0;
    QPainterPath outline;
    outline.moveTo(r.x() + radius, r.y() + half);
    outline.lineTo(r.right() - radius, r.y() + half);
    outline.arcTo(r.right() - half - 2 * radius + 1, r.y() + half, 2 * radius - 1, 2 * radius - 1, 90, -90);
    outline.lineTo(r.right() - half, r.bottom() - radius);
    outline.arcTo(r.right() - half - 2 * radius + 1, r.bottom() - half - 2 * radius + 1, 2 * radius - 1,
                  2 * radius - 1, 0, -90);
    outline.lineTo(r.x() + radius, r.bottom() - half);
    outline.arcTo(r.x() + half, r.bottom() - 2 * radius + half, 2 * radius - 1, 2 * radius - 1, 270, -90);
    outline.lineTo(r.x() + half, r.y() + radius);
    outline.arcTo(r.x() + half, r.y() + half, 2 * radius - 1, 2 * radius - 1, 180, -90);
    outline.closeSubpath();
    painter.fillPath(outline, swatchColour);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    Clickable<QFrame>::paintEvent(event);
}

TintedLabel::TintedLabel(const QString& text, const QColor& colour) : QLabel(text), tint(colour)
{
    setTextFormat(Qt::PlainText);
}

void TintedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, tint);
    const int align = int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextForceLeftToRight;
    style()->drawItemText(&painter, contentsRect(), align, tinted, isEnabled(), text(), QPalette::WindowText);
}

ClickableLabel::ClickableLabel(const QString& text, std::function<void()> clicked) : Clickable<QLabel>(text)
{
    onClicked = std::move(clicked);
    setCursor(Qt::PointingHandCursor);
}

// ---- EditableLabel -------------------------------------------------------------------------

EditableLabel::EditableLabel(const QString& text) : Clickable<QLineEdit>(text), savedText(text)
{
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    setProperty("editing", false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] { commit(); });
}

void EditableLabel::beginEditing()
{
    savedText = text();
    setReadOnly(false);
    setLookProperty(*this, "editing", true);
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void EditableLabel::endEditing()
{
    setReadOnly(true);
    setLookProperty(*this, "editing", false);
    setFocusPolicy(Qt::NoFocus);
    clearFocus();
}

void EditableLabel::commit()
{
    if (isReadOnly())
        return;
    if (text() != savedText)
        callCopy(onRenamed, text(), QString(savedText));
    savedText = text();
    endEditing();
}

// While editing, every mouse event belongs to the text field.
void EditableLabel::mousePressEvent(QMouseEvent* e)
{
    if (isReadOnly())
        Clickable::mousePressEvent(e);
    else
        QLineEdit::mousePressEvent(e);
}

void EditableLabel::mouseReleaseEvent(QMouseEvent* e)
{
    if (isReadOnly())
        Clickable::mouseReleaseEvent(e);
    else
        QLineEdit::mouseReleaseEvent(e);
}

void EditableLabel::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!isReadOnly()) {
        QLineEdit::mouseDoubleClickEvent(e);
        return;
    }
    beginEditing();
    e->accept();
}

void EditableLabel::keyPressEvent(QKeyEvent* e)
{
    if (!isReadOnly() && e->key() == Qt::Key_Escape) {
        setText(savedText);
        endEditing();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void EditableLabel::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e); // a changed text is committed from here, through editingFinished
    // The line edit reports nothing for an unchanged text; leaving the field ends the edit all the
    // same instead of leaving an unfocused field in the editing look.
    if (!isReadOnly() && e->reason() != Qt::PopupFocusReason)
        commit();
}

} // namespace tsln
