#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace tsln {

class SelectableTile;
class ShelfPanel;

// The Smart Materials tab: the ".tsmat" files of every library root, dragged onto the 3D view to
// apply them; renamed and deleted only in the primary root. It follows the library, not the project.
class ShelfSmartMaterialsTab
{
public:
    explicit ShelfSmartMaterialsTab(ShelfPanel& shelf);

    QWidget* smartMaterialsPage() const { return m_smartMaterialsPage; }
    void refreshSmartMaterialsTab();
    void renameSmartMaterial(const QString& path);
    void deleteSmartMaterial(const QString& path);
    void revealSmartMaterial(const QString& path);
    void selectSmartMaterial(const QString& path);
    const QString& selectedSmartMaterialKey() const { return m_selectedSmartMaterialKey; }
    // The context menu's entries for a file: Rename and Delete only in the primary library root,
    // whose folders are the only ones written; the additional roots are read-only.
    QStringList smartMaterialMenuEntries(const QString& path) const;
    int smartMaterialThumbnailsPending() const;

    // For the frame: builds the page once, and rebuilds it.
    QWidget* buildSmartMaterialsTab();
    void rebuildSmartMaterialsTab();

private:
    ShelfPanel& m_shelf;
    QWidget* m_smartMaterialsPage = nullptr;
    QList<QPointer<SelectableTile>> m_smartMaterialTiles;
    QString m_selectedSmartMaterialKey;
};

} // namespace tsln
