#pragma once

#include "commands/CommandFrame.h"
#include "model/SampleParams.h"
#include "model/UndoStack.h"

#include <cstdint>

namespace tsln {

// Whose texture transform an edit changes: a fill layer's own, or that of an entry of the layer's
// mask stack or effect stack (a texture-sample generator or a content fill).
enum class SampleHost : std::uint8_t { Layer, MaskEntry, EffectEntry };

// The texture transform of one host as a whole before and after: undo gives back every field as it
// was, so a linked tiling edit that wrote both tiling values restores both. Successive edits with
// the same non-zero merge key on the same host merge into one step (one per control while it is
// dragged).
class EditSampleParamsCommand : public Command
{
public:
    EditSampleParamsCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId,
                            SampleHost host, std::uint32_t entryId, const SampleParams& before,
                            const SampleParams& after, std::uint64_t mergeKey);

    void redo() override { apply(m_after); }
    void undo() override { apply(m_before); }
    const char* name() const override { return "Texture Transform"; }
    bool coalesceWith(Command& next) override;

    // The host's transform found again by ids; null when the layer or entry is gone or the entry
    // holds no transform.
    static SampleParams* find(Project* project, int setIndex, std::uint32_t layerId, SampleHost host,
                              std::uint32_t entryId);

private:
    CommandTarget m_target;
    SampleHost m_host;
    std::uint32_t m_entryId;
    SampleParams m_before;
    SampleParams m_after;
    std::uint64_t m_mergeKey;

    void apply(const SampleParams& params);
};

} // namespace tsln
