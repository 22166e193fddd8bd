#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

namespace tsln {

// A swatch of a colour the user picked, painted by the swatch itself inside the theme's border (a
// colour of the document is no look of the theme, and a style sheet of its own per swatch would cost
// a parse and a style object each). Without a callback it only shows the colour.
//
// With a callback it runs it on a left press. The callback opens a modal dialog, in whose event loop
// the editor can be rebuilt and this swatch deleted, so the press is finished first and the
// callback runs afterwards, from the event loop, and only while the swatch exists.
class ClickableSwatch : public QFrame
{
public:
    explicit ClickableSwatch(QWidget* parent = nullptr);

    void setColor(const QColor& colour);
    QColor color() const { return shown; }

    std::function<void()> onClicked;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor shown;
};

// A swatch of a colour the user picks on a page: a pointing hand, 20 pixels high, at least
// `minimumWidth` wide, showing `colour` (an invalid colour: none yet) and running `onClicked` on a
// press.
ClickableSwatch* makePickSwatch(const QColor& colour, std::function<void()> onClicked, int minimumWidth = 60,
                                QWidget* parent = nullptr);

// "#rrggbb" of three colour components in 0..1 as a swatch shows them: each c × 255 + 0.5
// truncated and clamped to 0..255 as a float first, so values read from files that are out of
// range, huge or not a number give a valid digit pair (a NaN gives 00).
QString swatchHex(float red, float green, float blue);

// The opaque colour a colour dialog opens with for three stored components: each clamped into
// 0..1, a NaN as 0, so values read from files give a valid colour.
QColor swatchColor(float red, float green, float blue);

// The colour dialog a panel opens from a swatch; a member of this type lets tests answer it
// without a modal loop. An invalid colour means the user cancelled.
using ColorPicker = std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)>;
// The panels' default picker: the non-native Qt colour dialog.
QColor pickColorWithDialog(const QColor& initial, QWidget* parent, const QString& title);

} // namespace tsln
