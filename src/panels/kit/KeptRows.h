#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

class QBoxLayout;
class QWidget;

namespace tsln {

// One row a column should show: a key naming what the row stands for (the same from one refresh to
// the next while that thing lives) and a look holding everything its widgets show and every value
// its callbacks capture. A row whose key and look both match is kept as it is.
struct RowWant
{
    QString key;
    QByteArray look;
};

// Brings the widgets of `layout` to `wanted`, in order, changing only what differs: a widget whose key
// and look match a wanted row is kept (same widget, same place when nothing moved), every other wanted
// row is made by `build(index)`, and a widget no row wants any more is taken out of the layout and
// handed to `retire`, which hides and frees it. Items of the layout that are no widget (a stretch)
// stay after the rows. Returns how many rows were built.
//
// The cost is a walk over the wanted rows plus the work of the rows that changed, so a refresh after
// one edit costs about one row.
std::size_t keepRows(QBoxLayout& layout, const std::vector<RowWant>& wanted,
                     const std::function<QWidget*(std::size_t index)>& build,
                     const std::function<void(QWidget*)>& retire);

// Shows a widget just added to a shown layout at once, unless it was hidden on purpose. The layout
// alone shows it from the event loop, and when long work (a replay, a bake) runs before that, the
// window paints the column without its old rows and without the new ones: a blank dock.
void showAddedRow(QWidget& widget);

// The key and look a widget was made for by keepRows; empty for other widgets.
QString keptRowKey(const QWidget& widget);

// Sets a property the theme's selectors read (selected, editing, ...) and, when it changed on a
// widget already polished, polishes that widget again so that its look follows. Rows take their
// looks from the theme this way, never from a style sheet of their own: a widget with its own sheet
// costs a style object and a parse of its own.
void setLookProperty(QWidget& widget, const char* name, bool value);
// The same for a property that names one of several states (state="ok", "error", ...).
void setLookProperty(QWidget& widget, const char* name, const QString& value);

} // namespace tsln
