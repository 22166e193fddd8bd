#pragma once

#include <QFrame>
#include <QString>

#include <functional>

namespace tsln {

// A colour swatch that runs its callback on a left press. The callback opens a modal dialog, in
// whose event loop the editor can be rebuilt and this swatch deleted, so the press is finished
// first and the callback runs afterwards, from the event loop, and only while the swatch exists.
class ClickableSwatch : public QFrame
{
public:
    using QFrame::QFrame;

    std::function<void()> onClicked;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// "#rrggbb" of three colour components in 0..1 as a swatch shows them: each c × 255 + 0.5
// truncated and clamped to 0..255 as a float first, so values read from files that are out of
// range, huge or not a number give a valid digit pair (a NaN gives 00).
QString swatchHex(float red, float green, float blue);

// The style sheet of a swatch filled with `colour` (a name such as "#rrggbb").
QString swatchStyle(const QString& colour);

} // namespace tsln
