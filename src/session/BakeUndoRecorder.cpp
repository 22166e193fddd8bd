/*
 * Gathers the before and after sides of mesh map slots into one BakeCommand and hands it to the
 * project's undo stack. captureBefore opens the command and fills m_pending, noteCompleted sets
 * marks in m_completed, and finalize moves an entry into the command once its mark and the
 * project's Baked status agree. The command, the project pointer and both maps describe one run,
 * so discard clears them together.
 */
#include "session/BakeUndoRecorder.h"

#include "model/BakedMap.h"
#include "model/Project.h"

#include <QElapsedTimer>

namespace tsln {

namespace {

// Maps whose textures hold more than 8 bits (normals and position as half floats, AO, curvature and
// thickness at 16 bits); the material-ID map is plain 8-bit.
constexpr int kFirstEightBitMap = int(BakedMap::MaterialID);

const TextureSet* setAt(const Project* project, int set)
{
    if (!project || set < 0 || set >= int(project->textureSets.size()))
        return nullptr;
    return &project->textureSets[size_t(set)];
}

} // namespace

BakeCommand::MapState BakeUndoRecorder::slotState(const TextureSet& set, int map)
{
    const auto m = size_t(map);
    BakeCommand::MapState s;
    s.status = set.status[m] == BakedMapStatus::Baked ? 1 : 0;
    s.linked = set.linked[m] ? 1 : 0;
    s.source = set.meshMapSource[m];
    s.imageId = set.meshMapImageId[m];
    s.flip = set.meshMapFlipY[m] ? 1 : 0;
    return s;
}

BakeCommand::Side BakeUndoRecorder::captureSide(const TextureSet& set, int setIndex, int map) const
{
    BakeCommand::Side side;
    side.state = slotState(set, map);
    side.bakeResolution = set.bakeResolution;
    if (side.state.status == 1) {
        if (readImage)
            side.image = readImage(setIndex, map);
        // Relies on the enum order: a map numbered after MaterialID would be captured without raw
        // texels.
        if (readRaw && map < kFirstEightBitMap)
            side.raw = readRaw(setIndex, map);
    }
    return side;
}

void BakeUndoRecorder::captureBefore(CommandViewport* viewport, Project* project, int set, std::uint32_t mapMask)
{
    const TextureSet* ts = setAt(project, set);
    if (!ts)
        return;
    // A command has one target project, so a request for another project drops what was captured
    // for the previous one.
    if (!m_command || m_project != project) {
        discard();
        m_command = std::make_unique<BakeCommand>();
        m_command->setTarget(viewport, project);
        m_project = project;
    }
    for (int map = 0; map < kBakedMapCount; ++map) {
        if (!(mapMask & (1u << map)))
            continue;
        const auto key = std::make_pair(set, map);
        // Once finalize has moved a slot's entry out, a new request captures that slot again, with
        // its state at that time as the before side.
        if (m_pending.count(key) != 0)
            continue;
        BakeCommand::Entry entry;
        entry.setIndex = set;
        entry.map = map;
        entry.before = captureSide(*ts, set, map);
        m_pending.emplace(key, std::move(entry));
    }
}

void BakeUndoRecorder::noteCompleted(int set, std::uint32_t mapMask)
{
    if (!m_command)
        return;
    for (int map = 0; map < kBakedMapCount; ++map) {
        if (mapMask & (1u << map))
            m_completed[{set, map}] = true;
    }
}

bool BakeUndoRecorder::finished(const Project* project, const std::pair<int, int>& key) const
{
    const TextureSet* ts = setAt(project, key.first);
    // The mark alone is not enough: a slot reset after its report is no longer Baked and is left
    // to the last pass of finalize.
    return ts && m_completed.count(key) != 0 && ts->status[size_t(key.second)] == BakedMapStatus::Baked;
}

bool BakeUndoRecorder::capturesLeft(const Project* project) const
{
    if (!m_command || !project || project != m_project)
        return false;
    for (const auto& [key, entry] : m_pending) {
        if (finished(project, key))
            return true;
    }
    return false;
}

bool BakeUndoRecorder::finalize(Project* project, bool force, int64_t budgetNs)
{
    if (!m_command || !project || project != m_project) {
        // A null project also differs from m_project, so it drops an open command even without
        // `force`.
        if (force || (m_command && project != m_project))
            discard();
        return false;
    }
    // The clock is checked between reads, never during one: with a budget of 5 ms and reads of 3
    // ms, a call takes two entries, ends near 6 ms and leaves the third.
    QElapsedTimer clock;
    clock.start();
    int read = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!finished(project, it->first)) {
            ++it;
            continue;
        }
        // The rest are read by a later call; the step waits for them whatever `force` says.
        if (read > 0 && clock.nsecsElapsed() >= budgetNs)
            return false;
        ++read;
        // Needs no null check, since finished() has already found this set.
        const TextureSet* ts = setAt(project, it->first.first);
        BakeCommand::Entry entry = std::move(it->second);
        entry.after = captureSide(*ts, entry.setIndex, entry.map);
        m_command->addEntry(std::move(entry));
        // The key lives in the m_pending node, so the mark must go before the entry is erased.
        m_completed.erase(it->first);
        it = m_pending.erase(it);
    }
    if (!m_pending.empty() && !force)
        return false;
    // The run is over. A slot that a resolution change reset no longer matches its before side:
    // that change belongs to the step.
    for (auto& [key, entry] : m_pending) {
        const TextureSet* ts = setAt(project, key.first);
        if (!ts)
            continue;
        BakeCommand::Side now = captureSide(*ts, key.first, key.second);
        // Only state and resolution are compared, not pixels: a slot still Baked at the same size
        // is left out, while one whose set went from 2048 to 4096 is kept.
        if (now.state == entry.before.state && now.bakeResolution == entry.before.bakeResolution)
            continue;
        entry.after = std::move(now);
        m_command->addEntry(std::move(entry));
    }
    bool pushed = false;
    if (!m_command->entries().empty()) {
        project->undoStack.push(std::move(m_command));
        pushed = true;
    }
    // After a push m_command is already empty; this clears the rest, and also drops a command that
    // gained no entries.
    discard();
    return pushed;
}

void BakeUndoRecorder::discard()
{
    m_command.reset();
    m_project = nullptr;
    m_pending.clear();
    m_completed.clear();
}

} // namespace tsln
