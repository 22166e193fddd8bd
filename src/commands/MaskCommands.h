#pragma once

#include "commands/CommandFrame.h"
#include "commands/MaskPixelSnapshot.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstdint>
#include <utility>
#include <vector>

namespace tsln {

// Records taken out of a layer's recipe, each with the position it held, so that putting them back
// makes the recipe read exactly as before: paint-stroke steps further down the history address
// their records by position.
struct TakenRecords
{
    std::vector<size_t> positions; // ascending, in the recipe before the records were taken
    std::vector<StrokeRecord> records;

    std::uint64_t bytes() const;
};

// Undoable edits of a layer's mask as a whole. Each announces layerDataChanged with the mask role.

// Gives a layer a new black or white mask. On a layer that already has one, the old mask is kept
// whole (entries, ids, painted base, paint-entry pixels), the new base is reset to its colour, and
// undo gives the old mask back. Mask records leave the recipe while the new mask is there, also
// those of a mask removed earlier, which would otherwise paint the new one.
class AddMaskCommand : public Command
{
public:
    AddMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId, bool black);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Add Mask"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

private:
    void markMaskAdded();

    CommandTarget m_target;
    bool m_black;
    bool m_captured = false;
    bool m_replacedMask = false; // the first redo found a mask and replaced it
    LayerMask m_oldMask;
    MaskPixelSnapshot m_oldPixels;
    TakenRecords m_oldRecords; // every mask record: the new mask issues entry ids from 1 again
    std::uint64_t m_bytes = 0;
};

// Takes a layer's mask away; undo gives back its entries with their ids, its painted base and the
// pixels of its paint entries.
class RemoveMaskCommand : public Command
{
public:
    RemoveMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Remove Mask"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

private:
    CommandTarget m_target;
    LayerMask m_savedMask;
    bool m_hadMask = false;
    bool m_captured = false;
    MaskPixelSnapshot m_pixels;
    std::uint64_t m_bytes = 0;
};

// Clears what was painted into a mask's base: the base goes back to the mask's initial colour and
// the records that painted it leave the recipe. Entries, their pixels and every other record stay.
class ClearMaskCommand : public Command
{
public:
    ClearMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Clear Mask"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

private:
    CommandTarget m_target;
    bool m_savedInitialBlack = true;
    bool m_captured = false;
    QImage m_maskImage;
    TakenRecords m_savedRecords;
    std::uint64_t m_bytes = 0;
};

// Writes the texture set's selection into a layer's mask base, creating a black mask when the layer
// has none. No record reproduces those pixels, so the layer is marked baked and stroke replay leaves
// it alone; undo gives back the baked flag the layer had.
class SelectionToMaskCommand : public Command
{
public:
    SelectionToMaskCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                           QImage selection);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Selection to Mask"; }
    std::uint64_t approxBytes() const override;

private:
    CommandTarget m_target;
    QImage m_selection;
    QImage m_previous;
    bool m_createdMask = false;
    bool m_hadMask = false;
    bool m_wasBaked = false;
    bool m_captured = false;
};

} // namespace tsln
