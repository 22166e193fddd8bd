#pragma once

#include "commands/CommandFrame.h"
#include "commands/MaskPixelSnapshot.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsln {

class Project;

// Merges a paint layer into the paint layer directly below it on the GPU. The merged layer keeps a
// recipe that replays to the merged pixels: the upper layer's channel records are appended when
// painting them again gives the same result, otherwise the merged layer becomes baked. The pixels
// of both layers are read at the first redo; undo gives them back after the next reconciliation.
class MergeDownCommand : public Command
{
public:
    MergeDownCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t upperLayerId);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

private:
    void capture(const Layer& upper, const Layer& lower, std::uint32_t parentId, int upperIndex, int channelCount);

    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    std::uint32_t m_upperId = 0;
    std::uint32_t m_lowerId = 0;
    std::int32_t m_upperIndex = -1;
    std::uint32_t m_parentId = 0;
    Layer m_upper;
    std::vector<QImage> m_lowerPixels;
    std::vector<QImage> m_upperPixels;
    QImage m_lowerMask;
    MaskPixelSnapshot m_upperMask; // base and paint entries of the upper layer's mask
    bool m_captured = false;
    bool m_appendedRecords = false;
    std::size_t m_lowerRecordCount = 0;
    bool m_lowerWasBaked = false;
    std::uint64_t m_bytes = 0;
};

} // namespace tsln
