/*
 * Undoable steps that put a new folder into a texture set's layer tree and that dissolve an
 * existing folder into its children. Both look the set up by index on every call and hold layer
 * ids rather than layer pointers, because tree edits move or destroy the layers inside their
 * vectors. The first successful redo copies the folder; a later redo or undo puts that copy back
 * under the same id. Once the tree has changed, the viewport is marked and the new structure
 * announced.
 */
#include "commands/FolderCommands.h"

#include "commands/CommandMemory.h"
#include "model/Project.h"

#include <iterator>
#include <utility>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;

} // namespace

// ---------------------------------------------------------------------------------------------
// AddFolderCommand

AddFolderCommand::AddFolderCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t parentId,
                                   std::string name)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_parentId(parentId), m_name(std::move(name))
{
}

void AddFolderCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    // Read before the folder goes in, since the insertion changes which layer is active; undo
    // passes this id to restoreActiveLayer.
    m_previousActiveId = stack.activeLayerId;

    if (m_kept.has) {
        // 0 stands for the top level, so the kept folder lands there if its parent has vanished or
        // is no longer a folder.
        uint32_t parentId = 0;
        if (m_parentId != 0) {
            if (const Layer* parent = stack.findLayer(m_parentId); parent && parent->isFolder())
                parentId = m_parentId;
        }
        const Layer* parent = parentId != 0 ? stack.findLayer(parentId) : nullptr;
        // The size is the index just past the last child: with three children the folder goes in
        // at 3, on top of them.
        const size_t end = parent ? parent->children.size() : stack.layers.size();
        stack.insertLayerExactAt(parentId, static_cast<int>(end), m_kept.layer);
        stack.setActiveLayer(m_kept.layer.id, EditTarget::Content);
    } else {
        // An id of 0 means no folder was made: nothing is kept, undo returns early, and the next
        // redo tries to create it again.
        m_folderId = stack.addFolder(m_name, m_parentId);
        if (const Layer* folder = m_folderId != 0 ? stack.findLayer(m_folderId) : nullptr)
            m_kept.keep(*folder);
    }

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
}

void AddFolderCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || m_folderId == 0)
        return;
    LayerStack& stack = set->layerStack;
    m_kept.takeOut(stack, m_folderId);
    restoreActiveLayer(stack, m_previousActiveId);

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
}

const char* AddFolderCommand::name() const
{
    return "Add Folder";
}

std::uint64_t AddFolderCommand::approxBytes() const
{
    // keep() recounts the bytes, so this figure can change after an undo that picked up edits to
    // the folder.
    return m_kept.bytes + stringBytes(m_name);
}

// ---------------------------------------------------------------------------------------------
// UngroupFolderCommand

UngroupFolderCommand::UngroupFolderCommand(Project* project, CommandViewport* viewport, int setIndex,
                                           std::uint32_t folderId)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_folderId(folderId)
{
}

void UngroupFolderCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    const auto where = stack.locateInTree(m_folderId);
    // If the first redo stops here, nothing is recorded and undo does nothing either.
    if (!where || !where->siblings[static_cast<size_t>(where->index)].isFolder())
        return;
    std::vector<Layer>& siblings = where->siblings;
    const int index = where->index;

    // The copy has to be taken while the folder still owns its children. Undo relies on the
    // parent, index and child list recorded here.
    if (!m_recorded) {
        m_index = index;
        m_previousActiveId = stack.activeLayerId;
        m_parentId = where->parentId;
        m_folder = siblings[static_cast<size_t>(index)];
        m_recorded = true;
        // The folder's mask pixels leave the store at the next reconciliation, and folders are
        // never replayed: keep them for undo.
        if (m_folder.mask)
            m_maskPixels.capture(m_viewport, m_setIndex, m_folderId, *m_folder.mask);
        m_bytes = layerBytes(m_folder) + m_maskPixels.pixelBytes();
    }

    // The children are moved out first because erase destroys the folder that owns them, and the
    // insert position is computed again because erase invalidates iterators. With A, F, B where F
    // holds x and y, erasing leaves A, B and inserting at 1 gives A, x, y, B.
    std::vector<Layer> children = std::move(siblings[static_cast<size_t>(index)].children);
    siblings.erase(siblings.begin() + index);
    siblings.insert(siblings.begin() + index, std::make_move_iterator(children.begin()),
                    std::make_move_iterator(children.end()));

    if (m_previousActiveId == m_folderId) {
        // Only the folder in the tree was emptied; the m_folder copy still has its children, so it
        // can name the topmost one.
        if (!m_folder.children.empty())
            stack.setActiveLayer(m_folder.children.back().id, EditTarget::Content);
        else if (!siblings.empty())
            stack.setActiveLayer(siblings.back().id, EditTarget::Content);
    }
    // An empty active folder alone in its list leaves no neighbour: fall back as a removal does.
    if (stack.activeLayerId != 0 && !stack.findLayer(stack.activeLayerId)) {
        stack.activeLayerId = stack.layers.empty() ? 0 : stack.layers.back().id;
        stack.activeEditTarget = EditTarget::Content;
    }

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
}

void UngroupFolderCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || !m_recorded)
        return;
    LayerStack& stack = set->layerStack;
    // The loose children must go first: m_folder brings its own copies of them with the same ids,
    // and each id may occur only once in the tree.
    for (const Layer& child : m_folder.children)
        stack.removeLayer(child.id);
    stack.insertLayerExactAt(m_parentId, m_index, m_folder);
    restoreActiveLayer(stack, m_previousActiveId);

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
    // Done last, when the folder and its mask are in the tree again.
    m_maskPixels.restore(m_viewport, m_setIndex, m_folderId);
}

const char* UngroupFolderCommand::name() const
{
    return "Ungroup Folder";
}

std::uint64_t UngroupFolderCommand::approxBytes() const
{
    return m_bytes;
}

} // namespace tsln
