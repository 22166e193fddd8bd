#pragma once

#include "commands/CommandFrame.h"
#include "commands/EntryStackEdits.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstdint>

namespace tsln {

// Undoable edits of the entries of a layer's mask. Structural edits announce maskStructureChanged;
// parameter edits announce maskEntryDataChanged.

// Adds a generator, filter or paint entry at the top of the mask and makes it the mask's active
// entry. Every redo after the first puts back the same entry with the same id, as it stood when it
// was last undone.
class AddMaskEntryCommand : public Command
{
public:
    enum class Sub : std::int32_t { Generator = 0, Filter = 1, Paint = 2 };

    AddMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId, Sub sub,
                        GeneratorType generator, FilterType filter);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override { return m_added.bytes(); }

private:
    CommandTarget m_target;
    Sub m_sub;
    GeneratorType m_generator;
    FilterType m_filter;
    AddedEntry m_added;
};

// Removes one entry; undo puts it back at its position with its id, the mask's active entry and,
// for a paint entry, its pixels. A mask left without entries has its evaluated texture reseeded.
class RemoveMaskEntryCommand : public Command
{
public:
    RemoveMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                           std::uint32_t entryId);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Remove Mask Entry"; }
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    std::uint32_t m_entryId;
    RemovedEntry m_removed;
    QImage m_paintImage;
    bool m_captured = false;
};

// Moves one entry by `step` places (positive towards the top, clamped to the stack). Undo moves it
// back by the distance it actually went.
class ReorderMaskEntryCommand : public Command
{
public:
    ReorderMaskEntryCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                            std::uint32_t entryId, int step);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Reorder Mask Entry"; }

private:
    CommandTarget m_target;
    EntryReorder<LayerMask> m_reorder;
};

// The texture source of a texture-sample generator. An entry of another kind is left unchanged but
// the step still marks and announces.
class SetMaskEntryTextureRefCommand : public Command
{
public:
    SetMaskEntryTextureRefCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                                  std::uint32_t entryId, const TextureRef& oldRef, const TextureRef& newRef,
                                  const char* name = nullptr);

    void redo() override { apply(m_new); }
    void undo() override { apply(m_old); }
    const char* name() const override { return m_name; }

private:
    CommandTarget m_target;
    std::uint32_t m_entryId;
    TextureRef m_old;
    TextureRef m_new;
    const char* m_name;

    void apply(const TextureRef& ref);
};

// The parameters of a colour-selection generator. Successive edits with the same non-zero merge key
// on the same entry merge into one step.
class SetColorSelectionCommand : public Command
{
public:
    SetColorSelectionCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                             std::uint32_t entryId, const GenColorSelectionParams& oldParams,
                             const GenColorSelectionParams& newParams, const char* name, std::uint64_t mergeKey);

    void redo() override { apply(m_new); }
    void undo() override { apply(m_old); }
    const char* name() const override { return m_name; }
    bool coalesceWith(Command& next) override;
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    std::uint32_t m_entryId;
    GenColorSelectionParams m_old;
    GenColorSelectionParams m_new;
    const char* m_name;
    std::uint64_t m_mergeKey;

    void apply(const GenColorSelectionParams& params);
};

} // namespace tsln
