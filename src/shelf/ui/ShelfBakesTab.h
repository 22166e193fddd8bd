#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <cstdint>

class QPoint;
class QVBoxLayout;

namespace tsln {

class SelectableTile;
class ShelfPanel;

// The Bakes tab: the filled mesh-map slots of the project's texture sets, as tiles keyed
// set * 256 + map. A tile drags a reference to its map, takes a dropped project image, and assigns,
// flips, bakes again or clears its slot from its menu. Slot changes go through the 3D view, which
// records each as one undo step.
class ShelfBakesTab : public QObject, public ProjectObserver
{
public:
    explicit ShelfBakesTab(ShelfPanel& shelf);

    // ProjectObserver: a replaced project drops the thumbnails and follows the new notifier; a
    // refresh follows the active set and the number of sets.
    void setProject(Project* project) override;
    void refresh() override;
    // Once, when the shelf is made: the context's session's bake ends (and the undo and redo of
    // bake steps) drop thumbnails from then on.
    void followSession();

    QWidget* bakesPage() const { return m_bakesPage; }
    void refreshBakesTab();
    // The slot menu, modal at `globalPos`; its choice is applied by (set, map) once it has closed.
    void showBakeSlotMenu(int set, int map, const QPoint& globalPos);
    // `flip` -1 keeps the slot's flag, 0 or 1 sets it.
    void assignSlotImage(int set, int map, std::uint32_t imageId, int flip);
    void setSlotFlipY(int set, int map, bool flip);
    void clearSlot(int set, int map);
    void selectBakeTile(const QString& key);
    const QString& selectedBakeKey() const { return m_selectedBakeKey; }
    // The thumbnail kept for a slot; null when none was read since the last invalidation.
    QPixmap bakeThumbnail(int set, int map) const;
    // How many times the Bakes page was rebuilt (tests).
    int bakesRebuilds() const { return m_bakesRebuilds; }

    // For the frame: builds the page once, and rebuilds it.
    QWidget* buildBakesTab();
    void rebuildBakesTab();

private:
    void addBakeSetSection(QVBoxLayout* layout, int set, int& tiles);
    // Drops the thumbnails of the maps in `mask` in every set (0: every thumbnail).
    void dropBakeThumbnails(std::uint32_t mask);
    void onBakeStateChanged(int set, int map);
    void announceSlotChange(int set, int map);

    ShelfPanel& m_shelf;
    QWidget* m_bakesPage = nullptr;
    QList<QPointer<SelectableTile>> m_bakeTiles;
    QString m_selectedBakeKey;
    QHash<int, QPixmap> m_bakeThumbs; // read-back thumbnails, 64 x 64, by set * 256 + map
    bool m_showAllBakeSets = true;
    int m_lastActiveSet = -2; // differs from every real pair, so the first refresh rebuilds
    int m_lastSetCount = -1;
    int m_bakesRebuilds = 0;
    bool m_bakeStateRebuildQueued = false;
    bool m_announcingSlotChange = false;
    QMetaObject::Connection m_bakeStateConnection;
};

} // namespace tsln
