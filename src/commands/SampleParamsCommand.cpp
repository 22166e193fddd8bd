/*
 * Writes a whole SampleParams value into the host that the ids lead to, for undo and redo alike.
 * No pointer to the host is kept between calls; find walks from the project to the layer and its
 * entry each time, so the step does nothing once either is gone. The view is marked only after a
 * value was written.
 */
#include "commands/SampleParamsCommand.h"

#include "model/Layer.h"
#include "model/MaskEntry.h"

#include <variant>

namespace tsln {

EditSampleParamsCommand::EditSampleParamsCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                 std::uint32_t layerId, SampleHost host, std::uint32_t entryId,
                                                 const SampleParams& before, const SampleParams& after,
                                                 std::uint64_t mergeKey)
    : m_target{project, viewport, setIndex, layerId},
      m_host(host),
      m_entryId(entryId),
      m_before(before),
      m_after(after),
      m_mergeKey(mergeKey)
{
}

SampleParams* EditSampleParamsCommand::find(Project* project, int setIndex, std::uint32_t layerId, SampleHost host,
                                            std::uint32_t entryId)
{
    Layer* layer = findTargetLayer(project, setIndex, layerId);
    if (!layer)
        return nullptr;
    // The layer's own transform needs no entry, so entryId is ignored for this host.
    if (host == SampleHost::Layer)
        return &layer->sample;
    MaskEntry* entry = host == SampleHost::MaskEntry ? findMaskEntry(layer, entryId) : findEffectEntry(layer, entryId);
    if (!entry)
        return nullptr;
    // An entry's params hold one alternative at a time, and only these two kinds carry a
    // transform.
    if (auto* texture = std::get_if<GenTextureSampleParams>(&entry->params))
        return &texture->sample;
    if (auto* fill = std::get_if<ContentFillParams>(&entry->params))
        return &fill->sample;
    return nullptr;
}

void EditSampleParamsCommand::apply(const SampleParams& params)
{
    SampleParams* sample = find(m_target.project, m_target.setIndex, m_target.layerId, m_host, m_entryId);
    if (!sample)
        return;
    *sample = params;
    markBoth(m_target.viewport, m_target.setIndex);
}

bool EditSampleParamsCommand::coalesceWith(Command& next)
{
    auto* newer = dynamic_cast<EditSampleParamsCommand*>(&next);
    // A key of 0 never merges, even with another 0. The host and all ids must match too, since the
    // merged step writes to this command's target alone.
    if (!newer || m_mergeKey == 0 || newer->m_mergeKey != m_mergeKey || newer->m_host != m_host ||
        newer->m_target.setIndex != m_target.setIndex || newer->m_target.layerId != m_target.layerId ||
        newer->m_entryId != m_entryId)
        return false;
    // m_before stays, so one undo covers the whole drag: a step from 1 to 2 followed by one from 2
    // to 3 becomes 1 to 3.
    m_after = newer->m_after;
    return true;
}

} // namespace tsln
