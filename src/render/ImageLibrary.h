#pragma once

#include <QtGui/qopengl.h>

#include <cstdint>
#include <unordered_map>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct ImageAsset;
}

namespace tsln::render {

// Mip-mapped RGBA textures of the project's imported images, decoded once per asset and recipe and
// kept until invalidated. The cache is keyed by asset id only, so the owner empties it whenever the
// project changes (every project numbers its images from 1).
class ImageLibrary
{
public:
    struct DecodeRecipe
    {
        bool srgb = false;      // stored as sRGB, so sampling returns linear values
        bool flipGreen = false; // green inverted (255 - g), for normal maps of the other convention
    };

    // Texture of the asset's image under the recipe, 0 when its bytes cannot be decoded (remembered
    // until the cache is emptied). Needs the GL context current.
    GLuint resolve(const ImageAsset& asset, const DecodeRecipe& recipe);

    // Deletes every cached texture of one asset, whatever the recipe.
    void invalidate(uint32_t assetId);
    void invalidateAll();
    void shutdown() { invalidateAll(); }

    // Cache key: bit 0 sRGB, bit 1 green flip, the asset id from bit 8.
    static uint64_t cacheKey(uint32_t assetId, const DecodeRecipe& recipe)
    {
        return uint64_t(recipe.srgb ? 1 : 0) | uint64_t(recipe.flipGreen ? 1 : 0) << 1 | uint64_t(assetId) << 8;
    }

    QOpenGLFunctions_4_5_Core* gl = nullptr; // not owned; while null the library does nothing
    std::unordered_map<uint64_t, GLuint> cache; // key -> texture, 0 for a failed decode
};

} // namespace tsln::render
