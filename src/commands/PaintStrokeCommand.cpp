/*
 * Moves a stroke's records between the layer's recipe and m_removed, then has the layer repainted
 * and the change announced. Undo and later redos change the recipe first and then take one of two
 * repaint paths: the stored images when there is a pixel history, a replay of the records
 * otherwise. The stroke is known only by its start index and length, so the end count has to be
 * set before the first undo. The layer is looked up by its ids each time, and if it is missing an
 * undo or later redo does nothing.
 */
#include "commands/PaintStrokeCommand.h"

#include "commands/CommandMemory.h"
#include "model/Project.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tsln {
namespace {

// The texture a history entry holds the pixels of; an unknown kind is taken as layer paint.
DocTextureKey historyEntryKey(int setIndex, std::uint32_t layerId,
                              const PaintStrokeCommand::PixelHistoryEntry& e)
{
    switch (e.kind) {
    case DocTextureKey::LayerMask:
        return DocTextureKey::layerMask(setIndex, layerId);
    case DocTextureKey::MaskEntryPaint:
        return DocTextureKey::maskEntryPaint(setIndex, layerId, e.maskEntryId);
    default:
        return DocTextureKey::layerPaint(setIndex, layerId, e.channel);
    }
}

} // namespace

PaintStrokeCommand::PaintStrokeCommand(CommandViewport* viewport, Project* project, int setIndex,
                                       std::uint32_t layerId, Target target, int channel, std::size_t strokeStart)
    : m_target{project, viewport, setIndex, layerId}, m_strokeTarget(target), m_channel(channel),
      m_strokeStart(strokeStart)
{
}

void PaintStrokeCommand::setStrokeEndCount(std::size_t endCount)
{
    // A stroke that starts at record 5 and ends at a count of 8 has 3 records. An end count below
    // the start gives 0 instead of wrapping round, and undo then does nothing.
    m_strokeCount = endCount >= m_strokeStart ? endCount - m_strokeStart : 0;
}

void PaintStrokeCommand::setBakedPixelHistory(std::vector<int> channels, std::vector<QImage> before,
                                              std::vector<QImage> after)
{
    std::vector<PixelHistoryEntry> entries(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // The image lists may be shorter than the channel list: with 3 channels and 2 before
        // images, the third entry keeps a null one.
        entries[i].channel = channels[i];
        if (i < before.size())
            entries[i].before = std::move(before[i]);
        if (i < after.size())
            entries[i].after = std::move(after[i]);
    }
    setBakedPixelHistory(std::move(entries));
}

void PaintStrokeCommand::setBakedPixelHistory(std::vector<PixelHistoryEntry> entries)
{
    m_history = std::move(entries);
    recount();
}

void PaintStrokeCommand::recount()
{
    // approxBytes returns this stored sum, so it has to be recomputed after each change of
    // m_removed or m_history.
    m_bytes = strokeRecordsBytes(m_removed);
    for (const PixelHistoryEntry& entry : m_history)
        m_bytes += imageBytes(entry.before) + imageBytes(entry.after);
}

void PaintStrokeCommand::announce()
{
    if (DocumentNotifier* notifier = m_target.notifier())
        emit notifier->paintStrokeCommitted(m_target.setIndex, m_target.layerId);
}

void PaintStrokeCommand::requestReplay()
{
    CommandViewport* view = m_target.viewport;
    if (!view)
        return;
    view->markRecipeReplayPending(m_target.setIndex, m_target.layerId);
    view->mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
}

void PaintStrokeCommand::restoreBakedPixels(bool after)
{
    CommandViewport* view = m_target.viewport;
    if (!view)
        return;
    for (const PixelHistoryEntry& entry : m_history) {
        const DocTextureKey key = historyEntryKey(m_target.setIndex, m_target.layerId, entry);
        if (!after && entry.absentBefore) {
            // Through the view at once: it applies what is queued before it drops the texture. A
            // mask base always exists with its mask, so it is never dropped.
            if (entry.kind == DocTextureKey::LayerPaint || entry.kind == DocTextureKey::MaskEntryPaint)
                view->dropTexture(key);
            continue;
        }
        const QImage& image = after ? entry.after : entry.before;
        if (!image.isNull())
            queueDeferredTextureRestore(view, PendingTextureUpload(key, image));
    }
    view->invalidateBakedMaster(m_target.setIndex, m_target.layerId);
    view->mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
}

void PaintStrokeCommand::redo()
{
    if (!m_applied) {
        m_applied = true;
        announce();
        return;
    }
    Layer* layer = findLayer();
    if (!layer || m_removed.empty())
        return;
    std::vector<StrokeRecord>& recipe = layer->strokes;
    // The clamp keeps the insert position valid when the recipe has become shorter than the stored
    // start.
    const std::size_t at = std::min(m_strokeStart, recipe.size());
    recipe.insert(recipe.begin() + std::ptrdiff_t(at), std::make_move_iterator(m_removed.begin()),
                  std::make_move_iterator(m_removed.end()));
    // An empty m_removed also marks the stroke as being in the recipe, so a second redo in a row
    // stops at the check above.
    m_removed.clear();
    m_removed.shrink_to_fit();
    recount();
    if (hasBakedHistory())
        restoreBakedPixels(true);
    else
        requestReplay();
    announce();
}

void PaintStrokeCommand::undo()
{
    Layer* layer = findLayer();
    if (!layer || m_strokeCount == 0)
        return;
    std::vector<StrokeRecord>& recipe = layer->strokes;
    // The whole run must still be there, otherwise recipe and textures stay as they are. With a
    // start of 5 and a count of 2 the recipe needs at least 7 records, and those at indices 5 and
    // 6 are taken out.
    if (recipe.size() < m_strokeStart + m_strokeCount)
        return;
    const auto first = recipe.begin() + std::ptrdiff_t(m_strokeStart);
    const auto last = first + std::ptrdiff_t(m_strokeCount);
    m_removed.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    // Follows the assignment above, which moved the contents out, and comes before the repaint
    // request so that a replay finds the recipe without the stroke.
    recipe.erase(first, last);
    recount();
    if (hasBakedHistory())
        restoreBakedPixels(false);
    else
        requestReplay();
    announce();
}

} // namespace tsln
