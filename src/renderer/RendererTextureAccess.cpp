// The renderer's texture access: read-backs, uploads, duplication, merging, mask re-seed, selection
// dilation, coverage masks and histograms of the document's GPU textures.
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "renderer/RendererStages.h"

#include "mesh/UvCoverage.h"
#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/HalfFloatImage.h"
#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tsln::render {

namespace {

// Checks the plain int before it is cast to BakedMap. Valid values run from 0 to kBakedMapCount -
// 1.
bool validMap(int map)
{
    return map >= 0 && map < kBakedMapCount;
}

// AO, Curvature and Thickness are stored as R16; the others but MaterialID as RGBA16F.
bool isScalarMap(BakedMap map)
{
    return map == BakedMap::AO || map == BakedMap::Curvature || map == BakedMap::Thickness;
}

} // namespace

// Guards every later use of textureSets[set]: a missing project, a negative index and an index
// past the end all give false.
bool Renderer::hasTextureSet(int set) const
{
    return m_project && set >= 0 && set < static_cast<int>(m_project->textureSets.size());
}

// To be called after a set's pixels were changed through GL, which the document model knows
// nothing about. It requests a new composite and makes the results derived from the old pixels
// stale.
void Renderer::markTexturesWritten(int set)
{
    FrameState& f = m_stages->frameState;
    requestSetComposite(f, set);
    f.staleCacheSets.insert(set);
    // The new pixels may be the ones a mask is evaluated from, so a pending permission to skip
    // that evaluation is withdrawn.
    f.skipMaskEvaluation = false;
    f.lightDirtyMarks = false;
    // Cached mask filter results are keyed on this counter: new pixels must not meet an old result.
    ++f.changeCounters[set];
}

// ---------------------------------------------------------------------------------------------
// Read-backs

namespace {

// A canvas-sized texture of the set as 8-bit RGBA or grey; null when the texture is absent.
QImage readCanvas(const LayerTextures& store, const TextureTransfer& transfer, int set, GLuint tex, bool grey)
{
    if (tex == 0)
        return {};
    const int res = store.canvasResolution(set);
    return grey ? transfer.readTextureR8(tex, res) : transfer.readTextureRGBA8(tex, res);
}

} // namespace

// Paint comes back as 8-bit RGBA, masks as 8-bit grey and mesh maps as 8-bit RGBA. The image
// passed in is handed to the transfer for paint and mask reads only; mesh map reads ignore it.
QImage Renderer::readTexture(const DocTextureKey& key, QImage into)
{
    // A layer replay still under way would leave the paint or mask incomplete, so it is finished
    // before reading. Mesh maps are not written by replays and need no wait.
    if (key.kind != DocTextureKey::MeshMap)
        finishLayerReplays();
    const GLuint tex = key.namesTexture() ? m_stages->layerTextures.texture(key) : 0;
    if (tex == 0)
        return {};
    const int res = m_stages->layerTextures.resolution(key);
    switch (key.kind) {
    case DocTextureKey::LayerPaint:
        return m_stages->textureTransfer.readTextureRGBA8(tex, res, std::move(into));
    case DocTextureKey::LayerMask:
    case DocTextureKey::MaskEntryPaint:
        return m_stages->textureTransfer.readTextureR8(tex, res, std::move(into));
    case DocTextureKey::MeshMap:
        // Scalar maps are read as grey and then widened, so callers get RGBA for every mesh map. A
        // grey value of 128 becomes 128, 128, 128 with alpha 255.
        if (isScalarMap(BakedMap(key.bakedMap))) {
            const QImage grey = m_stages->textureTransfer.readTextureR8(tex, res);
            return grey.isNull() ? QImage() : grey.convertToFormat(QImage::Format_RGBA8888);
        }
        return m_stages->textureTransfer.readTextureRGBA8(tex, res);
    }
    return {};
}

bool Renderer::holdsTexture(const DocTextureKey& key) const
{
    return key.namesTexture() && m_stages->layerTextures.holds(key);
}

// Returns a mesh map's texels at their stored 16-bit precision, the counterpart of
// uploadTextureRaw. MaterialID is refused because it is stored in neither of the two 16-bit
// formats handled here. An empty array means there was nothing to read.
QByteArray Renderer::readTextureRaw(const DocTextureKey& key)
{
    if (key.kind != DocTextureKey::MeshMap || !key.namesTexture() ||
        BakedMap(key.bakedMap) == BakedMap::MaterialID)
        return {};
    const GLuint tex = m_stages->layerTextures.texture(key);
    const int res = m_stages->layerTextures.resolution(key);
    if (tex == 0 || res <= 0)
        return {};
    return isScalarMap(BakedMap(key.bakedMap)) ? m_stages->textureTransfer.readTextureR16Raw(tex, res)
                                               : m_stages->textureTransfer.readTextureRgba16fRaw(tex, res);
}

