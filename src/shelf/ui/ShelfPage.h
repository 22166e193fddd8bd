#pragma once

#include <QString>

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

} // namespace tsln
