#pragma once

#include "commands/CommandFrame.h"
#include "commands/KeptLayer.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace tsln {

class Project;

// Adds a paint or fill layer (a pre-lit diffuse fill when asked) on top of the top-level list. The
// first redo creates the layer; later redos put back the same layer with the same ids.
class AddLayerCommand : public Command
{
public:
    AddLayerCommand(Project* project, CommandViewport* viewport, int setIndex, LayerKind kind, bool preLit);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

    std::uint32_t createdLayerId() const { return m_layerId; }

private:
    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    LayerKind m_kind = LayerKind::Paint;
    bool m_preLit = false;
    std::uint32_t m_layerId = 0;
    std::uint32_t m_previousActiveId = 0;
    KeptLayer m_kept;
};

// Removes a layer with its whole subtree. The pixels of the subtree (paint channels, mask bases,
// paint mask entries) are read at the first redo and given back after the next reconciliation on
// undo.
class RemoveLayerCommand : public Command
{
public:
    struct PaintSnap
    {
        std::uint32_t layerId = 0;
        std::int32_t channel = 0;
        QImage image;
    };
    struct MaskSnap
    {
        std::uint32_t layerId = 0;
        QImage image;
    };
    struct EntryPaintSnap
    {
        std::uint32_t layerId = 0;
        std::uint32_t entryId = 0;
        QImage image;
    };

    RemoveLayerCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

private:
    void captureSubtreeTextures(const Layer& layer, int channelCount);

    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    std::uint32_t m_layerId = 0;
    std::uint32_t m_parentId = 0;
    std::int32_t m_index = -1;
    Layer m_removed;
    std::uint32_t m_previousActiveId = 0;
    std::vector<PaintSnap> m_paintSnaps;
    std::vector<MaskSnap> m_maskSnaps;
    std::vector<EntryPaintSnap> m_entrySnaps;
    bool m_captured = false;
    std::uint64_t m_bytes = 0; // the layer copy at construction, the snapshots once captured
};

// Inserts a copy of a layer subtree directly above the source. The first redo gives the copy fresh
// ids; every later redo puts back that same copy (same ids) and copies the source's pixels onto it
// again, so later steps that name the copy still find it.
class DuplicateLayerCommand : public Command
{
public:
    DuplicateLayerCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t sourceLayerId);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

    std::uint32_t copyLayerId() const { return m_copyId; }

private:
    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    std::uint32_t m_sourceId = 0;
    std::uint32_t m_copyId = 0;
    std::int32_t m_insertIndex = -1;
    KeptLayer m_kept;
};

} // namespace tsln
