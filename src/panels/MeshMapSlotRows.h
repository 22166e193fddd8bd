#pragma once

#include "model/BakedMap.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QMimeData;

namespace tsln {

class TextureSetSettingsPanel;
struct TextureSet;

// How many sources of the set read the map: every fill-layer channel state sampling it as a mesh
// map (enabled or not), and every generator entry of a mask that reads it, at any depth. Effect
// stacks do not count; Normal and the ID map count only through texture references.
int countMapReferences(const TextureSet& set, BakedMap map);

// The slot rows in the order shown, with their titles (untranslated).
struct MeshMapSlotTitle
{
    BakedMap map;
    const char* title;
};
extern const std::array<MeshMapSlotTitle, kBakedMapCount> kMeshMapSlots;

// What a drag over a slot row of `map` offers: an imported image (by a valid id) to assign, the
// same map's baked reference to link again, or nothing the row takes.
struct SlotDrop
{
    enum Kind { None, Image, Relink } kind = None;
    std::uint32_t imageId = 0;
};
SlotDrop slotDropFor(const QMimeData& data, BakedMap map);

// What one slot row shows and whom it asks; copied at every rebuild.
struct BakeSlotDeps
{
    QPointer<TextureSetSettingsPanel> panel;
    int setIndex = -1;
    BakedMap map = BakedMap::Normal;
    bool baked = false;
    bool linked = true;
    QString title;
    QPixmap thumbnail;
};

// One mesh-map slot: preview, title, state, the link button, the context menu and the two drops.
// Every action goes to the panel by set index and map, so the row may go while a question is open.
class BakeSlotRow : public QWidget
{
public:
    explicit BakeSlotRow(const BakeSlotDeps& deps);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    BakeSlotDeps deps;
};

} // namespace tsln
