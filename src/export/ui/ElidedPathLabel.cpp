/*
 * Keeps the full path apart from the label's text and elides it again whenever the path or the
 * width changes.
 */
#include "export/ui/ElidedPathLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tsln {

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignoring the text's width hint keeps a long path from widening the layout, or a resize from
    // feeding back into itself.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedPathLabel::setPath(const QString& path)
{
    fullPath = path;
    setToolTip(path);
    elide();
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

void ElidedPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedPathLabel::elide()
{
    setText(fontMetrics().elidedText(fullPath, Qt::ElideMiddle, std::max(width(), 1)));
}

} // namespace tsln
