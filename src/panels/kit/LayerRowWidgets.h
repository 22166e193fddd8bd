#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

class QTimer;

namespace tsln {

// The widgets the layers panel builds its rows from. None of them has signals: every reaction is a
// callable member, given to the constructor or assigned right after it by the row builder, and an
// empty one switches its reaction off. A widget always calls a copy of the callable, because a
// callback may rebuild the rows (the old rows are deleted later, from the event loop).

// The row frame: a left click, a right press (global position), a drag of the row's layer started
// by a press and a move anywhere on the row, and for layer drags over it the drop zone, the drop and,
// where set, a hover expansion after 600 ms. A row with layer id 0 neither drags nor takes drops.
class ClickableRow : public QFrame
{
public:
    // Above and Below as the rows are shown on screen; Into only for rows that accept children.
    enum class DropZone { Above = 0, Into = 1, Below = 2 };

    ClickableRow(std::function<void(QMouseEvent*)> onClicked,
                 std::function<void(QPoint)> onContextMenuRequested, std::uint32_t layerId);

    std::function<void(QMouseEvent*)> onClicked; // always called with a null event
    std::function<void(QPoint)> onContextMenuRequested;
    std::function<void(std::uint32_t draggedId, std::uint32_t targetId, DropZone)> onLayerDropped;
    std::function<void(QFrame* row, DropZone)> onDragHover; // every move of a layer drag over the row
    std::function<void()> onDragLeft;                       // a layer drag left the row or was dropped on it
    std::function<void()> onHoverExpand;                    // a layer drag stayed 600 ms over the row
    QTimer* hoverTimer = nullptr;                           // made on first need
    std::uint32_t layerId = 0;
    bool pressed = false;
    bool acceptsChildren = false; // a folder row, which offers Into
    QPoint pressPos;
    // A colour tag's stripe, painted over the left border the theme leaves for it on rows with the
    // property tagged=true; invalid for none. The colour is the user's, so no style rule holds it.
    QColor stripe;

    // The zone of a drop at height y in the row (integer divisions of the row's height).
    DropZone dropZoneAt(int y) const;
    // While the row's own drag runs, a deferred deletion of the row waits until the drag has ended.
    bool dragRunning() const { return dragInProgress; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watchDescendants(QObject* root);
    bool reachedDragDistance(const QPoint& pos) const;
    void runLayerDrag();

    bool dragInProgress = false;
    bool deleteWhenDragEnds = false;
};

// A widget that turns a left click and a right press into callbacks; anything else goes to Base.
template <typename Base> class Clickable : public Base
{
public:
    using Base::Base;

    std::function<void()> onClicked;
    std::function<void(QPoint)> onContextMenuRequested; // the global position of the press
    bool pressed = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

extern template class Clickable<QFrame>;
extern template class Clickable<QLabel>;
extern template class Clickable<QLineEdit>;

// A small clickable frame: the content and mask thumbnails. Its border comes from the theme; a fill
// layer's swatch colour, which the user picks, is painted under it (invalid: the theme's background).
class ClickableThumb : public Clickable<QFrame>
{
public:
    explicit ClickableThumb(std::function<void()> onClicked);

    void setSwatch(const QColor& colour);
    QColor swatch() const { return swatchColour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor swatchColour;
};

// A one-line plain-text label drawn in a colour of its own, its font and the rest of its look from
// the theme: the glyphs of mask entries, one colour per entry kind, which a table in code holds.
class TintedLabel : public QLabel
{
public:
    TintedLabel(const QString& text, const QColor& tint);

    QColor tint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A clickable label: the visibility eye, the folder arrow, the kind caption.
class ClickableLabel : public Clickable<QLabel>
{
public:
    ClickableLabel(const QString& text, std::function<void()> onClicked);
};

// A name that looks like a label until it is edited; the theme styles both states by the property
// editing. While read-only it clicks like ClickableLabel
// and takes no keyboard focus (a focused line edit would keep tool keys from the viewport). Editing
// focuses it with all text selected; Enter keeps the text, Escape brings the old one back, and
// leaving the field ends the edit, keeping a changed text.
class EditableLabel : public Clickable<QLineEdit>
{
    // A meta-object of its own, so that findChildren<EditableLabel*> finds the name fields alone
    // and not every line edit (those of the spin boxes).
    Q_OBJECT

public:
    explicit EditableLabel(const QString& text);

    QString savedText; // the text before the edit
    std::function<void(const QString& newText, const QString& previousText)> onRenamed; // changed text only

    // Starts an edit: the double-click and the layer menu's Rename both come here.
    void beginEditing();
    bool isEditing() const { return !isReadOnly(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void commit();
    void endEditing();
};

} // namespace tsln
