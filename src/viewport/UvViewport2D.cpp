/*
 * Builds the UV panel, a thin header with a title and a mouse hint above the canvas, and ties the
 * canvas to the document's signals. Painting itself is left to the canvas; this widget only tells
 * it when to redraw and when to drop its last point.
 */
#include "viewport/UvViewport2D.h"

#include "viewport/UvViewDocument.h"
#include "viewport/UvViewport2DCanvas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tsln {

UvViewport2D::UvViewport2D(UvViewDocument& document, QWidget* parent) : QWidget(parent), m_document(&document)
{
    setObjectName(QStringLiteral("uvViewport2D"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setStyleSheet(QStringLiteral("background: #252525; border-bottom: 1px solid #0f0f0f;"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 4, 6, 4);
    auto* title = new QLabel(tr("UV"), header);
    title->setStyleSheet(QStringLiteral("color: #aaa; font-weight: 600;"));
    auto* hint = new QLabel(tr("LMB paint \u00b7 Alt/MMB pan \u00b7 wheel zoom"), header);
    hint->setStyleSheet(QStringLiteral("color: #8f8f8f; font-size: 10px;"));
    row->addWidget(title);
    row->addStretch();
    row->addWidget(hint);
    layout->addWidget(header);

    m_canvas = new UvViewport2DCanvas(document, this);
    // The stretch factor of 1 gives the canvas the height that the header leaves.
    layout->addWidget(m_canvas, 1);
    connect(&document, &UvViewDocument::projectChanged, this, &UvViewport2D::onProjectChanged);
    connect(&document, &UvViewDocument::shownChanged, this, &UvViewport2D::refreshDisplay);
}

UvViewport2D::~UvViewport2D() = default;

UvViewDocument* UvViewport2D::document() const
{
    return m_document.data();
}

void UvViewport2D::onProjectChanged()
{
    // The point belongs to the earlier project, so it is dropped before the repaint is scheduled.
    m_canvas->forgetLastPoint();
    m_canvas->update();
}

void UvViewport2D::refreshDisplay()
{
    // QWidget::update only schedules a paint, so several signals in a row can end in one redraw.
    m_canvas->update();
}

} // namespace tsln
