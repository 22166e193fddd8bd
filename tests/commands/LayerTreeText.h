#pragma once

// Small helpers for the layer-tree command tests: a project of one or two texture sets, and the
// tree written as text ("Base,F[A,B],Top", bottom first, '*' after the active layer) so that table
// rows can state whole trees.
#include "model/Project.h"

#include <memory>
#include <string>

namespace tsln::test {

// Sets of two channels (BaseColor, Roughness) at 16 texels, each with "Base" (fill) and the active
// "Layer 1" (paint), as a new project has them.
inline std::unique_ptr<Project> makeLayerProject(int setCount = 1)
{
    auto project = Project::makeDefault();
    for (int i = 0; i < setCount; ++i)
        project->textureSets.push_back(TextureSet::makeWithChannels("Set" + std::to_string(i), 16,
                                                                    {ChannelKind::BaseColor, ChannelKind::Roughness}));
    return project;
}

inline std::string layerListText(const std::vector<Layer>& layers, uint32_t activeId)
{
    std::string text;
    for (const Layer& layer : layers) {
        if (!text.empty())
            text += ',';
        text += layer.name;
        if (layer.id == activeId)
            text += '*';
        if (layer.isFolder())
            text += '[' + layerListText(layer.children, activeId) + ']';
    }
    return text;
}

inline std::string treeText(const LayerStack& stack)
{
    return layerListText(stack.layers, stack.activeLayerId);
}

// Adds a paint layer named `name` under `parentId` (0 = top level) and returns its id.
inline uint32_t addPaintUnder(TextureSet& set, const std::string& name, uint32_t parentId = 0)
{
    LayerStack& stack = set.layerStack;
    const uint32_t id = stack.addPaintLayer(name, static_cast<int>(set.channels.size()));
    if (parentId != 0)
        stack.reparentLayer(id, parentId, 1 << 20);
    return id;
}

// The default project with a folder "F" on top of the top level holding one paint layer.
struct FolderScene
{
    std::unique_ptr<Project> project = makeLayerProject();
    uint32_t folder = 0;
    uint32_t inner = 0;

    explicit FolderScene(const std::string& childName = "In", bool childActive = true)
    {
        folder = stack().addFolder("F", 0);
        inner = addPaintUnder(set(), childName, folder);
        if (childActive)
            stack().setActiveLayer(inner, LayerStack::EditTarget::Content);
    }
    TextureSet& set() { return project->textureSets[0]; }
    LayerStack& stack() { return set().layerStack; }
};

} // namespace tsln::test
