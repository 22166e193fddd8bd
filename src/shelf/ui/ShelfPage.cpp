#include "ShelfPage.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tsln {

QVBoxLayout* makeScrollingShelfPage(QWidget* page, const QString& scrollName, const QString& hint)
{
    page->setObjectName(QStringLiteral("panelBg"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(1);
    pageLayout->addWidget(scroll);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("panelBg"));
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto* label = new QLabel(hint, inner);
    label->setObjectName(QStringLiteral("panelHint"));
    label->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 10px;"));
    label->setWordWrap(true);
    layout->addWidget(label);
    scroll->setWidget(inner);
    return layout;
}

QVBoxLayout* scrollingShelfLayout(QWidget* page, const QString& scrollName)
{
    auto* scroll = page ? page->findChild<QScrollArea*>(scrollName) : nullptr;
    return scroll && scroll->widget() ? qobject_cast<QVBoxLayout*>(scroll->widget()->layout()) : nullptr;
}

void clearShelfLayoutAfter(QVBoxLayout* layout, int keep)
{
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(keep);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
}

} // namespace tsln
