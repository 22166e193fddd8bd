/*
 * Holds the document-level state of a project: its texture sets, the index of the active one and
 * the ready flag, which lives in the notifier. A rebuild turns the mesh's material names into
 * texture sets and resets the index to 0. Code that wants the active set then gets it through a
 * range check, or null.
 */
#include "model/Project.h"

#include <QtGlobal>

namespace tsln {

bool isTextureResolutionValid(std::int32_t edge)
{
    return edge >= 1 && edge <= kMaxTextureResolution;
}

Project::Project()
{
    notifier = std::make_unique<DocumentNotifier>();
}

std::unique_ptr<Project> Project::makeDefault()
{
    return std::make_unique<Project>();
}

void Project::setReady(bool ready)
{
    if (notifier)
        notifier->ready = ready;
}

bool Project::isReady() const
{
    return notifier && notifier->ready;
}

void Project::setActiveTextureSetIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(textureSets.size()))
        activeTextureSetIndex = index;
}

TextureSet* Project::activeTextureSet()
{
    // The list and the index are public and can change separately, so the range is checked again
    // here; an empty list gives null.
    if (activeTextureSetIndex < 0 || activeTextureSetIndex >= static_cast<int>(textureSets.size()))
        return nullptr;
    return &textureSets[static_cast<std::size_t>(activeTextureSetIndex)];
}

const TextureSet* Project::activeTextureSet() const
{
    return const_cast<Project*>(this)->activeTextureSet();
}

void Project::rebuildTextureSetsFromMesh(const Mesh& mesh, int resolution, const std::vector<ChannelKind>& kinds)
{
    if (!isTextureResolutionValid(resolution)) {
        qWarning("Project: texture-set resolution %d is outside 1..%d; using %d instead.", resolution,
                 kMaxTextureResolution, kDefaultTextureResolution);
        resolution = kDefaultTextureResolution;
    }
    // Pointers obtained earlier from activeTextureSet() dangle from here on.
    textureSets.clear();
    static const std::string kDefaultName = "DefaultMaterial";
    if (mesh.materialNames.empty()) {
        textureSets.push_back(TextureSet::makeWithChannels(kDefaultName, resolution, kinds));
    } else {
        textureSets.reserve(mesh.materialNames.size());
        // Sets follow slot order: the names "Body" and "" give "Body" and "DefaultMaterial", and
        // repeated names stay separate sets.
        for (const std::string& name : mesh.materialNames)
            textureSets.push_back(
                TextureSet::makeWithChannels(name.empty() ? kDefaultName : name, resolution, kinds));
    }
    activeTextureSetIndex = 0;
}

void Project::rebuildTextureSetsFromMesh(const Mesh& mesh, int resolution)
{
    rebuildTextureSetsFromMesh(mesh, resolution, TextureSet::defaultChannelKinds());
}

} // namespace tsln
