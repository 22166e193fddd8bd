#pragma once

#include <memory>

namespace tsln {
struct Mesh;
class Project;
} // namespace tsln

namespace tsln::render {

class GBufferBuilder;
class LayerTextures;
class MeshRenderer;
class PaintRenderer;

// What the renderer's own passes read of the renderer that owns them: the document, the texture
// store, the G-buffer cache, the low-poly mesh and the stages they draw through. Any may be absent;
// a pass that needs an absent one fails.
struct PassSources
{
    const Project* project = nullptr;
    LayerTextures* store = nullptr;
    GBufferBuilder* gbuffer = nullptr;
    std::shared_ptr<const Mesh> mesh;
    MeshRenderer* meshRenderer = nullptr;
    PaintRenderer* paintRenderer = nullptr;
};

} // namespace tsln::render
