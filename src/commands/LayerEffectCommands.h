#pragma once

#include "commands/CommandFrame.h"
#include "commands/EntryStackEdits.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tsln {

// Undoable edits of a layer's colour-effect stack and of a fill layer's pre-lit parameters. No
// pixels are kept: effect textures follow the model at the next frame.

// Adds a filter effect at the top of the layer's effect stack and makes it the active effect.
class AddLayerEffectCommand : public Command
{
public:
    AddLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                          FilterType filter);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Add Layer Effect"; }
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    FilterType m_filter;
    AddedEntry m_added;
};

// Adds a content-fill effect with one colour per channel.
class AddLayerFillEffectCommand : public Command
{
public:
    AddLayerFillEffectCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                              std::vector<std::array<float, 4>> colours);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Add Fill Effect"; }
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    std::vector<std::array<float, 4>> m_colours;
    AddedEntry m_added;
};

// Removes one effect; undo puts it back at its position with its id and the active effect as it was.
class RemoveLayerEffectCommand : public Command
{
public:
    RemoveLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                             std::uint32_t entryId);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Remove Layer Effect"; }
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    std::uint32_t m_entryId;
    RemovedEntry m_removed;
};

// Moves one effect by `step` places (positive towards the top, clamped to the stack). Undo moves it
// back by the distance it actually went, so a move clamped at an end does not shift it on undo.
class ReorderLayerEffectCommand : public Command
{
public:
    ReorderLayerEffectCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                              std::uint32_t entryId, int step);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Reorder Layer Effect"; }

private:
    CommandTarget m_target;
    EntryReorder<EffectStack> m_reorder;
};

// One channel's colour of a content-fill effect.
class EditContentFillColorCommand : public Command
{
public:
    EditContentFillColorCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                                std::uint32_t entryId, int channelIndex, std::array<float, 4> before,
                                std::array<float, 4> after);

    void redo() override { apply(m_after); }
    void undo() override { apply(m_before); }
    const char* name() const override { return "Edit Fill Color"; }

private:
    CommandTarget m_target;
    std::uint32_t m_entryId;
    int m_channelIndex;
    std::array<float, 4> m_before;
    std::array<float, 4> m_after;

    void apply(const std::array<float, 4>& colour);
};

// A layer's whole pre-lit parameter set. Successive edits with the same non-zero merge key on the
// same layer merge into one step (one per control while it is dragged). Sends no notice: the fill
// layer editor that pushes it already shows the values.
class EditLayerPreLitCommand : public Command
{
public:
    EditLayerPreLitCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                           const PreLitDiffuseParams& before, const PreLitDiffuseParams& after,
                           std::uint64_t mergeKey, const char* name);

    void redo() override { apply(m_after); }
    void undo() override { apply(m_before); }
    const char* name() const override { return m_name; }
    bool coalesceWith(Command& next) override;

private:
    CommandTarget m_target;
    PreLitDiffuseParams m_before;
    PreLitDiffuseParams m_after;
    std::uint64_t m_mergeKey;
    const char* m_name;

    void apply(const PreLitDiffuseParams& params);
};

} // namespace tsln
