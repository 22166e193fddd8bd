#pragma once

#include <QFileInfoList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>

class QGridLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tsln {

// The side of a shelf tile, and the style of a page's notes.
inline constexpr int kShelfTileSide = 72;
inline constexpr char kShelfNoteStyle[] = "color: #8f8f8f; font-size: 10px;";

// The image files the shelf lists and accepts, by suffix (case ignored).
inline constexpr std::array<const char*, 8> kShelfImageSuffixes = {"png", "jpg", "jpeg", "bmp",
                                                                   "tga", "tif", "tiff", "webp"};

// The plain image files of a library category, not hidden, sorted by name, folder by folder.
QFileInfoList listLibraryImageFiles(const QString& category);

// One "path|size|modification ms" line per file: a listing's part of a page's signature, so that a
// changed file rebuilds the page.
QStringList libraryListingLines(const QFileInfoList& files);

// A shelf page whose whole content scrolls, hint included: a large library, or a long hint in a
// narrow dock, must not ask the dock for more height than the other tabs need. Builds, on `page`,
// a scroll area named `scrollName` around a "panelBg" widget whose vertical layout (margins 8,
// spacing 6) starts with the hint; returns that layout.
QVBoxLayout* makeScrollingShelfPage(QWidget* page, const QString& scrollName, const QString& hint);

// The scrolling layout of a page made above; null when there is none.
QVBoxLayout* scrollingShelfLayout(QWidget* page, const QString& scrollName);

// Takes every item after the first `keep` out of `layout`; their widgets are deleted from the event
// loop, since a tile's handler may still be on the stack.
void clearShelfLayoutAfter(QVBoxLayout* layout, int keep);

// A rebuild's start: clears `pageLayout` after its first `keep` items and appends a fresh content
// widget (vertical layout, no margins, spacing 6) with the stretch below it; returns the content's layout.
QVBoxLayout* restartShelfPageContent(QVBoxLayout* pageLayout, int keep);

// Shows a restarted page's content when the rebuild that fills it ends, whichever way it returns.
// A widget added to a shown page shows only from the event loop, and long work that follows a
// project change (an undo's replay, an Open) would otherwise find the page without its old tiles and
// without its new ones.
class ShelfContentShownAtEnd
{
public:
    explicit ShelfContentShownAtEnd(QVBoxLayout* content);
    ~ShelfContentShownAtEnd();
    ShelfContentShownAtEnd(const ShelfContentShownAtEnd&) = delete;
    ShelfContentShownAtEnd& operator=(const ShelfContentShownAtEnd&) = delete;

private:
    QPointer<QWidget> widget;
};

// A grid of tiles on a new widget of `parent`: three columns, spacing 6, spare width to the right.
// Place tile n with addShelfTile.
inline constexpr int kShelfTileColumns = 3;
QGridLayout* makeShelfTileGrid(QWidget* parent);
void addShelfTile(QGridLayout* grid, QWidget* tile, int n);

// A note in a page's note style ("No … yet.").
QLabel* makeShelfNote(const QString& text, QWidget* parent);

} // namespace tsln
