#pragma once

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tsln::test {

// A left click at a point of `w` given in fractions of a pixel (a slider's exact end, a dial's exact
// edge), sent straight to the widget.
inline void clickAt(QWidget* w, QPointF at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Rows of editors built as a label in column 0 and the control in column 1 of a row's grid.

// The control of the row labelled `text` under `root`; null when there is none (or it is no W).
template <typename W>
W* labelledControl(const QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() != text || !label->parentWidget())
            continue;
        auto* grid = qobject_cast<QGridLayout*>(label->parentWidget()->layout());
        if (grid && grid->itemAtPosition(0, 0) && grid->itemAtPosition(0, 0)->widget() == label &&
            grid->itemAtPosition(0, 1))
            return qobject_cast<W*>(grid->itemAtPosition(0, 1)->widget());
    }
    return nullptr;
}

// The labels of the rows under `root`, in creation order.
inline QStringList rowLabels(const QWidget* root)
{
    QStringList labels;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        auto* grid = label->parentWidget() ? qobject_cast<QGridLayout*>(label->parentWidget()->layout()) : nullptr;
        if (grid && grid->itemAtPosition(0, 0) && grid->itemAtPosition(0, 0)->widget() == label)
            labels.append(label->text());
    }
    return labels;
}

} // namespace tsln::test
