/*
 * Builds the scrolling pages, tile grids and notes that make up shelf tabs, and lists the image
 * files of a library category. makeScrollingShelfPage lays out a page; scrollingShelfLayout finds
 * its layout again by the scroll area's name, and restartShelfPageContent swaps what lies below
 * the kept items for an empty content widget to fill. These functions store nothing between calls:
 * the widget tree holds the state.
 */
#include "ShelfPage.h"

#include "panels/kit/ColumnScrollArea.h"
#include "panels/kit/KeptRows.h"
#include "shelf/AssetLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tsln {

QVBoxLayout* makeScrollingShelfPage(QWidget* page, const QString& scrollName, const QString& hint)
{
    page->setObjectName(QStringLiteral("panelBg"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ColumnScrollArea(page);
    scroll->setObjectName(scrollName);
    // An explicit minimum replaces the scroll area's own size hint, so the page can shrink with
    // the dock.
    scroll->setMinimumHeight(1);
    pageLayout->addWidget(scroll);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("panelBg"));
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto* label = new QLabel(hint, inner);
    label->setObjectName(QStringLiteral("panelHint"));
    label->setStyleSheet(QString::fromLatin1(kShelfNoteStyle));
    label->setWordWrap(true);
    layout->addWidget(label);
    // inner had no parent until here; the scroll area now owns it.
    scroll->setWidget(inner);
    return layout;
}

QVBoxLayout* scrollingShelfLayout(QWidget* page, const QString& scrollName)
{
    auto* scroll = page ? page->findChild<QScrollArea*>(scrollName) : nullptr;
    // A missing page, scroll area or inner widget gives null, and so does a layout of another
    // type.
    return scroll && scroll->widget() ? qobject_cast<QVBoxLayout*>(scroll->widget()->layout()) : nullptr;
}

void clearShelfLayoutAfter(QVBoxLayout* layout, int keep)
{
    // The index stays at keep because later items move down: with 5 items and keep 1, index 1 is
    // taken four times.
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(keep);
        if (QWidget* gone = item->widget()) {
            // Out of the layout it would stay drawn where it was, over the page's new rows, until
            // the event loop deletes it.
            gone->hide();
            gone->deleteLater();
        }
        // takeAt hands the item over to this loop; a stretch has no widget, so only its item goes.
        delete item;
    }
}

QVBoxLayout* restartShelfPageContent(QVBoxLayout* pageLayout, int keep)
{
    clearShelfLayoutAfter(pageLayout, keep);
    auto* content = new QWidget(pageLayout->parentWidget());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    pageLayout->addWidget(content);
    pageLayout->addStretch(1);
    return layout;
}

ShelfContentShownAtEnd::ShelfContentShownAtEnd(QVBoxLayout* content) : widget(content->parentWidget()) {}

ShelfContentShownAtEnd::~ShelfContentShownAtEnd()
{
    // The pointer is null if the content widget was deleted during the rebuild.
    if (widget)
        showAddedRow(*widget);
}

QGridLayout* makeShelfTileGrid(QWidget* parent)
{
    auto* grid = new QGridLayout(new QWidget(parent));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Tiles use columns 0 to 2; the empty column 3 takes the spare width.
    grid->setColumnStretch(kShelfTileColumns, 1);
    return grid;
}

void addShelfTile(QGridLayout* grid, QWidget* tile, int n)
{
    // Tile 7 lands in row 2, column 1.
    grid->addWidget(tile, n / kShelfTileColumns, n % kShelfTileColumns, Qt::AlignLeft);
}

QLabel* makeShelfNote(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setStyleSheet(QString::fromLatin1(kShelfNoteStyle));
    note->setWordWrap(true);
    return note;
}

QFileInfoList listLibraryImageFiles(const QString& category)
{
    QStringList filters;
    for (const char* suffix : kShelfImageSuffixes)
        filters.append(QStringLiteral("*.") + QLatin1String(suffix));
    QFileInfoList files;
    // Names are sorted within each folder only; the folders follow one another in scan order.
    for (const QString& dir : AssetLibrary::categoryDirsForScan(category))
        files += QDir(dir).entryInfoList(filters, QDir::Files, QDir::Name);
    return files;
}

QStringList libraryListingLines(const QFileInfoList& files)
{
    QStringList lines;
    lines.reserve(files.size());
    for (const QFileInfo& info : files) {
        // A 2048-byte file gives a line such as "/lib/wood.png|2048|1700000000000".
        lines.append(info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                     QString::number(info.lastModified().toMSecsSinceEpoch()));
    }
    return lines;
}

} // namespace tsln
