#pragma once

#include <QScrollArea>

namespace tsln {

// A frameless scroll area over a resizable page that scrolls up and down only and is never narrower
// than the page's minimum width (with room for its scroll bar): a page taller than its dock
// scrolls, and a page wider than its dock widens the dock instead of being cut at its edge.
class ColumnScrollArea : public QScrollArea
{
public:
    explicit ColumnScrollArea(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int pageMinimumWidth() const;
};

} // namespace tsln
