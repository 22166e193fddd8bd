#pragma once

#include <QPoint>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace tsln {

// Where the layers panel's menus and the dialogs behind them meet the user, each a function object
// that defaults to the Qt call, so that a test answers them without a nested event loop; and the
// asset library's root, which the window provides (the library lives above the panels).
struct LayerMenuSeams
{
    // Shows the menu at a global position and returns the chosen action (null: none).
    std::function<QAction*(QMenu& menu, QPoint globalPos)> execMenu;
    // A line of text; false when cancelled.
    std::function<bool(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                       QString& answer)>
        askText;
    // A file to open; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        openFile;
    // A question answered Yes (true) or No, No the default.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // The library's primary root folder; empty (or unset) when there is none.
    std::function<QString()> libraryRoot;

    // Every seam set to its Qt call; no library root.
    static LayerMenuSeams qtDefaults();
};

// The smart-material flows of the layer menu, kept apart from the panel so that they are tested
// without a viewport behind them.
namespace SmartMaterialFlow {

// The file name a material name is saved under: ASCII letters and digits, spaces, "-", "_" and any
// other letter or number beyond ASCII (by UTF-16 code unit) stay; every other code unit becomes "_";
// ".tsmat" is appended.
QString fileNameFor(const QString& materialName);

// Saves a material made of a folder: asks for the name (starting from `initialName`), makes the
// library's "Smart Materials" folder, asks before an existing file of that name is replaced, then
// calls `save(path, trimmed name, error)` and reports the outcome. A blank name or a cancel does
// nothing; a folder that cannot be made is reported and nothing is written.
void save(QWidget* parent, const LayerMenuSeams& seams, const QString& initialName,
          const std::function<bool(const QString& path, const QString& name, QString& error)>& save);

// Asks for a material file to apply, starting in the library's "Smart Materials" folder (made when
// missing; the dialog's own start folder when that fails). Empty when cancelled.
QString pickFile(QWidget* parent, const LayerMenuSeams& seams);

} // namespace SmartMaterialFlow

} // namespace tsln
