/*
 * Owns the OpenGL textures behind a layered texture document and finds them through maps keyed by
 * set plus layer, channel or entry. Lookups return 0 for a missing texture, while the ensure
 * methods create one at the set's canvas or bake resolution and record it, so a set's resolution
 * and channel tables must be in place first. Changes take numbers from one growing serial, which
 * callers compare as stamps to notice stale results. Selections live in a one-byte texture and are
 * edited by reading it back, changing the bytes and uploading them again. GL calls need the owning
 * context to be current.
 */
#include "render/LayerTextures.h"

#include "render/MipLevels.h"
#include "render/PixelStoreScope.h"
#include "render/SelectionMorphology.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <atomic>

#ifndef GL_TEXTURE_MAX_ANISOTROPY
// Anisotropic filtering is an extension to the 4.5 core profile used here, so the headers may not
// define these two enums.
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#endif

namespace tsln::render {

namespace {

// Makes a one-component texture sample as opaque grey: a stored 0.5 reads as (0.5, 0.5, 0.5, 1).
constexpr GLint kSwizzleRRR1[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
// For paint stored as value in red and coverage in green: a stored (0.5, 0.25) reads as (0.5, 0.5,
// 0.5, 0.25), so shaders see the same RGBA layout as with a four-component texture.
constexpr GLint kSwizzleRRRG[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
constexpr std::array<float, 4> kZero = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::array<float, 4> kOpaqueBlack = {0.0f, 0.0f, 0.0f, 1.0f};

bool isSingleComponent(ChannelFormat format)
{
    return channelComponentCount(format) == 1;
}

// The two-component value + coverage format of a single-component storage format; 0 for others.
GLenum pairedPaintFormat(ChannelFormat format)
{
    // One-component paint still needs an alpha to blend by, and the second component supplies it
    // at the same bit depth. Formats that fall to the default are stored as they are.
    switch (format) {
    case ChannelFormat::L8:
    case ChannelFormat::R8:
        return GL_RG8;
    case ChannelFormat::L16:
        return GL_RG16;
    case ChannelFormat::L16F:
    case ChannelFormat::R16F:
        return GL_RG16F;
    case ChannelFormat::L32F:
        return GL_RG32F;
    default:
        return 0;
    }
}

// Clears every level the texture has, so that no level of a new mipped texture shows whatever the
// driver left in its memory before the mipmaps are first generated (some drivers do not zero-fill).
void clearAllLevels(QOpenGLFunctions_4_5_Core* gl, GLuint texture, GLenum format, const float* value)
{
    // The level count is 0 for a texture without immutable storage; the max below still clears its
    // level 0.
    GLint levels = 0;
    gl->glGetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    for (GLint level = 0; level < std::max(levels, 1); ++level)
        gl->glClearTexImage(texture, level, format, GL_FLOAT, value);
}

// `levels` argument of allocate() asking for a mipped texture: the full chain with trilinear,
// anisotropic sampling, also when the chain is a single level (a 1 x 1 canvas).
constexpr int kMipChain = 0;

// The next change serial; shared by every store, so a replaced store's stamps never come back.
uint64_t nextLayerTextureSerial()
{
    // Atomic because the counter is shared by all stores in the process. The increment comes
    // first, so the first serial is 1 and 0 stays free to mean that nothing was recorded, as in
    // bakeStamp().
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

// Turns a missing key into 0, which GL never uses as a texture name, so callers can test the
// result directly and nothing is inserted into the map.
template <typename Map, typename Key>
GLuint find(const Map& map, const Key& key)
{
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

} // namespace

// The store takes its own serial at once, so stamps asked for before any change are already newer
// than those of a store created earlier.
LayerTextures::LayerTextures(QOpenGLFunctions_4_5_Core* functions)
    : gl(functions), storeSerial(nextLayerTextureSerial())
{
}

// Must run with the context current and before mipped textures are allocated, because allocate()
// applies the anisotropy limit found here only at creation.
void LayerTextures::initialize()
{
    float limit = 1.0f;
    if (gl)
        gl->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &limit);
    // A driver that rejects the query leaves the limit at 1, which allocate() takes as no
    // anisotropy. A reported 32 is lowered to 16.
    maxAnisotropy = std::clamp(limit, 1.0f, 16.0f);
    initialized = true;
}

void LayerTextures::deleteTexture(GLuint texture)
{
    if (gl && texture != 0)
        gl->glDeleteTextures(1, &texture);
}

// Deletes the textures and forgets the bookkeeping that describes them, so the store can be filled
// again. Without GL functions it returns before touching the maps. The canvas and bake resolutions
// go too, so the ensure methods create nothing for a set until its resolution is recorded again.
void LayerTextures::clearAll()
{
    if (!gl)
        return;
    auto dropAll = [this](auto& map) {
        for (const auto& entry : map)
            deleteTexture(entry.second);
        map.clear();
    };
    dropAll(paintTextures);
    for (const auto& [key, constant] : fillConstants)
        deleteTexture(constant.texture);
    fillConstants.clear();
    fillLayersToReplay.clear();
    dropAll(maskTextures);
    dropAll(preLitTextures);
    dropAll(effectTextures);
    dropAll(belowCacheTextures);
    dropAll(aboveCacheTextures);
    dropAll(maskBasePaintTextures);
    dropAll(maskEntryPaintTextures);
    dropAll(compositeTextures);
    dropAll(bakeTextures);
    dropAll(pingTextures);
    dropAll(replaySnapshotTextures);
    dropAll(replayMaskAccumTextures);
    dropAll(replaySmoothBlurTextures);
    dropAll(smoothBlurScratchTextures);
    dropAll(selectionTextures);
    dropAll(maskFilterScratchTextures);
    dropAll(maskFilterCacheTextures);
    // This list holds every folder buffer created, lent out or not. The free list repeats some of
    // the same names, so it is only emptied below; deleting from both would delete a name twice.
    for (const auto& [set, buffers] : folderBuffers)
        for (GLuint texture : buffers)
            deleteTexture(texture);
    folderBuffers.clear();
    freeFolderBuffers.clear();
    selectionPresent.clear();
    // The generations restart from 0 after this, so the clip cache must be emptied with them: an
    // old entry could otherwise match a generation number that is reached again.
    selectionGeneration.clear();
    clipCache.clear();
    maskFilterCacheKeys.clear();
    canvasResolutions.clear();
    bakeResolutions.clear();
    paintSerials.clear();
    maskSerials.clear();
    setSerials.clear();
    // With the serial maps empty, stamps fall back to the store serial. A fresh one keeps them
    // growing; the old one would let a stamp drop back to a value a caller has already seen.
    storeSerial = nextLayerTextureSerial();
}

void LayerTextures::shutdown()
{
    clearAll();
    initialized = false;
}

// ---- allocation and clearing ----

GLuint LayerTextures::allocate(int size, GLenum internalFormat, int levels, bool swizzled, const GLint* swizzle)
{
    // The result is a square texture that belongs to the caller, or 0 on failure. Its texels are
    // undefined until they are cleared or written.
    if (!gl || size <= 0)
        return 0;
    // Remembered before `levels` is replaced by the real count, because a one-level chain must
    // still get the mipped sampling state.
    const bool mipped = levels == kMipChain;
    if (mipped)
        levels = mipLevels(size, size);
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    if (texture == 0)
        return 0;
    // Immutable storage: size, format and level count cannot change later, so a different format
    // or resolution means deleting the texture and creating another.
    gl->glTextureStorage2D(texture, levels, internalFormat, size, size);
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, mipped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (mipped) {
        gl->glTextureParameteri(texture, GL_TEXTURE_BASE_LEVEL, 0);
        gl->glTextureParameteri(texture, GL_TEXTURE_MAX_LEVEL, levels - 1);
        // Drivers without anisotropic filtering report 1, the default; skip the call there.
        if (maxAnisotropy > 1.0f)
            gl->glTextureParameterf(texture, GL_TEXTURE_MAX_ANISOTROPY, maxAnisotropy);
    }
    if (swizzled)
        gl->glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    return texture;
}

// For content without coverage of its own: a one-component format reads as opaque grey. Paint that
// needs alpha goes through allocateForPaintFormat() instead.
GLuint LayerTextures::allocateForFormat(int size, ChannelFormat format)
{
    const bool single = isSingleComponent(format);
    return allocate(size, GLenum(channelGlInternalFormat(format)), 1, single, kSwizzleRRR1);
}

GLuint LayerTextures::allocateRgba8(int size)
{
    return allocateForFormat(size, ChannelFormat::RGBA8);
}

// Widens a one-component format to value plus coverage, for example R8 to RG8, and leaves other
// formats to allocateForFormat(). Clear the result with clearPaintTextureToValue(), which makes
// the same choice of layout.
GLuint LayerTextures::allocateForPaintFormat(int size, ChannelFormat format)
{
    const GLenum paired = pairedPaintFormat(format);
    if (paired == 0)
        return allocateForFormat(size, format);
    return allocate(size, paired, 1, true, kSwizzleRRRG);
}

GLuint LayerTextures::allocateMippedRgba8(int size)
{
    return allocate(size, GL_RGBA8, kMipChain, false, nullptr);
}

// The pixel format decides how many of the four floats GL reads: with a red-only format just
// value[0] counts and the rest are ignored.
void LayerTextures::clearTextureToValue(GLuint texture, ChannelFormat format, const std::array<float, 4>& value)
{
    if (!gl || texture == 0)
        return;
    clearAllLevels(gl, texture, GLenum(channelGlPixelFormat(format)), value.data());
}

// The size is not needed because the clear covers whole levels whatever their dimensions.
void LayerTextures::clearTextureToColor(GLuint texture, int /*size*/, const std::array<float, 4>& value)
{
    clearTextureToValue(texture, ChannelFormat::RGBA8, value);
}

// Takes an RGBA value whatever the storage is. For a paired format red and alpha are kept, so
// (0.5, 0, 0, 1) is stored as (0.5, 1) and reads back as opaque mid grey. Clearing level 0 is
// enough because allocateForPaintFormat() creates a single level.
void LayerTextures::clearPaintTextureToValue(GLuint texture, ChannelFormat format, const std::array<float, 4>& value)
{
    if (!gl || texture == 0)
        return;
    if (pairedPaintFormat(format) != 0) {
        const float pair[2] = {value[0], value[3]};
        gl->glClearTexImage(texture, 0, GL_RG, GL_FLOAT, pair);
        return;
    }
    gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, value.data());
}

// Resets the evaluated mask, not the hand-painted base that maskBasePaintTex() returns. The stamp
// moves even when the layer has no mask texture yet.
void LayerTextures::reseedMask(int32_t set, uint32_t layerId, bool black)
{
    const GLuint texture = maskTex(set, layerId);
    if (texture != 0)
        clearTextureToValue(texture, ChannelFormat::R8, {black ? 0.0f : 1.0f, 0.0f, 0.0f, 0.0f});
    noteMaskChanged(set, layerId);
}

// ---- change stamps ----

void LayerTextures::notePaintChanged(int32_t set, uint32_t layerId)
{
    // Overwrites the layer's previous serial; only the newest change matters to stampOf().
    paintSerials[SetLayer{set, layerId}] = nextLayerTextureSerial();
}

void LayerTextures::noteMaskChanged(int32_t set, uint32_t layerId)
{
    maskSerials[SetLayer{set, layerId}] = nextLayerTextureSerial();
}

// One entry stands for a change to every layer of the set and moves both its paint and its mask
// stamps, without visiting the layers.
void LayerTextures::noteSetChanged(int32_t set)
{
    setSerials[set] = nextLayerTextureSerial();
}

// Example: with store serial 5, set serial 9 and layer serial 7 the stamp is 9. The next change to
// the layer takes a serial above 9 and so becomes the new stamp. A layer with no record falls back
// to the set or store serial.
uint64_t LayerTextures::stampOf(const std::map<SetLayer, uint64_t>& serials, int32_t set,
                                uint32_t layerId) const
{
    // Serials only grow, so the largest of the three moves whenever any of them does.
    uint64_t stamp = storeSerial;
    if (const auto it = setSerials.find(set); it != setSerials.end())
        stamp = std::max(stamp, it->second);
    if (const auto it = serials.find(SetLayer{set, layerId}); it != serials.end())
        stamp = std::max(stamp, it->second);
    return stamp;
}

uint64_t LayerTextures::paintStamp(int32_t set, uint32_t layerId) const
{
    return stampOf(paintSerials, set, layerId);
}

uint64_t LayerTextures::maskStamp(int32_t set, uint32_t layerId) const
{
    return stampOf(maskSerials, set, layerId);
}

// ---- lookups ----

bool LayerTextures::hasChannelIdx(int32_t set, int32_t channel) const
{
    // The sign test must come before the cast: -1 as size_t would be a huge index, and the checks
    // run left to right.
    const auto it = channelKinds.find(set);
    return it != channelKinds.end() && channel >= 0 && size_t(channel) < it->second.size();
}

// BaseColor is also the answer for an index the set does not have. Code that turns the kind into a
// texture key must call hasChannelIdx() first, or a bad index would reach the base colour texture.
ChannelKind LayerTextures::kindForChannelIdx(int32_t set, int32_t channel) const
{
    return hasChannelIdx(set, channel) ? channelKinds.at(set)[size_t(channel)] : ChannelKind::BaseColor;
}

ChannelFormat LayerTextures::formatForChannelIdx(int32_t set, int32_t channel) const
{
    const auto it = channelFormats.find(set);
    if (it == channelFormats.end() || channel < 0 || size_t(channel) >= it->second.size())
        return ChannelFormat::RGBA8;
    return it->second[size_t(channel)];
}

// Repeats the format choice of allocateForPaintFormat(), so R16F reports RG16F. The two have to
// change together.
GLenum LayerTextures::paintInternalFormat(int32_t set, int32_t channel) const
{
    const ChannelFormat format = formatForChannelIdx(set, channel);
    const GLenum paired = pairedPaintFormat(format);
    return paired != 0 ? paired : GLenum(channelGlInternalFormat(format));
}

// Not a plain lookup: when the layer has only a fill constant, this allocates a full-canvas copy
// of it. Use paintSourceTex() to sample without that cost. No stamp moves, since the copy holds
// the same value as the constant.
GLuint LayerTextures::paintTex(int32_t set, uint32_t layerId, int32_t channel)
{
    if (!hasChannelIdx(set, channel))
        return 0;
    const SetLayerKind key{set, layerId, kindForChannelIdx(set, channel)};
    if (const GLuint texture = find(paintTextures, key))
        return texture;
    return expandFillConstant(key);
}

GLuint LayerTextures::fillConstantTex(int32_t set, uint32_t layerId, int32_t channel) const
{
    if (!hasChannelIdx(set, channel))
        return 0;
    const auto it = fillConstants.find(SetLayerKind{set, layerId, kindForChannelIdx(set, channel)});
    return it == fillConstants.end() ? 0 : it->second.texture;
}

// Prefers the full-canvas texture, because once it exists it may carry paint that the constant
// does not. Falls back to the constant and never allocates, which lets it stay const.
GLuint LayerTextures::paintSourceTex(int32_t set, uint32_t layerId, int32_t channel) const
{
    if (!hasChannelIdx(set, channel))
        return 0;
    if (const GLuint texture = find(paintTextures, SetLayerKind{set, layerId, kindForChannelIdx(set, channel)}))
        return texture;
    return fillConstantTex(set, layerId, channel);
}

// Puts the fill value back over whatever was painted on the expanded copy, and stamps the layer.
// Returns false and changes nothing unless both the constant and its copy exist; without a copy
// there is nothing to reset.
bool LayerTextures::resetFillCopy(int32_t set, uint32_t layerId, int32_t channel)
{
    if (!hasChannelIdx(set, channel))
        return false;
    const SetLayerKind key{set, layerId, kindForChannelIdx(set, channel)};
    const auto constant = fillConstants.find(key);
    const GLuint copy = find(paintTextures, key);
    if (constant == fillConstants.end() || copy == 0)
        return false;
    clearTextureToValue(copy, constant->second.format, constant->second.value);
    notePaintChanged(set, layerId);
    return true;
}

// Materialises a fill at canvas size, in the constant's own format. The constant entry stays in
// place, so resetFillCopy() can still find the value. Returns 0 when there is no constant, no
// canvas resolution or no texture.
GLuint LayerTextures::expandFillConstant(const SetLayerKind& key)
{
    const auto constant = fillConstants.find(key);
    const int canvas = canvasResolution(std::get<0>(key));
    if (constant == fillConstants.end() || canvas <= 0)
        return 0;
    const GLuint texture = allocateForFormat(canvas, constant->second.format);
    if (texture == 0)
        return 0;
    clearTextureToValue(texture, constant->second.format, constant->second.value);
    paintTextures[key] = texture;
    return texture;
}

GLuint LayerTextures::maskTex(int32_t set, uint32_t layerId) const
{
    return find(maskTextures, SetLayer{set, layerId});
}

GLuint LayerTextures::maskBasePaintTex(int32_t set, uint32_t layerId) const
{
    return find(maskBasePaintTextures, SetLayer{set, layerId});
}

GLuint LayerTextures::compositeTex(int32_t set, int32_t channel) const
{
    return find(compositeTextures, SetChannel{set, channel});
}

GLuint LayerTextures::bakeTex(int32_t set, BakedMap map) const
{
    return find(bakeTextures, SetMap{set, map});
}

GLuint LayerTextures::pingTex(int32_t set, int32_t index) const
{
    return find(pingTextures, SetIndex{set, index});
}

GLuint LayerTextures::replaySnapshotTex(int32_t set) const
{
    return find(replaySnapshotTextures, set);
}

GLuint LayerTextures::replayMaskAccumTex(int32_t set) const
{
    return find(replayMaskAccumTextures, set);
}

GLuint LayerTextures::replaySmoothBlurTex(int32_t set) const
{
    return find(replaySmoothBlurTextures, set);
}

GLuint LayerTextures::smoothBlurScratchTex(int32_t set) const
{
    return find(smoothBlurScratchTextures, set);
}

GLuint LayerTextures::maskFilterScratchTex(int32_t set) const
{
    return find(maskFilterScratchTextures, set);
}

GLuint LayerTextures::maskEntryPaintTex(int32_t set, uint32_t layerId, uint32_t entryId) const
{
    return find(maskEntryPaintTextures, SetLayerEntry{set, layerId, entryId});
}

GLuint LayerTextures::maskFilterCacheTex(int32_t set, uint32_t layerId, uint32_t entryId) const
{
    return find(maskFilterCacheTextures, SetLayerEntry{set, layerId, entryId});
}

GLuint LayerTextures::belowCacheTex(int32_t set, int32_t channel) const
{
    return find(belowCacheTextures, SetChannel{set, channel});
}

int LayerTextures::canvasResolution(int32_t set) const
{
    const auto it = canvasResolutions.find(set);
    return it == canvasResolutions.end() ? 0 : it->second;
}

// Mesh maps may have a resolution of their own. A missing or non-positive entry means the canvas
// size: with a 2048 canvas, an entry of 0 gives 2048 and an entry of 4096 gives 4096.
int LayerTextures::bakeResolution(int32_t set) const
{
    const auto it = bakeResolutions.find(set);
    return it != bakeResolutions.end() && it->second > 0 ? it->second : canvasResolution(set);
}

// The key is chosen by the caller and compared only for equality, so it must change with every
// input of the filter result.
bool LayerTextures::maskFilterCacheValid(int32_t set, uint32_t layerId, uint32_t entryId, uint64_t key) const
{
    const auto it = maskFilterCacheKeys.find(SetLayerEntry{set, layerId, entryId});
    return it != maskFilterCacheKeys.end() && it->second == key;
}

// True for outdated results as well: after a result is recorded under key 7, asking for key 9 is
// not valid, but there is still a result to show.
bool LayerTextures::maskFilterCacheHasResult(int32_t set, uint32_t layerId, uint32_t entryId) const
{
    return maskFilterCacheKeys.count(SetLayerEntry{set, layerId, entryId}) != 0;
}

// ---- creation on demand ----

GLuint LayerTextures::ensurePaintTex(int32_t set, uint32_t layerId, int32_t channel)
{
    // An index the set does not have must not land on another channel's texture.
    if (!hasChannelIdx(set, channel))
        return 0;
    // Callers ask for the texture to write into it.
    notePaintChanged(set, layerId);
    const SetLayerKind key{set, layerId, kindForChannelIdx(set, channel)};
    if (const GLuint existing = find(paintTextures, key))
        return existing;
    // The fill must be tried before creating an empty texture; otherwise the first stroke on a
    // filled layer would replace the fill with transparency.
    if (const GLuint expanded = expandFillConstant(key))
        return expanded;
    const int canvas = canvasResolution(set);
    if (!gl || canvas <= 0)
        return 0;
    const ChannelFormat format = formatForChannelIdx(set, channel);
    const GLuint texture = allocateForPaintFormat(canvas, format);
    if (texture == 0)
        return 0;
    // Zero in alpha, or in the coverage component of a paired format, makes a new paint texture
    // fully transparent.
    clearPaintTextureToValue(texture, format, kZero);
    paintTextures[key] = texture;
    return texture;
}

namespace {

// Looks the key up; otherwise creates an R8 texture of the set's canvas cleared to `value`.
template <typename Map, typename Key>
GLuint ensureR8(LayerTextures& store, Map& map, const Key& key, int32_t set, float value)
{
    // An existing texture is returned with its pixels untouched; `value` matters only on creation.
    // Its size is not compared with the canvas, so a resolution change has to drop the old
    // textures first.
    if (const GLuint existing = find(map, key))
        return existing;
    const int canvas = store.canvasResolution(set);
    if (canvas <= 0)
        return 0;
    const GLuint texture = store.allocateForFormat(canvas, ChannelFormat::R8);
    if (texture == 0)
        return 0;
    store.clearTextureToValue(texture, ChannelFormat::R8, {value, 0.0f, 0.0f, 0.0f});
    map[key] = texture;
    return texture;
}

// Looks the key up; otherwise creates an RGBA8 texture of undefined content and says so.
template <typename Map, typename Key>
GLuint ensureRgba8(LayerTextures& store, Map& map, const Key& key, int32_t set, bool* created)
{
    // Reset before any return, so the flag is true only when a texture was really made and the
    // caller has to fill it.
    if (created)
        *created = false;
    if (const GLuint existing = find(map, key))
        return existing;
    const int canvas = store.canvasResolution(set);
    if (canvas <= 0)
        return 0;
    const GLuint texture = store.allocateRgba8(canvas);
    if (texture == 0)
        return 0;
    map[key] = texture;
    if (created)
        *created = true;
    return texture;
}

} // namespace

GLuint LayerTextures::ensureMaskEntryPaintTex(int32_t set, uint32_t layerId, uint32_t entryId)
{
    // 0.5 is neutral for the Linear Light blend that paint entries use by default.
    return ensureR8(*this, maskEntryPaintTextures, SetLayerEntry{set, layerId, entryId}, set, 0.5f);
}

// `black` chooses the start value of a new texture only: 0 hides the layer, 1 shows it. Asking
// again with the other value does not repaint an existing mask; reseedMask() works on a different
// texture.
GLuint LayerTextures::ensureMaskBasePaintTex(int32_t set, uint32_t layerId, bool black)
{
    return ensureR8(*this, maskBasePaintTextures, SetLayer{set, layerId}, set, black ? 0.0f : 1.0f);
}

// Two textures under indices 0 and 1, so that a pass can read one while writing the other; GL
// leaves sampling from the texture being rendered to undefined.
void LayerTextures::ensurePingTextures(int32_t set)
{
    ensureR8(*this, pingTextures, SetIndex{set, 0}, set, 0.0f);
    ensureR8(*this, pingTextures, SetIndex{set, 1}, set, 0.0f);
}

void LayerTextures::ensureMaskFilterScratch(int32_t set)
{
    ensureR8(*this, maskFilterScratchTextures, set, set, 0.0f);
}

void LayerTextures::ensureReplayScratch(int32_t set)
{
    ensureR8(*this, replayMaskAccumTextures, set, set, 0.0f);
}

void LayerTextures::ensureSmoothBlurScratch(int32_t set)
{
    // These maps are keyed by set alone, so `set` is passed both as key and as the owner of the
    // canvas size. The clear runs only on creation, because ensureRgba8() leaves new texels
    // undefined.
    for (auto* map : {&replaySmoothBlurTextures, &smoothBlurScratchTextures}) {
        bool created = false;
        const GLuint texture = ensureRgba8(*this, *map, set, set, &created);
        if (created)
            clearTextureToColor(texture, canvasResolution(set), kZero);
    }
}

// Keeps one snapshot per set and replaces it when the wanted format differs. Afterwards the
// texture name may have changed, so fetch it again with replaySnapshotTex(). New content is
// undefined, and if no canvas resolution or texture is available the set is left without a
// snapshot.
void LayerTextures::ensureReplaySnapshotFormat(int32_t set, GLenum internalFormat)
{
    if (!gl)
        return;
    const auto it = replaySnapshotTextures.find(set);
    if (it != replaySnapshotTextures.end() && it->second != 0) {
        // The driver's answer is compared with the requested format, so `internalFormat` must be a
        // sized format such as GL_RGBA8; an unsized one would never match and the texture would be
        // rebuilt on every call.
        GLint current = GL_RGBA8;
        gl->glGetTextureLevelParameteriv(it->second, 0, GL_TEXTURE_INTERNAL_FORMAT, &current);
        if (GLenum(current) == internalFormat)
            return;
        deleteTexture(it->second);
        replaySnapshotTextures.erase(it);
    }
    const int canvas = canvasResolution(set);
    if (canvas < 1)
        return;
    const GLuint texture = allocate(canvas, internalFormat, 1, false, nullptr);
    if (texture != 0)
        replaySnapshotTextures[set] = texture;
}

// When `created` comes back true the texels are undefined, and the caller must render or clear
// them before sampling. The effect, below and above caches follow the same contract.
GLuint LayerTextures::ensurePreLitTex(int32_t set, uint32_t layerId, bool* created)
{
    return ensureRgba8(*this, preLitTextures, SetLayer{set, layerId}, set, created);
}

GLuint LayerTextures::ensureEffectTex(int32_t set, uint32_t layerId, int32_t slot, bool* created)
{
    return ensureRgba8(*this, effectTextures, SetLayerSlot{set, layerId, slot}, set, created);
}

GLuint LayerTextures::ensureBelowCacheTex(int32_t set, int32_t channel, bool* created)
{
    return ensureRgba8(*this, belowCacheTextures, SetChannel{set, channel}, set, created);
}

// The map is ordered by set first, so a set's channels lie next to each other. Starting at the
// smallest possible channel, the loop for set 2 visits (2, 0), (2, 1) and so on, and stops at the
// first key of set 3.
void LayerTextures::releaseBelowCaches(int32_t set)
{
    for (auto it = belowCacheTextures.lower_bound(SetChannel{set, std::numeric_limits<int32_t>::min()});
         it != belowCacheTextures.end() && std::get<0>(it->first) == set;) {
        deleteTexture(it->second);
        it = belowCacheTextures.erase(it);
    }
}

GLuint LayerTextures::ensureAboveCacheTex(int32_t set, int32_t channel, bool* created)
{
    return ensureRgba8(*this, aboveCacheTextures, SetChannel{set, channel}, set, created);
}

// Storage, filtering and start value depend on the kind of map. Zero comes back when there is no
// resolution or GL refuses the texture, and then nothing is recorded.
GLuint LayerTextures::ensureBakeTex(int32_t set, BakedMap map)
{
    const SetMap key{set, map};
    if (const GLuint existing = find(bakeTextures, key))
        return existing;
    const int size = bakeResolution(set);
    if (!gl || size <= 0)
        return 0;
    GLuint texture = 0;
    switch (map) {
    case BakedMap::AO:
    case BakedMap::Curvature:
    case BakedMap::Thickness:
        // Scalar maps need one component; the swizzle lets shaders sample them as opaque grey.
        texture = allocate(size, GL_R16, kMipChain, true, kSwizzleRRR1);
        if (texture != 0)
            clearAllLevels(gl, texture, GL_RED, kZero.data());
        break;
    case BakedMap::MaterialID:
        texture = allocate(size, GL_RGBA8, 1, false, nullptr);
        if (texture != 0) {
            // Material ids must not be interpolated: a blend of two neighbouring ids would read as
            // a third one that is not there. For the same reason the map has no mip chain.
            gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, kOpaqueBlack.data());
        }
        break;
    default: // Normal, WorldNormal, Position and anything unknown
        // Half floats can hold negative values and values above 1, which an 8-bit normalised
        // format would clamp.
        texture = allocate(size, GL_RGBA16F, kMipChain, false, nullptr);
        if (texture != 0)
            clearAllLevels(gl, texture, GL_RGBA, kOpaqueBlack.data());
        break;
    }
    if (texture != 0) {
        bakeTextures[key] = texture;
        // Creation counts as a write, so that anything which sampled this map as missing sees its
        // stamp move.
        markBakeWritten(set, map);
    }
    return texture;
}

// Callers ensure the texture, render the filter result into it and only then call
// markMaskFilterCacheValid(). Marking first would let maskFilterCacheValid() approve pixels that
// were never drawn.
GLuint LayerTextures::ensureMaskFilterCacheTex(int32_t set, uint32_t layerId, uint32_t entryId)
{
    const SetLayerEntry key{set, layerId, entryId};
    if (const GLuint existing = find(maskFilterCacheTextures, key))
        return existing;
    // A new cache texture holds no result yet, whatever key was recorded before.
    maskFilterCacheKeys.erase(key);
    return ensureR8(*this, maskFilterCacheTextures, key, set, 0.0f);
}

void LayerTextures::markMaskFilterCacheValid(int32_t set, uint32_t layerId, uint32_t entryId, uint64_t key)
{
    maskFilterCacheKeys[SetLayerEntry{set, layerId, entryId}] = key;
}

// ---- folder buffers ----

GLuint LayerTextures::acquireFolderBuf(int32_t set)
{
    // Reuses the buffer released last before creating a new one. Neither kind is cleared here: a
    // reused buffer still has its previous pixels and a new one is undefined, so the caller must
    // initialise it.
    auto freeIt = freeFolderBuffers.find(set);
    if (freeIt != freeFolderBuffers.end() && !freeIt->second.empty()) {
        const GLuint texture = freeIt->second.back();
        freeIt->second.pop_back();
        return texture;
    }
    const int canvas = canvasResolution(set);
    if (!gl || canvas <= 0)
        return 0;
    const GLuint texture = allocateRgba8(canvas);
    // The list keeps ownership while the buffer is lent out, which is how clearAll() can delete
    // buffers that were never released.
    if (texture != 0)
        folderBuffers[set].push_back(texture);
    return texture;
}

// Release a buffer exactly once per acquire. A name pushed twice would be handed to two users, who
// would overwrite each other.
void LayerTextures::releaseFolderBuf(int32_t set, GLuint texture)
{
    if (texture != 0)
        freeFolderBuffers[set].push_back(texture);
}

// ---- mipmaps ----

// ---- channel removal ----

void LayerTextures::markPaintKindOrphaned(int32_t set, ChannelKind kind)
{
    orphanedPaintKinds[set].insert(kind);
}

void LayerTextures::clearPaintKindOrphan(int32_t set, ChannelKind kind)
{
    const auto it = orphanedPaintKinds.find(set);
    if (it == orphanedPaintKinds.end())
        return;
    // The set's entry goes away with its last kind, so an entry in the map means that at least one
    // kind is still orphaned.
    it->second.erase(kind);
    if (it->second.empty())
        orphanedPaintKinds.erase(it);
}

// Keys are ordered by set, layer and kind, so the textures of one kind are scattered among the
// layers and the whole map is walked. The set is stamped once, even when no texture matched.
void LayerTextures::dropPaintTexturesForKind(int32_t set, ChannelKind kind)
{
    noteSetChanged(set);
    for (auto it = paintTextures.begin(); it != paintTextures.end();) {
        if (std::get<0>(it->first) == set && std::get<2>(it->first) == kind) {
            deleteTexture(it->second);
            it = paintTextures.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- document textures by key ----

namespace {

// Deletes the map's texture under `k`, when there is one; whether there was.
template <typename Map, typename Key, typename Delete>
bool eraseStoredTexture(Map& map, const Key& k, Delete&& deleteTexture)
{
    const auto it = map.find(k);
    if (it == map.end())
        return false;
    deleteTexture(it->second);
    map.erase(it);
    return true;
}

} // namespace

// Paint takes the expanding lookup, because a caller asking for the document texture gets the
// full-canvas one and not the fill constant. The other kinds are plain lookups.
GLuint LayerTextures::texture(const DocTextureKey& key)
{
    if (key.kind == DocTextureKey::LayerPaint)
        return paintTex(key.setIndex, key.layerId, key.channel);
    return holds(key) ? storedTexture(key) : 0;
}

// Never allocates. A layer with only a fill constant counts as held, since storedTexture() reports
// the constant for it.
bool LayerTextures::holds(const DocTextureKey& key) const
{
    return storedTexture(key) != 0;
}

GLuint LayerTextures::storedTexture(const DocTextureKey& key) const
{
    switch (key.kind) {
    case DocTextureKey::LayerPaint:
        return paintSourceTex(key.setIndex, key.layerId, key.channel);
    case DocTextureKey::LayerMask:
        return maskBasePaintTex(key.setIndex, key.layerId);
    case DocTextureKey::MeshMap:
        // The baked map index is cast to the enum only after the key confirms that it names a
        // texture.
        return key.namesTexture() ? bakeTex(key.setIndex, BakedMap(key.bakedMap)) : 0;
    case DocTextureKey::MaskEntryPaint:
        return maskEntryPaintTex(key.setIndex, key.layerId, key.maskEntryId);
    }
    return 0;
}

// Paint is stamped as changed by this call, so use texture() or holds() for mere reading. A layer
// mask is only looked up here and may come back as 0.
GLuint LayerTextures::ensureTexture(const DocTextureKey& key)
{
    switch (key.kind) {
    case DocTextureKey::LayerPaint:
        return ensurePaintTex(key.setIndex, key.layerId, key.channel);
    case DocTextureKey::LayerMask:
        return maskBasePaintTex(key.setIndex, key.layerId); // made by reconciliation only
    case DocTextureKey::MeshMap:
        return key.namesTexture() ? ensureBakeTex(key.setIndex, BakedMap(key.bakedMap)) : 0;
    case DocTextureKey::MaskEntryPaint:
        return ensureMaskEntryPaintTex(key.setIndex, key.layerId, key.maskEntryId);
    }
    return 0;
}

int LayerTextures::resolution(const DocTextureKey& key) const
{
    return key.kind == DocTextureKey::MeshMap ? bakeResolution(key.setIndex) : canvasResolution(key.setIndex);
}

// Deletes one stored texture and moves the paint or bake stamp only if something was there. For
// paint just the full-canvas texture goes; a fill constant under the same key remains.
void LayerTextures::dropTexture(const DocTextureKey& key)
{
    auto release = [this](GLuint texture) { deleteTexture(texture); };
    switch (key.kind) {
    case DocTextureKey::LayerPaint:
        // The layer now reads as never painted on that channel.
        if (hasChannelIdx(key.setIndex, key.channel) &&
            eraseStoredTexture(
                paintTextures,
                SetLayerKind{key.setIndex, key.layerId, kindForChannelIdx(key.setIndex, key.channel)},
                release))
            notePaintChanged(key.setIndex, key.layerId);
        break;
    case DocTextureKey::LayerMask:
        // The evaluated mask keeps its pixels until the next evaluation, which stamps it.
        eraseStoredTexture(maskBasePaintTextures, SetLayer{key.setIndex, key.layerId}, release);
        break;
    case DocTextureKey::MeshMap:
        if (key.namesTexture() &&
            eraseStoredTexture(bakeTextures, SetMap{key.setIndex, BakedMap(key.bakedMap)}, release))
            markBakeWritten(key.setIndex, BakedMap(key.bakedMap));
        break;
    case DocTextureKey::MaskEntryPaint:
        eraseStoredTexture(maskEntryPaintTextures, SetLayerEntry{key.setIndex, key.layerId, key.maskEntryId},
                           release);
        break;
    }
}

// Zero means that the map was never written, as real serials start at 1.
uint64_t LayerTextures::bakeStamp(int32_t set, BakedMap map) const
{
    const auto it = bakeStamps.find(SetMap{set, map});
    return it != bakeStamps.end() ? it->second : 0;
}

void LayerTextures::markBakeWritten(int32_t set, BakedMap map)
{
    bakeStamps[SetMap{set, map}] = nextLayerTextureSerial();
}

// ---- selection ----

void LayerTextures::ensureSelectionTex(int32_t set)
{
    ensureR8(*this, selectionTextures, set, set, 0.0f);
}

GLuint LayerTextures::selectionTex(int32_t set) const
{
    return find(selectionTextures, set);
}

bool LayerTextures::hasSelection(int32_t set) const
{
    const auto it = selectionPresent.find(set);
    return it != selectionPresent.end() && it->second;
}

// The flag is kept apart from the pixels: creating, filling or editing the selection texture does
// not set it, yet readSelection() and selectionClip() refuse to work without it.
void LayerTextures::setHasSelection(int32_t set, bool present)
{
    selectionPresent[set] = present;
}

// Creates the texture if needed and sets every texel. Neither the presence flag nor the generation
// changes here, so the caller updates them with setHasSelection() and markSelectionChanged().
void LayerTextures::selectionFill(int32_t set, float value)
{
    if (!gl)
        return;
    ensureSelectionTex(set);
    const GLuint texture = selectionTex(set);
    if (texture != 0)
        clearTextureToValue(texture, ChannelFormat::R8, {std::clamp(value, 0.0f, 1.0f), 0.0f, 0.0f, 0.0f});
}

// The texture must already exist, and the bytes must be exactly one per canvas texel: a 1024
// canvas needs 1048576. Anything else is refused before GL reads from the buffer.
bool LayerTextures::uploadSelectionPixels(int32_t set, const std::vector<uint8_t>& bytes, int size)
{
    const GLuint texture = selectionTex(set);
    if (!gl || texture == 0 || size <= 0 || canvasResolution(set) != size ||
        bytes.size() != size_t(size) * size_t(size))
        return false;
    // Rows of bytes are tightly packed; the default 4-byte alignment would read past odd-sized rows.
    PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1);
    gl->glTextureSubImage2D(texture, 0, 0, 0, size, size, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    return true;
}

bool LayerTextures::readSelectionPixels(int32_t set, std::vector<uint8_t>& bytes, int& size)
{
    const GLuint texture = selectionTex(set);
    const int canvas = canvasResolution(set);
    if (!gl || texture == 0 || canvas <= 0)
        return false;
    std::vector<uint8_t> pixels(size_t(canvas) * size_t(canvas), 0);
    // Discards errors left by earlier calls, so that the check after the read judges this read
    // alone. The limit of 64 prevents an endless loop if the context keeps reporting errors.
    for (int i = 0; i < 64 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
    GLenum error = GL_NO_ERROR;
    {
        PixelStoreScope store(gl, PixelStoreScope::Direction::Pack, 1);
        gl->glGetTextureImage(texture, 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
        error = gl->glGetError();
    }
    // A failed read must not come back as an empty (all zero) selection.
    if (error != GL_NO_ERROR)
        return false;
    // Outputs are assigned only after success, so a failed read leaves the caller's buffer and
    // size as they were.
    bytes.swap(pixels);
    size = canvas;
    return true;
}

// The size is tested before the texture is created, so a bad call leaves no empty selection
// texture behind.
bool LayerTextures::writeSelection(int32_t set, const std::vector<uint8_t>& bytes, int size)
{
    if (size <= 0)
        return false;
    ensureSelectionTex(set);
    return uploadSelectionPixels(set, bytes, size);
}

// Returns the selection widened by `dilate` in the copy only; the texture keeps its pixels. The
// outputs change only on success, which selectionClip() relies on.
bool LayerTextures::readSelection(int32_t set, std::vector<uint8_t>& bytes, int& size, int dilate)
{
    if (!hasSelection(set))
        return false;
    int read = 0;
    std::vector<uint8_t> pixels;
    if (!readSelectionPixels(set, pixels, read))
        return false;
    if (dilate > 0)
        SelectionMorphology::dilate(pixels, read, dilate);
    bytes.swap(pixels);
    size = read;
    return true;
}

// The common read, change and upload path of the selection operations. A missing selection starts
// as all zeros. `edit` must keep the vector at size * size bytes, or the upload rejects it.
// Callers report the change through markSelectionChanged().
void LayerTextures::editSelection(int32_t set, const std::function<void(std::vector<uint8_t>&, int)>& edit)
{
    ensureSelectionTex(set);
    std::vector<uint8_t> pixels;
    int size = 0;
    // Nothing is written back when the read failed.
    if (!readSelectionPixels(set, pixels, size))
        return;
    edit(pixels, size);
    uploadSelectionPixels(set, pixels, size);
}

void LayerTextures::selectionInvert(int32_t set)
{
    editSelection(set, [](std::vector<uint8_t>& pixels, int) {
        // Partial selection is mirrored too: 0 becomes 255 and 200 becomes 55.
        for (uint8_t& b : pixels)
            b = uint8_t(255 - b);
    });
}

void LayerTextures::selectionGrow(int32_t set, int iterations, const std::vector<uint8_t>& region)
{
    if (iterations <= 0)
        return;
    editSelection(set, [&](std::vector<uint8_t>& pixels, int size) {
        SelectionMorphology::dilate(pixels, size, iterations, region);
    });
}

void LayerTextures::selectionShrink(int32_t set, int iterations, const std::vector<uint8_t>& region)
{
    if (iterations <= 0)
        return;
    editSelection(set, [&](std::vector<uint8_t>& pixels, int size) {
        SelectionMorphology::erode(pixels, size, iterations, region);
    });
}

void LayerTextures::selectionFeather(int32_t set, int radius, const std::vector<uint8_t>& region)
{
    if (radius <= 0)
        return;
    editSelection(set, [&](std::vector<uint8_t>& pixels, int size) {
        SelectionMorphology::boxFeather(pixels, size, radius, region);
    });
}

void LayerTextures::applySelectionMask(int32_t set, const std::vector<uint8_t>& mask, int size, bool add,
                                       bool subtract, int grow)
{
    ensureSelectionTex(set);
    if (selectionTex(set) == 0 || size <= 0 || canvasResolution(set) != size ||
        mask.size() != size_t(size) * size_t(size))
        return;
    // Grown in a copy, since the caller's mask is const, and before combining, so that only the
    // new area widens and not the selection already there.
    std::vector<uint8_t> m = mask;
    if (grow > 0)
        SelectionMorphology::dilate(m, size, grow);
    std::vector<uint8_t> result;
    if (subtract || add) {
        int read = 0;
        if (!readSelectionPixels(set, result, read) || read != size)
            return;
        // Subtract wins when both flags are set. With a selection byte of 200 and a mask byte of
        // 100, subtracting gives min(200, 155) = 155 and adding gives max(200, 100) = 200. A mask
        // byte of 255 always subtracts to 0.
        for (size_t i = 0; i < result.size(); ++i)
            result[i] = subtract ? std::min<uint8_t>(result[i], uint8_t(255 - m[i])) : std::max(result[i], m[i]);
    } else {
        result.swap(m);
    }
    uploadSelectionPixels(set, result, size);
}

// Returns a copy of the selection, read from the GPU only when the generation or the dilation
// differs from the cached one. One result is kept per set, so alternating between two dilations
// reads back every time.
bool LayerTextures::selectionClip(int32_t set, int dilate, std::vector<uint8_t>& bytes, int& size)
{
    if (!hasSelection(set))
        return false;
    ClipCache& cache = clipCache[set];
    const auto genIt = selectionGeneration.find(set);
    const uint64_t generation = genIt == selectionGeneration.end() ? 0 : genIt->second;
    // The empty test covers a cache entry just created by the lookup above, whose other fields
    // could happen to match.
    if (cache.generation != generation || cache.dilation != dilate || cache.pixels.empty()) {
        // Emptied before the read: if that fails, the cache stays empty and the next call tries
        // again instead of returning old pixels.
        cache.pixels.clear();
        int read = 0;
        if (!readSelection(set, cache.pixels, read, dilate))
            return false;
        cache.size = read;
        cache.generation = generation;
        cache.dilation = dilate;
    }
    bytes = cache.pixels;
    size = cache.size;
    return true;
}

// Call after every change to the selection pixels. Without it selectionClip() keeps returning the
// copy it read earlier, because the pixel operations do not touch the generation themselves.
void LayerTextures::markSelectionChanged(int32_t set)
{
    ++selectionGeneration[set];
    clipCache.erase(set);
}

} // namespace tsln::render
