#pragma once

#include "commands/CommandViewport.h"

#include "model/BakedMap.h"
#include "model/UndoStack.h"

namespace tsln {

class Project;

// Undo steps for the per-set settings that govern how baked mesh maps are used. Each captures the
// set's value at its first redo; redo writes the new value and undo the captured one, both
// normalised alike. An undo before the first redo does nothing.

// Whether one mesh map is used as a source by the set. A map outside the seven makes it a no-op.
class SetBakedMapLinkedCommand : public Command
{
public:
    SetBakedMapLinkedCommand(Project* project, CommandViewport* viewport, int setIndex, BakedMap map, bool linked);

    void redo() override;
    void undo() override;
    const char* name() const override { return m_newLinked ? "Link Mesh Map" : "Unlink Mesh Map"; }

private:
    void apply(bool linked);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    BakedMap m_map;
    bool m_newLinked;
    bool m_oldLinked = true;
    bool m_captured = false;
};

// How the baked AO map combines with the AO channel: 1 Replace, anything else Multiply (0).
class SetAoBakeModeCommand : public Command
{
public:
    SetAoBakeModeCommand(Project* project, CommandViewport* viewport, int setIndex, int mode);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Set AO Bake Mode"; }

private:
    void apply(int mode);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_newMode;
    int m_oldMode = 0;
    bool m_captured = false;
};

// The strength of the Height channel in the final normal; announced through the view only.
class SetHeightDepthCommand : public Command
{
public:
    SetHeightDepthCommand(Project* project, CommandViewport* viewport, int setIndex, float depth);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Set Height Depth"; }

private:
    void apply(float depth);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    float m_newDepth;
    float m_oldDepth = 1.0f;
    bool m_captured = false;
};

// The source of the material-ID bake: 1 high-poly materials, anything else vertex colours (0). Only
// the next bake reads it, so nothing is repainted; the view is told the document changed, since the
// value is saved with the project.
class SetIdSourceCommand : public Command
{
public:
    SetIdSourceCommand(Project* project, CommandViewport* viewport, int setIndex, int source);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Set ID Map Source"; }

private:
    void apply(int source);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_newSource;
    int m_oldSource = 0;
    bool m_captured = false;
};

} // namespace tsln
