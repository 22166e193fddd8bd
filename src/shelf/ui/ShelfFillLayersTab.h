#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tsln {

class SelectableTile;
class ShelfPanel;

// The Fill Layers tab: prebuilt fill-layer templates dragged onto the layers panel. Nothing of it
// follows the project.
class ShelfFillLayersTab : public QObject, public ProjectObserver
{
public:
    explicit ShelfFillLayersTab(ShelfPanel& shelf);

    void setProject(Project*) override {}

    QWidget* page() const { return m_page; }
    const QString& selectedFillLayerKey() const { return m_selectedFillLayerKey; }

    // For the frame: builds the page once.
    QWidget* buildFillLayersTab();

private:
    void selectFillLayerTile(const QString& key);

    ShelfPanel& m_shelf;
    QWidget* m_page = nullptr;
    QList<QPointer<SelectableTile>> m_fillLayerTiles;
    QString m_selectedFillLayerKey;
};

} // namespace tsln
