#pragma once

#include "commands/PaintStrokeCommand.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace tsln {

class CommandViewport;
class Project;
struct Layer;

// Pixels of strokes on baked layers, whose records cannot rebuild them. When such a stroke begins
// the textures it will paint are read (before-images); once its last dabs are painted they are read
// again and both sets go to the stroke's undo command, which then restores pixels instead of asking
// for a replay. A channel or paint entry without a texture is noted as absent, so that undo removes
// the texture the stroke made. Mask strokes capture the mask's painted base or the painted entry,
// so that their undo also restores pixels.
class BakedHistoryCapture
{
public:
    // The texture the stroke paints: a channel, the mask base (toMask, entry 0) or a mask paint entry.
    struct StrokeTarget
    {
        int channel = 0;
        bool toMask = false;
        std::uint32_t maskEntryId = 0;
    };

    // Start of a stroke, right after its command was created. Captures nothing unless the layer is
    // baked and the set exists. Channels: the set's slots whose kind the project's brush targets, in
    // slot order; the target channel alone when the brush targets none of them.
    void begin(CommandViewport* view, const Project* project, int set, const Layer* layer, const StrokeTarget& target);

    // Reads the after-images, hands the history to the command and forgets the layer's masters.
    // The set, layer and channel list stay until clearPending.
    void attachAfterAndInvalidate(CommandViewport* view, PaintStrokeCommand& command);
    void clearPending();

    // Whether the running or ended stroke has before-images to hand over.
    bool holdsHistory() const { return m_set >= 0 && !m_targets.empty(); }
    bool finishDeferred = false;

    int set() const { return m_set; }
    std::uint32_t layer() const { return m_layer; }
    // Channel slots of a channel capture (empty for a mask capture), in slot order.
    std::vector<int> channels() const;
    const std::vector<QImage>& before() const { return m_before; }

    // Cached whole-channel images of baked layers.
    void clearMasters() { m_masters.clear(); }
    void invalidateMaster(int set, std::uint32_t layerId);
    // The cached image, else read, cached and returned; null when the read gives a null image.
    const QImage* masterOrCapture(CommandViewport* view, int set, std::uint32_t layerId, int channel);

private:
    // One texture of the capture with the upload kind that restores it.
    struct Slot
    {
        std::int32_t kind = PendingTextureUpload::LayerPaint;
        int channel = 0;
        std::uint32_t maskEntryId = 0;
    };
    QImage read(CommandViewport* view, const Slot& slot) const;

    std::vector<Slot> m_targets;
    std::vector<QImage> m_before;
    int m_set = -1;
    std::uint32_t m_layer = 0;
    std::map<std::tuple<int, std::uint32_t, int>, QImage> m_masters;
};

} // namespace tsln
