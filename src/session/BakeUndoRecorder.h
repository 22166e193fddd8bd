#pragma once

#include "commands/BakeCommand.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace tsln {

class CommandViewport;
class Project;
struct TextureSet;

// Builds the "Bake Mesh Maps" undo step of the bakes in flight. A request captures the before side
// of each (set, map) it names, once: the oldest before side wins. An entry is finished only when
// the renderer has reported its map completed, so a map that was already baked before a rebake is
// not taken over with its old pixels. Finishing reads the after side and moves the entry into the
// command, a few entries a call when the reads are long; the command goes onto the project's undo
// stack once nothing is left to finish or read, or, with nothing left to read, when the bake
// run is over (a cancel, an abort, an empty queue). Then finished entries are kept and the
// unfinished ones dropped, except slots a resolution change already reset: their reset is part of
// the step, so undo gives the maps and the old resolution back.
class BakeUndoRecorder
{
public:
    // Pixel reads of a mesh map; either may be empty (then the side has no pixels).
    std::function<QImage(int set, int map)> readImage;
    std::function<QByteArray(int set, int map)> readRaw;

    static BakeCommand::MapState slotState(const TextureSet& set, int map);
    // The current state, resolution and pixels of a slot (pixels only when it is Baked; raw texels
    // only for the maps stored above 8 bits).
    BakeCommand::Side captureSide(const TextureSet& set, int setIndex, int map) const;

    // Captures the before side of every map of `mapMask` not yet pending. Nothing without a
    // project or for a set it does not have.
    void captureBefore(CommandViewport* viewport, Project* project, int set, std::uint32_t mapMask);
    // The renderer reported these maps of `set` baked.
    void noteCompleted(int set, std::uint32_t mapMask);
    // Moves finished entries into the command, reading the after side of each, until `budgetNs` of
    // reading is spent (one entry at least: a map at 4096 reads hundreds of megabytes); pushes the
    // command when nothing is pending any more or `force` is set, once no finished entry is left
    // to read. Returns true when a step was pushed.
    bool finalize(Project* project, bool force, int64_t budgetNs = std::numeric_limits<int64_t>::max());
    // Finished entries whose after side a finalize out of budget left to read.
    bool capturesLeft(const Project* project) const;
    void discard();

    bool hasPending() const { return m_command != nullptr; }
    const std::map<std::pair<int, int>, BakeCommand::Entry>& pendingEntries() const { return m_pending; }
    const BakeCommand* pendingCommand() const { return m_command.get(); }

private:
    bool finished(const Project* project, const std::pair<int, int>& key) const;

    std::unique_ptr<BakeCommand> m_command;
    Project* m_project = nullptr;
    std::map<std::pair<int, int>, BakeCommand::Entry> m_pending;
    std::map<std::pair<int, int>, bool> m_completed;
};

} // namespace tsln