// The evaluated mask is a derived texture, so pending evaluation work is done before the
// read-back. This makes the call heavier than a plain read.
QImage Renderer::readLayerMaskEvaluated(int set, uint32_t layerId)
{
    ensureCompositeUpToDate();
    return readCanvas(m_stages->layerTextures, m_stages->textureTransfer, set,
                      m_stages->layerTextures.maskTex(set, layerId), true);
}

QImage Renderer::readChannelComposite(int set, int channel)
{
    ensureCompositeUpToDate();
    return readCanvas(m_stages->layerTextures, m_stages->textureTransfer, set,
                      m_stages->layerTextures.compositeTex(set, channel), false);
}

// Keeps 16 bits per component, where readTexture reduces the same maps to 8. Scalar maps become
// 16-bit grey images and the others 64-bit RGBA.
QImage Renderer::readBakeOutputHDR(int set, int map)
{
    if (!validMap(map))
        return {};
    const auto kind = static_cast<BakedMap>(map);
    const GLuint tex = m_stages->layerTextures.bakeTex(set, kind);
    const int res = m_stages->layerTextures.bakeResolution(set);
    if (tex == 0 || res <= 0)
        return {};
    if (isScalarMap(kind))
        return r16ToGrayscale16(m_stages->textureTransfer.readTextureR16Raw(tex, res), res);
    return rgba16fToRgba64(m_stages->textureTransfer.readTextureRgba16fRaw(tex, res), res);
}

QImage Renderer::readBakeThumbnail(int set, int map, int side)
{
    if (!validMap(map))
        return {};
    return m_stages->meshMapThumbnails.read(m_stages->layerTextures, m_stages->textureTransfer, set,
                                           static_cast<BakedMap>(map), side);
}

// Reads one texel of mip level 0 without filtering and returns its components from 0 to 1. GL
// converts to bytes on the way, so the result moves in steps of 1/255 and stored values outside
// that range are clamped. An unreadable map gives four zeros, which a black texel with zero alpha
// would give too.
std::array<float, 4> Renderer::readBakeTexel(int set, int map, float u, float v)
{
    std::array<float, 4> texel{0.0f, 0.0f, 0.0f, 0.0f};
    if (!m_gl || !validMap(map))
        return texel;
    const GLuint tex = m_stages->layerTextures.bakeTex(set, static_cast<BakedMap>(map));
    const int res = m_stages->layerTextures.bakeResolution(set);
    if (tex == 0 || res <= 0)
        return texel;
    auto toTexel = [res](float t) {
        const float scaled = t * static_cast<float>(res);
        if (!(scaled >= 0.0f)) // negative or NaN
            return 0;
        // The inner limit is applied before the cast, because casting a float too large for an int
        // is undefined. The outer one handles the far edge: at res 1024, 0.5 gives texel 512,
        // while 1.0 scales to 1024 and is brought back to 1023.
        return std::min(res - 1, static_cast<int>(std::min(scaled, static_cast<float>(res))));
    };
    unsigned char bytes[4] = {0, 0, 0, 0};
    {
        // The pack setting is confined to this one read by the scope. The 4 passed to GL is the
        // size of the byte buffer, which holds exactly one RGBA texel.
        PixelStoreScope pack(m_gl, PixelStoreScope::Direction::Pack, 1);
        m_gl->glGetTextureSubImage(tex, 0, toTexel(u), toTexel(v), 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, bytes);
    }
    for (int i = 0; i < 4; ++i)
        texel[i] = static_cast<float>(bytes[i]) / 255.0f;
    return texel;
}

// ---------------------------------------------------------------------------------------------
// Coverage masks

QImage Renderer::uvCoverageMask() const
{
    if (!m_stages->gbufferBuilder.ready())
        return {};
    // A deep copy, so the caller's image does not depend on the builder's own mask, which may be
    // rebuilt later.
    return m_stages->gbufferBuilder.cpuUvMask().copy();
}

