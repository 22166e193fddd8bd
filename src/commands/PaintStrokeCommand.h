#pragma once

#include "commands/CommandFrame.h"
#include "model/StrokeRecord.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsln {

// One paint stroke: the run of records the view appended to the layer's recipe while painting it.
// Undo cuts the run out and has the layer redrawn from the rest; redo puts it back. A stroke whose
// pixels the records cannot rebuild (on a baked layer) carries a pixel history instead: per
// painted texture (a channel, the mask's painted base or a paint entry) its pixels before and after,
// restored through the view's upload queue.
//
// A record command: the view pushes it once the stroke is painted, so the first redo only sets the
// applied flag and announces the stroke. It relies on every later edit of the recipe being undone
// before it (the history is last in, first out) and does not search for its records.
class PaintStrokeCommand : public Command
{
public:
    enum class Target : std::int32_t { Content = 0, Mask = 1 };

    // One painted texture of the pixel history. `kind` is the upload kind that restores it:
    // LayerPaint (`channel`), LayerMask, or MaskEntryPaint (`maskEntryId`). A null image restores
    // nothing. `absentBefore`: the stroke made the texture (a channel or paint entry never painted
    // before), so undo removes it again instead of restoring `before`.
    struct PixelHistoryEntry
    {
        std::int32_t kind = PendingTextureUpload::LayerPaint;
        std::int32_t channel = 0;
        std::uint32_t maskEntryId = 0;
        QImage before;
        QImage after;
        bool absentBefore = false;
    };

    PaintStrokeCommand(CommandViewport* viewport, Project* project, int setIndex, std::uint32_t layerId, Target target,
                       int channel, std::size_t strokeStart);

    // `endCount`: the number of records of the layer's recipe when the stroke ended.
    void setStrokeEndCount(std::size_t endCount);
    // Channel history: entry i of `before` and `after` belongs to channels[i].
    void setBakedPixelHistory(std::vector<int> channels, std::vector<QImage> before, std::vector<QImage> after);
    // History of any painted texture; replaces an earlier history.
    void setBakedPixelHistory(std::vector<PixelHistoryEntry> entries);

    Layer* findLayer() const { return m_target.layer(); }
    void requestReplay();
    void restoreBakedPixels(bool after);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Paint Stroke"; }
    // The pixel history, plus the stroke's records while the stroke is undone.
    std::uint64_t approxBytes() const override { return m_bytes; }

    Target target() const { return m_strokeTarget; }
    int channel() const { return m_channel; }
    std::size_t strokeStart() const { return m_strokeStart; }
    std::size_t strokeCount() const { return m_strokeCount; }
    bool hasBakedHistory() const { return !m_history.empty(); }

private:
    void announce();
    void recount();

    CommandTarget m_target;
    Target m_strokeTarget;
    int m_channel;
    std::size_t m_strokeStart;
    std::size_t m_strokeCount = 0;
    std::vector<StrokeRecord> m_removed;
    bool m_applied = false;
    std::vector<PixelHistoryEntry> m_history;
    std::uint64_t m_bytes = 0;
};

} // namespace tsln
