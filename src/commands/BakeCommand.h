#pragma once

#include "commands/CommandViewport.h"

#include "model/UndoStack.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <vector>

namespace tsln {

class Project;

// One bake, image assignment to a mesh-map slot or cleared slot: for every (set, map) it touched,
// the map's settings and pixels before and after. The view makes the change live, fills the command
// and pushes it; the first redo only marks it applied, later redos and undos write one side back.
//
// Mesh maps are stored at 16 bits (AO, curvature, thickness) or as half floats (normal, world normal,
// position); each side carries those texels exactly as read (`raw`), so undo and redo give back the
// same values. The 8-bit image is what the material-ID map, which has no raw form, is restored from;
// for the other maps it is only the fallback when the raw texels are refused.
class BakeCommand : public Command
{
public:
    struct MapState
    {
        std::uint8_t status = 0; // 1 Baked
        std::uint8_t linked = 0;
        std::uint8_t source = 0; // 1 an assigned image file
        std::uint32_t imageId = 0;
        std::uint8_t flip = 0;

        bool operator==(const MapState&) const = default;
    };

    struct Side
    {
        MapState state;
        QImage image;       // null: nothing to upload for this side
        QByteArray raw;     // empty for the material-ID map or when nothing is to be uploaded
        int bakeResolution = 0;
    };

    struct Entry
    {
        int setIndex = 0;
        int map = 0; // a BakedMap value
        Side before;
        Side after;
    };

    BakeCommand() = default;

    // The view sets its coordinates, then appends entries; each entry's pixels count towards
    // approxBytes as it is added.
    void setTarget(CommandViewport* viewport, Project* project);
    void addEntry(Entry entry);
    const std::vector<Entry>& entries() const { return m_entries; }
    // The entry of (set, map), for the view to fill in its after side; null when there is none.
    Entry* findEntry(int setIndex, int map);
    // Call after changing an entry's pixels through findEntry, so the count follows.
    void recountBytes();

    void redo() override;
    void undo() override;
    const char* name() const override { return "Bake Mesh Maps"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

    // Writes one side of every entry into its set and queues its pixels; entries whose set or map is
    // out of range are skipped. Then tells the view which maps changed.
    void applyState(bool after);

private:
    static std::uint64_t entryBytes(const Entry& entry);

    CommandViewport* m_viewport = nullptr;
    Project* m_project = nullptr;
    std::vector<Entry> m_entries;
    std::uint64_t m_bytes = 0;
    bool m_applied = false;
};

} // namespace tsln
