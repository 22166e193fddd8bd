/*
 * Makes four settings of a texture set undoable: whether a baked map is linked, the AO bake mode,
 * the height depth and the ID source. The first redo that finds the set records the old value, and
 * undo does nothing until that has happened. Both directions go through the command's apply, which
 * finds the set again by index, writes the value and then informs the view. All but the height
 * depth also announce a changed bake state for the map concerned.
 */
#include "commands/MeshMapSettingCommands.h"

#include "commands/CommandFrame.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

namespace tsln {

namespace {

// The set's settings feed every composite, but no layer or texture changed.
void markComposites(CommandViewport* viewport)
{
    if (viewport)
        viewport->mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
}

void announceBakeState(Project* project, int setIndex, BakedMap map)
{
    if (DocumentNotifier* notifier = readyNotifier(project))
        emit notifier->bakeStateChanged(setIndex, static_cast<int>(map));
}

// Reduces a value to 0 or 1, with only an exact 1 counting as on: 1 gives 1, while 0, 2 and -1
// give 0.
int normalisedSwitch(int value)
{
    return value == 1 ? 1 : 0;
}

// Keeps an enum value at or past the map count from indexing the linked array.
bool validMap(BakedMap map)
{
    return static_cast<int>(map) < kBakedMapCount;
}

// The first redo's capture: true when the set exists, after copying its value once.
template <typename T>
bool captureOnce(Project* project, int setIndex, T TextureSet::*field, bool& captured, T& old)
{
    TextureSet* set = findTextureSet(project, setIndex);
    if (!set)
        return false;
    // Later redos must not copy again, or the recorded value would depend on when they run. With a
    // depth of 0.5 changed to 2, old stays 0.5 through every undo and redo. If the set is missing,
    // captured stays false and the next redo tries again.
    if (!captured) {
        old = set->*field;
        captured = true;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------

SetBakedMapLinkedCommand::SetBakedMapLinkedCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                   BakedMap map, bool linked)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_map(map), m_newLinked(linked)
{
}

void SetBakedMapLinkedCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || !validMap(m_map))
        return;
    // Captured by hand because the value is one element of an array, which a pointer to member as
    // used by captureOnce cannot name. The map is checked above since this reads the array before
    // apply does its own check.
    if (!m_captured) {
        m_oldLinked = set->linked[static_cast<size_t>(m_map)];
        m_captured = true;
    }
    apply(m_newLinked);
}

void SetBakedMapLinkedCommand::undo()
{
    // Without a capture m_oldLinked was never read from the set, so applying it would write a
    // value the document did not have.
    if (m_captured)
        apply(m_oldLinked);
}

void SetBakedMapLinkedCommand::apply(bool linked)
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || !validMap(m_map))
        return;
    set->linked[static_cast<size_t>(m_map)] = linked;
    markComposites(m_viewport);
    announceBakeState(m_project, m_setIndex, m_map);
}

// ---------------------------------------------------------------------------------------------

SetAoBakeModeCommand::SetAoBakeModeCommand(Project* project, CommandViewport* viewport, int setIndex, int mode)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_newMode(mode)
{
}

void SetAoBakeModeCommand::redo()
{
    if (captureOnce(m_project, m_setIndex, &TextureSet::aoBakeMode, m_captured, m_oldMode))
        apply(m_newMode);
}

void SetAoBakeModeCommand::undo()
{
    if (m_captured)
        apply(m_oldMode);
}

void SetAoBakeModeCommand::apply(int mode)
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    // Redo and undo both pass through this line, so the mode stored is 0 or 1 whatever the caller
    // gave.
    set->aoBakeMode = normalisedSwitch(mode);
    markComposites(m_viewport);
    announceBakeState(m_project, m_setIndex, BakedMap::AO);
}

// ---------------------------------------------------------------------------------------------

SetHeightDepthCommand::SetHeightDepthCommand(Project* project, CommandViewport* viewport, int setIndex, float depth)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_newDepth(depth)
{
}

void SetHeightDepthCommand::redo()
{
    if (captureOnce(m_project, m_setIndex, &TextureSet::heightDepth, m_captured, m_oldDepth))
        apply(m_newDepth);
}

void SetHeightDepthCommand::undo()
{
    if (m_captured)
        apply(m_oldDepth);
}

void SetHeightDepthCommand::apply(float depth)
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    // Stored exactly as given, without the reduction to 0 or 1 that the mode and source settings
    // go through.
    set->heightDepth = depth;
    markComposites(m_viewport);
}

// ---------------------------------------------------------------------------------------------

SetIdSourceCommand::SetIdSourceCommand(Project* project, CommandViewport* viewport, int setIndex, int source)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_newSource(source)
{
}

void SetIdSourceCommand::redo()
{
    if (captureOnce(m_project, m_setIndex, &TextureSet::idSource, m_captured, m_oldSource))
        apply(m_newSource);
}

void SetIdSourceCommand::undo()
{
    if (m_captured)
        apply(m_oldSource);
}

void SetIdSourceCommand::apply(int source)
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    set->idSource = normalisedSwitch(source);
    // The view is told that the project changed, in place of the composite marks the other three
    // settings raise.
    if (m_viewport)
        m_viewport->notifyProjectMutated();
    announceBakeState(m_project, m_setIndex, BakedMap::MaterialID);
}

} // namespace tsln
