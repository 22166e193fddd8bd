#pragma once

#include "commands/BakeCommand.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>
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
// command; the command goes onto the project's undo stack once nothing is left, or when the bake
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
    // Moves every finished entry into the command; pushes the command when nothing is pending any
    // more or `force` is set. Returns true when a step was pushed.
    bool finalize(Project* project, bool force);
    void discard();

    bool hasPending() const { return m_command != nullptr; }
    const std::map<std::pair<int, int>, BakeCommand::Entry>& pendingEntries() const { return m_pending; }
    const BakeCommand* pendingCommand() const { return m_command.get(); }

private:
    std::unique_ptr<BakeCommand> m_command;
    Project* m_project = nullptr;
    std::map<std::pair<int, int>, BakeCommand::Entry> m_pending;
    std::map<std::pair<int, int>, bool> m_completed;
};

} // namespace tsln
