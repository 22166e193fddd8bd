#pragma once

#include "model/DragPayloads.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tsln::test {

inline QString atText(QPoint p)
{
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

// One layer row as the layers panel builds it: thumbnail, name and kind caption in a 38-pixel frame,
// in a shown and active window beside a second text field. Every reaction is written into `calls`.
struct LayerRowFixture
{
    enum class Part { Frame, Thumb, Name, Caption };

    // Declared before the window: a name still being edited commits when the window closes, and
    // its reaction is written into `calls`.
    QStringList calls;
    QMimeData mime; // of the synthetic drag events
    bool dragging = false; // an accepted enter not yet ended by a drop or a leave
    QWidget window;
    QLineEdit* elsewhere = new QLineEdit; // somewhere else for the focus to go
    ClickableRow* row;
    ClickableThumb* thumb;
    EditableLabel* name;
    ClickableLabel* caption;

    explicit LayerRowFixture(std::uint32_t layerId, bool folder = false)
    {
        row = new ClickableRow(
            [this](QMouseEvent* e) { calls << (e ? "row click with an event" : "row click"); },
            [this](QPoint p) { calls << "row menu " + atText(p); }, layerId);
        row->acceptsChildren = folder;
        row->setFixedHeight(38);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(40, 5, 40, 5);
        thumb = new ClickableThumb([this] { calls << "thumb click"; });
        thumb->setFixedSize(28, 28);
        name = new EditableLabel("Layer 1");
        name->onClicked = [this] { calls << "name click"; };
        name->onContextMenuRequested = [this](QPoint p) { calls << "name menu " + atText(p); };
        name->onRenamed = [this](const QString& now, const QString& before) {
            calls << QStringLiteral("rename '%1' from '%2'").arg(now, before);
        };
        caption = new ClickableLabel("Paint", [this] { calls << "caption click"; });
        layout->addWidget(thumb);
        layout->addWidget(name, 1);
        layout->addWidget(caption);

        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(row);
        column->addWidget(elsewhere);
        column->addStretch();
        window.resize(320, 120);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Qt keeps the widget that accepted a drag's enter as the target of the drag's later events,
    // without noticing its destruction: a drag the test left open is ended while the row lives.
    ~LayerRowFixture()
    {
        if (dragging)
            leave();
    }
    LayerRowFixture(const LayerRowFixture&) = delete;
    LayerRowFixture& operator=(const LayerRowFixture&) = delete;

    QWidget* part(Part p) const
    {
        switch (p) {
        case Part::Thumb:
            return thumb;
        case Part::Name:
            return name;
        case Part::Caption:
            return caption;
        case Part::Frame:
            break;
        }
        return row;
    }

    // Where a press on the part lands: on the row's own margin for the frame.
    static QPoint pressPoint(Part p) { return p == Part::Frame ? QPoint(20, 30) : QPoint(3, 5); }

    // Synthetic drag events of a layer-id payload at height y of the row; true when accepted.
    bool enter(const QByteArray& payload, int y = 5)
    {
        mime.setData(kLayerIdMime, payload);
        QDragEnterEvent e(QPoint(100, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        e.ignore();
        QApplication::sendEvent(row, &e);
        dragging = dragging || e.isAccepted();
        return e.isAccepted();
    }
    bool move(int y)
    {
        QDragMoveEvent e(QPoint(100, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        e.ignore();
        QApplication::sendEvent(row, &e);
        return e.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent e;
        QApplication::sendEvent(row, &e);
        dragging = false;
    }
    bool drop(int y)
    {
        QDropEvent e(QPointF(100, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        e.ignore();
        QApplication::sendEvent(row, &e);
        dragging = false;
        return e.isAccepted();
    }
};

} // namespace tsln::test
