#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QWidget;

namespace tsln {

class SelectableTile;
class ShelfPanel;

// The Fill Layers tab: prebuilt fill-layer templates dragged onto the layers panel. Nothing of it
// follows the project.
class ShelfFillLayersTab
{
public:
    explicit ShelfFillLayersTab(ShelfPanel& shelf);

    const QString& selectedFillLayerKey() const { return m_selectedFillLayerKey; }

    // For the frame: builds the page once.
    QWidget* buildFillLayersTab();

private:
    void selectFillLayerTile(const QString& key);

    ShelfPanel& m_shelf;
    QList<QPointer<SelectableTile>> m_fillLayerTiles;
    QString m_selectedFillLayerKey;
};

} // namespace tsln
