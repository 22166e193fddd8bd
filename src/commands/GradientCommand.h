#pragma once

#include "commands/CommandFrame.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstdint>

namespace tsln {

// Replaces one channel of one paint layer with an image no stroke record can reproduce (a gradient
// fill, a reprojected image, an external edit). Holds the channel's whole image before and after,
// uploads one or the other through the view's queue, and marks the layer baked so that replay
// leaves the new pixels alone; undo gives the layer its baked flag from before. A do command: the
// creator computes the after image and the first redo uploads it.
class GradientCommand : public Command
{
public:
    GradientCommand(CommandViewport* viewport, Project* project, int setIndex, std::uint32_t layerId, int channel,
                    QImage before, QImage after, const char* name);

    Layer* findLayer() const { return m_target.layer(); }
    // Queues `image` for the channel (a null image changes nothing when applied) and marks every
    // set's composite. Undo with a null before image drops the channel's texture instead: it had
    // none before the step.
    void upload(const QImage& image);

    void redo() override;
    void undo() override;
    const char* name() const override { return m_name; }
    std::uint64_t approxBytes() const override { return m_bytes; }

    bool wasBaked() const { return m_wasBaked; }

private:
    CommandTarget m_target;
    int m_channel;
    QImage m_before;
    QImage m_after;
    const char* m_name;
    bool m_wasBaked = false;
    std::uint64_t m_bytes = 0;
};

} // namespace tsln
