#pragma once

#include <QtGui/qopengl.h>

#include <unordered_map>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct EffectStack;
struct TextureSet;
} // namespace tsln

namespace tsln::render {

class ImageLibrary;
class LayerTextures;
class MaskRenderer;

// Renders the pre-lit diffuse buffer of every visible pre-lit Fill layer of a texture set from the
// set's baked mesh maps, and maps each such layer id to its buffer. Hidden layers are skipped with
// their subtree. With `reuse` set a buffer that already existed is returned as it is.
void generatePreLitBufs(MaskRenderer* maskRenderer, LayerTextures* textures, int set, int resolution,
                        unsigned uvMask, const TextureSet& textureSet, bool reuse,
                        std::unordered_map<unsigned, unsigned>& out);

// Runs a layer's effect stack (content fills, Levels, HSL, Kuwahara) over `source` for one channel
// and returns the texture to composite instead of it: `source` itself when nothing in the stack acts
// on the channel or a resource is missing, else the layer's persistent effect result (through a new
// sRGB view when `srgb` is set). The caller releases every buffer appended to `foldersToRelease` to
// the set's pool and deletes every texture appended to `texturesToDelete` once its composite pass has
// read the result. `source` may be 0 (no paint on the channel); `scalar` marks a two-component
// scalar paint texture.
unsigned runLayerColorEffects(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* maskRenderer, LayerTextures* textures,
                              int set, unsigned layerId, bool reuse, const EffectStack& effects, unsigned source,
                              int resolution, bool srgb, bool scalar, int channelKind, const TextureSet& textureSet,
                              int channel, ImageLibrary* images, const Project* project, unsigned uvMask,
                              std::vector<unsigned>& foldersToRelease, std::vector<unsigned>& texturesToDelete);

} // namespace tsln::render
