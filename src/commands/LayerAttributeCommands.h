#pragma once

#include "commands/CommandFrame.h"
#include "model/BlendMode.h"
#include "model/UndoStack.h"

#include <cstdint>
#include <string>

namespace tsln {

class Project;

// Moves a layer among its siblings by `delta` (positive is up, towards the top of the stack). Undo
// moves it back by the distance the latest redo really moved it, so a clamped move undoes exactly.
class ReorderLayerCommand : public Command
{
public:
    ReorderLayerCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId, int delta);

    void redo() override;
    void undo() override;
    const char* name() const override;

private:
    CommandTarget m_target;
    int m_delta = 0;
    int m_moved = 0;
};

// Moves a layer into another folder (0 = the top level) at a position there. The old place is
// recorded at the first redo that finds the layer; a move the stack refuses changes nothing.
class ReparentLayerCommand : public Command
{
public:
    ReparentLayerCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                         std::uint32_t newParentId, int newIndex);

    void redo() override;
    void undo() override;
    const char* name() const override;

private:
    CommandTarget m_target;
    std::uint32_t m_newParentId = 0;
    int m_newIndex = 0;
    std::uint32_t m_oldParentId = 0;
    int m_oldIndex = -1;
    bool m_recorded = false;
};

// Renames a layer. Successive renames with the same non-zero merge key of the same layer of the
// same texture set become one step that restores the name before the first of them.
class RenameLayerCommand : public Command
{
public:
    RenameLayerCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                       std::string oldName, std::string newName, std::uint64_t mergeKey);

    void redo() override;
    void undo() override;
    const char* name() const override;
    bool coalesceWith(Command& newer) override;
    std::uint64_t approxBytes() const override;

private:
    void apply(const std::string& name);

    CommandTarget m_target;
    std::string m_oldName;
    std::string m_newName;
    std::uint64_t m_mergeKey = 0;
};

// Changes a layer's blend mode; only the set's blending is recomputed, masks are not re-evaluated.
class SetBlendModeCommand : public Command
{
public:
    SetBlendModeCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                        BlendMode oldMode, BlendMode newMode);

    void redo() override;
    void undo() override;
    const char* name() const override;

private:
    void apply(BlendMode mode);

    CommandTarget m_target;
    BlendMode m_oldMode = BlendMode::Normal;
    BlendMode m_newMode = BlendMode::Normal;
};

// Changes a layer's colour tag (packed ARGB, 0 for none). Nothing is recomposited, but the tag is
// saved with the document, so the view is told that the document changed.
class SetColorTagCommand : public Command
{
public:
    SetColorTagCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                       std::uint32_t oldTag, std::uint32_t newTag);

    void redo() override;
    void undo() override;
    const char* name() const override;

private:
    void apply(std::uint32_t tag);

    CommandTarget m_target;
    std::uint32_t m_oldTag = 0;
    std::uint32_t m_newTag = 0;
};

} // namespace tsln