// Computes the coverage on the CPU straight from the mesh, so it needs neither GL nor a built
// surface and works at any positive resolution. The set index is only checked for being negative,
// not against the project.
QImage Renderer::uvCoverageMaskForSet(int set, int res) const
{
    if (!m_mesh || set < 0 || res <= 0)
        return {};
    const std::vector<uint8_t> mask = UvCoverage::compute(*m_mesh, res, set);
    // The row copy below reads res bytes for each of res rows. A mask of any other size would be
    // read out of bounds, so it gives a null image instead.
    if (mask.size() != static_cast<size_t>(res) * static_cast<size_t>(res))
        return {};
    QImage image(res, res, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    // Copied row by row because QImage pads each row to a multiple of 4 bytes while the mask is
    // tightly packed. At res 5 a row takes 8 bytes in the image but 5 in the mask.
    for (int y = 0; y < res; ++y)
        std::memcpy(image.scanLine(y), mask.data() + static_cast<size_t>(y) * res, static_cast<size_t>(res));
    return image;
}

// ---------------------------------------------------------------------------------------------
// Uploads

// Through the upload ring when it takes the image, else synchronously; then the write is marked.
void Renderer::writeImage(int set, GLuint tex, int res, const QImage& image, bool singleChannel)
{
    if (singleChannel) {
        if (!asyncUploadR8(m_gl, m_stages->uploadRing.get(), tex, res, image))
            m_stages->textureTransfer.uploadTextureR8(tex, res, image);
    } else if (!asyncUploadRgba8(m_gl, m_stages->uploadRing.get(), tex, res, image)) {
        m_stages->textureTransfer.uploadTextureRGBA8(tex, res, image);
    }
    markTexturesWritten(set);
}

void Renderer::releaseIdleUploadSlots()
{
    if (m_stages->uploadRing)
        m_stages->uploadRing->releaseIdleSlots();
}

// Only warns; the upload goes ahead and the image is rescaled.
void Renderer::warnRescaledMeshMap(const DocTextureKey& key, const QImage& image, int res)
{
    if (!image.isNull() && res > 0 && (image.width() != res || image.height() != res))
        qWarning("Renderer::uploadBakeOutput: bake (set=%d, map=%d) loaded at %dx%d but project bakeResolution is "
                 "%dx%d. Bilinear rescaling will reduce precision — re-bake recommended.",
                 key.setIndex, key.bakedMap, image.width(), image.height(), res, res);
}

// Must run after the new pixels are in level 0, since the smaller mip levels are built from it.
// MaterialID gets no mip levels here: averaging neighbouring ids would produce values that stand
// for no material.
void Renderer::endMeshMapWrite(const DocTextureKey& key, GLuint tex)
{
    m_stages->layerTextures.markBakeWritten(key.setIndex, static_cast<BakedMap>(key.bakedMap));
    if (static_cast<BakedMap>(key.bakedMap) != BakedMap::MaterialID)
        m_gl->glGenerateTextureMipmap(tex);
}

// Gives no result: a null image, a key that names no texture or a texture that cannot be made all
// leave things unchanged. Paint and masks are finished after the write, while mesh maps also need
// their mip levels rebuilt.
void Renderer::uploadTexture(const DocTextureKey& key, const QImage& image)
{
    if (image.isNull() || !key.namesTexture())
        return;
    // An upload writes a layer, mask or mesh-map texture: composites still to be made are left to
    // the frames. A layer's replay asked for before it ends first, as when it ran at once; so does
    // an upload written in bands, which came before.
    finishUpload();
    syncLayers(0);
    if (key.kind != DocTextureKey::MeshMap)
        finishLayerReplays();
    const GLuint tex = m_stages->layerTextures.ensureTexture(key);
    if (tex == 0)
        return;
    const int res = m_stages->layerTextures.resolution(key);
    if (key.kind != DocTextureKey::MeshMap) {
        // Of the kinds that reach this point only LayerPaint has four channels; both mask kinds
        // are written as a single one.
        writeImage(key.setIndex, tex, res, image, key.kind != DocTextureKey::LayerPaint);
        return;
    }
    warnRescaledMeshMap(key, image, res);
    writeImage(key.setIndex, tex, res, image, false);
    endMeshMapWrite(key, tex);
}

// Writes stored 16-bit texels back without passing through 8-bit images. False means the key or
// data was refused, no texture could be made, or the transfer failed.
bool Renderer::uploadTextureRaw(const DocTextureKey& key, const QByteArray& data)
{
    if (key.kind != DocTextureKey::MeshMap || !key.namesTexture() || data.isEmpty() ||
        static_cast<BakedMap>(key.bakedMap) == BakedMap::MaterialID)
        return false;
    finishUpload(); // as uploadTexture
    syncLayers(0);
    const GLuint tex = m_stages->layerTextures.ensureTexture(key);
    const int res = m_stages->layerTextures.resolution(key);
    if (tex == 0 || res <= 0)
        return false;
    // The data is described as res x res, the same size as the texture, so no rescaling is asked
    // for. At res 1024 that is 2097152 bytes for an R16 map and 8388608 for an RGBA16F one.
    const bool ok = isScalarMap(BakedMap(key.bakedMap))
                        ? m_stages->textureTransfer.uploadTextureR16Raw(tex, res, data, res, res)
                        : m_stages->textureTransfer.uploadTextureRgba16fRaw(tex, res, data, res, res);
    // A failed transfer may still have written part.
    m_stages->layerTextures.markBakeWritten(key.setIndex, static_cast<BakedMap>(key.bakedMap));
    if (!ok)
        return false;
    // Reached only after a full transfer: the mip levels are derived from the new level 0, and
    // only then is the set offered for a new composite.
    m_gl->glGenerateTextureMipmap(tex);
    markTexturesWritten(key.setIndex);
    return true;
}

// Unlike the uploads, this does not call markTexturesWritten, so dropping a texture requests no
// composite here.
void Renderer::dropTexture(const DocTextureKey& key)
{
    if (key.kind != DocTextureKey::MeshMap)
        finishLayerReplays(); // or it would make the texture again
    m_stages->layerTextures.dropTexture(key);
    // A mask's painted pixels or a mesh map now read as never written: cached filters are stale.
    if (key.kind != DocTextureKey::LayerPaint)
        ++m_stages->frameState.changeCounters[key.setIndex];
}

void Renderer::reseedLayerMask(int set, uint32_t layerId, bool initialBlack)
{
    if (!m_stages->layerTextures.isInitialized())
        return;
    // The layers are reconciled first so that the store knows the layer as the document now has
    // it. The seed then replaces the mask's pixels, and the set is marked because they changed.
    syncLayersIfDirty();
    m_stages->layerTextures.reseedMask(set, layerId, initialBlack);
    markTexturesWritten(set);
}

// ---------------------------------------------------------------------------------------------
// Histograms

ChannelHistogram Renderer::computeChannelHistogram(int set, uint32_t layerId, int channelKind)
{
    if (!m_gl || !m_stages->histogramBuilder.isInitialized() || !m_stages->layerTextures.isInitialized() ||
        !hasTextureSet(set))
        return {};
    const int res = m_stages->layerTextures.canvasResolution(set);
    if (res <= 0)
        return {};
    const std::vector<Channel>& channels = m_project->textureSets[set].channels;
    // Callers name the channel by kind, but the store addresses textures by position in the set's
    // channel list. The first channel of that kind gives the position; none gives an empty
    // histogram.
    const auto found = std::find_if(channels.begin(), channels.end(), [channelKind](const Channel& c) {
        return static_cast<int>(c.kind) == channelKind;
    });
    if (found == channels.end())
        return {};
    const int channel = static_cast<int>(found - channels.begin());
    // Paint still being replayed would be counted half done, so replays end before the texture is
    // looked up.
    finishLayerReplays();
    const GLuint paint = m_stages->layerTextures.paintTex(set, layerId, channel);
    if (paint == 0)
        return {};
    // Colour channels are counted straight from the paint texture. The builder is told whether the
    // format is sRGB, because that decides how sampled values relate to stored ones.
    if (!channelIsScalar(found->kind))
        return m_stages->histogramBuilder.compute(
            paint, res, channelFormatIsSrgb(m_stages->layerTextures.formatForChannelIdx(set, channel)));
    // Scalar channels are first spread into a borrowed RGBA8 buffer, which the histogram then
    // reads as linear data. The buffer must go back to the pool, so nothing may return between
    // here and the release.
    const GLuint scratch = m_stages->layerTextures.acquireFolderBuf(set);
    if (scratch == 0)
        return {};
    m_stages->maskRenderer.seedRgba8FromScalar(paint, scratch, res);
    const ChannelHistogram histogram = m_stages->histogramBuilder.compute(scratch, res, false);
    m_stages->layerTextures.releaseFolderBuf(set, scratch);
    return histogram;
}

uint64_t Renderer::layerPaintStamp(int set, uint32_t layerId) const
{
    return m_stages->layerTextures.paintStamp(set, layerId);
}

uint64_t Renderer::layerMaskStamp(int set, uint32_t layerId) const
{
    return m_stages->layerTextures.maskStamp(set, layerId);
}

// Counts the mask texture as it stands, without evaluating pending mask changes first. It follows
// the same scratch route as scalar channels, since a mask has a single component too.
ChannelHistogram Renderer::computeMaskHistogram(int set, uint32_t layerId)
{
    if (!m_gl || !m_project || !m_stages->histogramBuilder.isInitialized() ||
        !m_stages->layerTextures.isInitialized())
        return {};
    const int res = m_stages->layerTextures.canvasResolution(set);
    const GLuint mask = m_stages->layerTextures.maskTex(set, layerId);
    if (res <= 0 || mask == 0)
        return {};
    const GLuint scratch = m_stages->layerTextures.acquireFolderBuf(set);
    if (scratch == 0)
        return {};
    m_stages->maskRenderer.seedRgba8FromScalar(mask, scratch, res);
    const ChannelHistogram histogram = m_stages->histogramBuilder.compute(scratch, res, false);
    m_stages->layerTextures.releaseFolderBuf(set, scratch);
    return histogram;
}

int Renderer::canvasResolution(int set) const
{
    return m_stages->layerTextures.canvasResolution(set);
}

int Renderer::bakeResolution(int set) const
{
    return m_stages->layerTextures.bakeResolution(set);
}

void Renderer::markPaintKindOrphaned(int set, ChannelKind kind)
{
    m_stages->layerTextures.markPaintKindOrphaned(set, kind);
}

void Renderer::clearPaintKindOrphan(int set, ChannelKind kind)
{
    m_stages->layerTextures.clearPaintKindOrphan(set, kind);
}

bool Renderer::isPaintKindOrphaned(int set, ChannelKind kind) const
{
    return m_stages->layerTextures.isPaintKindOrphaned(set, kind);
}

void Renderer::dropPaintTexturesForKind(int set, ChannelKind kind)
{
    m_stages->layerTextures.dropPaintTexturesForKind(set, kind);
}

// Picks the texture a stroke writes to: the channel's paint, a painted mask entry, or the mask's
// base when entryId is 0. Paint and entry textures are made on demand, but the base is only looked
// up, so 0 is a normal answer there. The channel has no effect for mask strokes.
GLuint Renderer::strokeTargetTexture(int set, uint32_t layerId, bool toMask, uint32_t entryId, int channel)
{
    LayerTextures& store = m_stages->layerTextures;
    if (!toMask)
        return store.ensurePaintTex(set, layerId, channel);
    return entryId != 0 ? store.ensureMaskEntryPaintTex(set, layerId, entryId)
                        : store.maskBasePaintTex(set, layerId);
}

bool Renderer::holdsChannelTextures() const
{
    return m_stages->layerTextures.holdsChannelTextures();
}

GLuint Renderer::compositeTexture(int set, int channel) const
{
    return m_stages->layerTextures.compositeTex(set, channel);
}

GLuint Renderer::layerMaskTexture(int set, uint32_t layerId) const
{
    return m_stages->layerTextures.maskTex(set, layerId);
}

GLuint Renderer::meshMapTexture(int set, BakedMap map) const
{
    // Goes through shownMeshMap and not straight to the bake texture that readBakeTexel and
    // readBakeOutputHDR use, so the two need not name the same texture.
    return shownMeshMap(set, map);
}

GLuint Renderer::brushAlphaTexture(std::string_view reference)
{
    return m_stages->alphaLibrary.resolve(reference);
}

RendererSelection Renderer::selection()
{
    // Each call makes a new small handle on the same store, so there is no selection state to keep
    // in step between handles.
    return RendererSelection(*this, m_stages->layerTextures);
}

bool Renderer::sandboxPathAllowed(const std::string& path) const
{
    return m_stages->maskRenderer.sandboxPathAllowed(path);
}

void Renderer::allowSandboxPath(const std::string& path)
{
    m_stages->maskRenderer.allowSandboxPath(path);
}

void Renderer::invalidateSandbox(const std::string& path)
{
    m_stages->maskRenderer.invalidateSandbox(path);
}

QString Renderer::sandboxLog(const std::string& path) const
{
    return m_stages->maskRenderer.sandboxLog(path);
}

} // namespace tsln::render
