/*
 * Puts the mesh-map slots touched by a bake back to one of their two recorded sides. Settings are
 * written straight into the texture set, while pixels go through the viewport's deferred upload
 * queue. A running byte total follows the entries as they are added, so approxBytes needs no walk
 * over the images.
 */
#include "commands/BakeCommand.h"

#include "commands/CommandFrame.h"
#include "commands/CommandMemory.h"

#include "model/BakedMap.h"
#include "model/Project.h"

namespace tsln {

void BakeCommand::setTarget(CommandViewport* viewport, Project* project)
{
    m_viewport = viewport;
    m_project = project;
}

void BakeCommand::addEntry(Entry entry)
{
    m_bytes += entryBytes(entry);
    m_entries.push_back(std::move(entry));
}

// The result points into m_entries, so it must not be kept across a later addEntry, which may move
// the entries.
BakeCommand::Entry* BakeCommand::findEntry(int setIndex, int map)
{
    for (Entry& entry : m_entries) {
        if (entry.setIndex == setIndex && entry.map == map)
            return &entry;
    }
    return nullptr;
}

void BakeCommand::recountBytes()
{
    m_bytes = 0;
    for (const Entry& entry : m_entries)
        m_bytes += entryBytes(entry);
}

std::uint64_t BakeCommand::entryBytes(const Entry& entry)
{
    return imageBytes(entry.before.image) + imageBytes(entry.after.image) + byteArrayBytes(entry.before.raw) +
           byteArrayBytes(entry.after.raw);
}

void BakeCommand::redo()
{
    if (!m_applied) {
        m_applied = true;
        return;
    }
    applyState(true);
}

void BakeCommand::undo()
{
    applyState(false);
}

void BakeCommand::applyState(bool after)
{
    std::uint32_t mask = 0;
    for (const Entry& entry : m_entries) {
        TextureSet* set = findTextureSet(m_project, entry.setIndex);
        if (!set || entry.map < 0 || entry.map >= kBakedMapCount)
            continue;
        const Side& side = after ? entry.after : entry.before;
        const auto m = static_cast<size_t>(entry.map);
        // Any recorded status other than 1 comes back as NotBaked.
        set->status[m] = side.state.status == 1 ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
        // Written back as recorded: an unbaked map is never used, whatever its flag says.
        set->linked[m] = side.state.linked != 0;
        set->meshMapSource[m] = side.state.source;
        set->meshMapImageId[m] = side.state.imageId;
        set->meshMapFlipY[m] = side.state.flip != 0;
        // The resolution belongs to the set, not the map, so with several entries for one set the
        // last one written stands.
        set->bakeResolution = side.bakeResolution;
        if (!side.image.isNull() || !side.raw.isEmpty())
            queueDeferredTextureRestore(
                m_viewport, PendingTextureUpload(DocTextureKey::meshMap(entry.setIndex, entry.map),
                                                 side.image, side.raw));
        else if (side.state.status != 1 && m_viewport)
            // A map that was not baked had no texture: the one the bake made must not stay in use.
            m_viewport->dropTexture(DocTextureKey::meshMap(entry.setIndex, entry.map));
        // One bit per map: maps 0 and 2 give 1 + 4 = 5. Entries of different sets share the bits,
        // so the mask does not tell which set changed.
        mask |= 1u << entry.map;
    }
    if (m_viewport)
        m_viewport->emitBakeUndoFinished(mask);
}

} // namespace tsln
