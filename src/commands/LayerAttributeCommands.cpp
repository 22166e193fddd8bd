#include "commands/LayerAttributeCommands.h"

#include "commands/CommandMemory.h"
#include "commands/MergeKey.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <utility>

namespace tsln {

namespace {

// Roles of DocumentNotifier::layerDataChanged.
constexpr int kRoleBlendMode = 2;
constexpr int kRoleName = 3;
constexpr int kRoleColorTag = 4;

void announceLayerData(const CommandTarget& target, int role)
{
    if (DocumentNotifier* notifier = target.notifier())
        emit notifier->layerDataChanged(target.setIndex, target.layerId, role);
}

// A layer moved in the tree changes only what it shows itself.
void markMoved(const CommandTarget& target)
{
    const TextureSet* set = target.textureSet();
    const Layer* layer = target.layer();
    if (!set || !layer)
        markBoth(target.viewport, target.setIndex);
    else
        markLayerStructure(target.viewport, target.setIndex, *layer, static_cast<int>(set->channels.size()));
}

int indexOf(LayerStack& stack, std::uint32_t layerId)
{
    const auto where = stack.locateInTree(layerId);
    return where ? where->index : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ReorderLayerCommand

ReorderLayerCommand::ReorderLayerCommand(Project* project, CommandViewport* viewport, int setIndex,
                                         std::uint32_t layerId, int delta)
    : m_target{project, viewport, setIndex, layerId}, m_delta(delta)
{
}

void ReorderLayerCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    const int before = indexOf(stack, m_target.layerId);
    stack.reorderLayer(m_target.layerId, m_delta);
    m_moved = before < 0 ? 0 : indexOf(stack, m_target.layerId) - before;

    markMoved(m_target);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

void ReorderLayerCommand::undo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    set->layerStack.reorderLayer(m_target.layerId, -m_moved);

    markMoved(m_target);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

const char* ReorderLayerCommand::name() const
{
    return "Reorder Layer";
}

// ---------------------------------------------------------------------------------------------
// ReparentLayerCommand

ReparentLayerCommand::ReparentLayerCommand(Project* project, CommandViewport* viewport, int setIndex,
                                           std::uint32_t layerId, std::uint32_t newParentId, int newIndex)
    : m_target{project, viewport, setIndex, layerId}, m_newParentId(newParentId), m_newIndex(newIndex)
{
}

void ReparentLayerCommand::redo()
{
    TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    if (!m_recorded) {
        const auto where = stack.locateInTree(m_target.layerId);
        if (!where)
            return;
        m_oldParentId = where->parentId;
        m_oldIndex = where->index;
        m_recorded = true;
    }
    // A refused move leaves the tree as it is; the step stays and its undo finds the layer in place.
    stack.reparentLayer(m_target.layerId, m_newParentId, m_newIndex);

    markMoved(m_target);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

void ReparentLayerCommand::undo()
{
    TextureSet* set = m_target.textureSet();
    if (!set || !m_recorded)
        return;
    // The old index was taken with the layer still in its old list, which is exactly the position
    // reparentLayer counts once the layer has left that list.
    set->layerStack.reparentLayer(m_target.layerId, m_oldParentId, m_oldIndex);

    markMoved(m_target);
    announceLayerStructure(m_target.project, m_target.setIndex);
}

const char* ReparentLayerCommand::name() const
{
    return "Move Layer";
}

// ---------------------------------------------------------------------------------------------
// RenameLayerCommand

RenameLayerCommand::RenameLayerCommand(Project* project, CommandViewport* viewport, int setIndex,
                                       std::uint32_t layerId, std::string oldName, std::string newName,
                                       std::uint64_t mergeKey)
    : m_target{project, viewport, setIndex, layerId},
      m_oldName(std::move(oldName)),
      m_newName(std::move(newName)),
      m_mergeKey(mergeKey)
{
}

void RenameLayerCommand::apply(const std::string& name)
{
    if (!m_target.textureSet())
        return;
    if (Layer* layer = m_target.layer())
        layer->name = name;
    // A name shows only in the panels, but it is saved: the document counts as changed.
    if (CommandViewport* viewport = m_target.viewport)
        viewport->notifyProjectMutated();
    announceLayerData(m_target, kRoleName);
}

void RenameLayerCommand::redo()
{
    apply(m_newName);
}

void RenameLayerCommand::undo()
{
    apply(m_oldName);
}

const char* RenameLayerCommand::name() const
{
    return "Rename Layer";
}

bool RenameLayerCommand::coalesceWith(Command& newer)
{
    // Layer ids repeat across texture sets, so the set and the layer must match as well as the key.
    auto* rename = dynamic_cast<RenameLayerCommand*>(&newer);
    if (!rename || m_mergeKey == kNoMergeKey || rename->m_mergeKey != m_mergeKey
        || rename->m_target.setIndex != m_target.setIndex || rename->m_target.layerId != m_target.layerId
        || rename->m_target.project != m_target.project)
        return false;
    m_newName = rename->m_newName;
    return true;
}

std::uint64_t RenameLayerCommand::approxBytes() const
{
    return stringBytes(m_oldName) + stringBytes(m_newName);
}

// ---------------------------------------------------------------------------------------------
// SetBlendModeCommand

SetBlendModeCommand::SetBlendModeCommand(Project* project, CommandViewport* viewport, int setIndex,
                                         std::uint32_t layerId, BlendMode oldMode, BlendMode newMode)
    : m_target{project, viewport, setIndex, layerId}, m_oldMode(oldMode), m_newMode(newMode)
{
}

void SetBlendModeCommand::apply(BlendMode mode)
{
    const TextureSet* set = m_target.textureSet();
    if (!set)
        return;
    Layer* layer = m_target.layer();
    if (layer)
        layer->blendMode = mode;
    if (layer) {
        // Only blending changed: masks stay evaluated and cached pre-lit fills are reused. Other
        // channels than base colour blend Normal whatever the mode, but a folder's mode decides
        // whether its children are composited apart, on every channel.
        std::uint32_t within = ~0u;
        if (!layer->isFolder()) {
            within = 0;
            for (size_t c = 0; c < set->channels.size() && c < 32; ++c)
                if (set->channels[c].kind == ChannelKind::BaseColor)
                    within |= 1u << c;
        }
        markLayerBlending(m_target.viewport, m_target.setIndex, *layer, static_cast<int>(set->channels.size()),
                          within);
    } else if (CommandViewport* viewport = m_target.viewport) {
        viewport->mark(render::FrameDirtyMarks::compositeOf(m_target.setIndex, false, false));
    }
    announceLayerData(m_target, kRoleBlendMode);
}

void SetBlendModeCommand::redo()
{
    apply(m_newMode);
}

void SetBlendModeCommand::undo()
{
    apply(m_oldMode);
}

const char* SetBlendModeCommand::name() const
{
    return "Set Blend Mode";
}

// ---------------------------------------------------------------------------------------------
// SetColorTagCommand

SetColorTagCommand::SetColorTagCommand(Project* project, CommandViewport* viewport, int setIndex,
                                       std::uint32_t layerId, std::uint32_t oldTag, std::uint32_t newTag)
    : m_target{project, viewport, setIndex, layerId}, m_oldTag(oldTag), m_newTag(newTag)
{
}

void SetColorTagCommand::apply(std::uint32_t tag)
{
    if (!m_target.textureSet())
        return;
    if (Layer* layer = m_target.layer())
        layer->colorTag = tag;
    if (CommandViewport* viewport = m_target.viewport) {
        // The tag is drawn only in the panels, but it is saved: the document counts as changed.
        viewport->requestRepaint();
        viewport->notifyProjectMutated();
    }
    announceLayerData(m_target, kRoleColorTag);
}

void SetColorTagCommand::redo()
{
    apply(m_newTag);
}

void SetColorTagCommand::undo()
{
    apply(m_oldTag);
}

const char* SetColorTagCommand::name() const
{
    return "Set Color Tag";
}

} // namespace tsln
