#pragma once

#include "commands/CommandViewport.h"

#include "io/SmartMaterial.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tsln {

class Project;

// Puts a smart material's layer subtree on top of one texture set's stack as one step. The first
// redo fits the material to the project (images merged by their bytes, references redirected,
// per-channel data moved to the set's channels) and inserts it with fresh ids. From then on the
// inserted subtree keeps those ids: undo takes a copy of it as it stands before removing it, and
// every later redo puts that copy back, so steps further up the history still find the layers they
// name. Each redo queues the stored pixels of the baked layers and asks for a full stroke replay,
// which rebuilds every other layer from its records.
class ApplySmartMaterialCommand : public Command
{
public:
    ApplySmartMaterialCommand(Project* project, CommandViewport* viewport, int setIndex, SmartMaterial::Loaded loaded);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Apply Smart Material"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

    // Id of the subtree root the latest redo inserted; 0 while none is in the document.
    std::uint32_t insertedRootId() const { return m_insertedRootId; }

private:
    void prepare(Project& project, const std::vector<int>& slotToChannel);
    void queueBakedBlobs(const std::vector<int>& slotToChannel);
    void countBytes();

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    SmartMaterial::Loaded m_material;
    std::uint32_t m_insertedRootId = 0;
    bool m_prepared = false;
    std::optional<Layer> m_inserted;                    // the subtree with its document ids
    std::unordered_map<std::uint32_t, std::uint32_t> m_ids; // material layer id -> document layer id
    std::uint64_t m_bytes = 0;
};

} // namespace tsln
