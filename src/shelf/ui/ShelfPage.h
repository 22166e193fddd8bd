#pragma once

#include <QString>

class QGridLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tsln {

// The side of a shelf tile, and the style of a page's notes.
inline constexpr int kShelfTileSide = 72;
inline constexpr char kShelfNoteStyle[] = "color: #6a6a6a; font-size: 10px;";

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

// A grid of tiles on a new widget of `parent`: three columns, spacing 6, spare width to the right.
// Place tile n with addShelfTile.
inline constexpr int kShelfTileColumns = 3;
QGridLayout* makeShelfTileGrid(QWidget* parent);
void addShelfTile(QGridLayout* grid, QWidget* tile, int n);

// A note in a page's note style ("No … yet.").
QLabel* makeShelfNote(const QString& text, QWidget* parent);

} // namespace tsln
