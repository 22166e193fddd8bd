// The renderer's uploads written in bands of rows over several calls: one open at a time, begun as
// a whole upload begins, ended as it ends.
#include "renderer/Renderer.h"
#include "renderer/RendererStages.h"

#include "model/BakedMap.h"

#include <QOpenGLFunctions_4_5_Core>

#include <climits>

namespace tsln::render {

namespace {

// The stored layout of a mesh map's raw texels: 16-bit grey for AO, Curvature and Thickness, half
// floats for the others but MaterialID, which stores none.
BandedUpload::Layout rawLayoutOf(BakedMap map)
{
    const bool scalar = map == BakedMap::AO || map == BakedMap::Curvature || map == BakedMap::Thickness;
    return scalar ? BandedUpload::Layout::R16Raw : BandedUpload::Layout::Rgba16fRaw;
}

bool greyImageOf(const DocTextureKey& key)
{
    return key.kind == DocTextureKey::LayerMask || key.kind == DocTextureKey::MaskEntryPaint;
}

} // namespace

bool Renderer::beginUpload(const DocTextureKey& key, const QImage& image, const QByteArray& raw)
{
    finishUpload();
    if (!m_initialized || !key.namesTexture())
        return false;
    const bool meshMap = key.kind == DocTextureKey::MeshMap;
    const bool rawTried = meshMap && !raw.isEmpty() && BakedMap(key.bakedMap) != BakedMap::MaterialID;
    if (!rawTried && image.isNull())
        return false;
    // As uploadTexture and uploadTextureRaw: the store first, and a layer's replay asked for before.
    syncLayers(0);
    if (!meshMap)
        finishLayerReplays();
    LayerTextures& store = m_stages->layerTextures;
    const GLuint tex = store.ensureTexture(key);
    const int res = store.resolution(key);
    if (tex == 0 || res <= 0)
        return false;
    BandedUpload bands = rawTried ? BandedUpload::ofRaw(raw, res, rawLayoutOf(BakedMap(key.bakedMap))) : BandedUpload();
    if (bands.isNull()) {
        // Stored texels that do not fit: the image, as a whole upload falls back to it.
        if (rawTried)
            store.markBakeWritten(key.setIndex, BakedMap(key.bakedMap));
        if (meshMap)
            warnRescaledMeshMap(key, image, res);
        bands = BandedUpload::ofImage(image, res, greyImageOf(key));
        if (bands.isNull())
            return false;
    }
    RendererStages::OpenUpload& open = m_stages->openUpload;
    open.key = key;
    open.texture = tex;
    open.bands = std::move(bands);
    open.image = open.bands.layout() == BandedUpload::Layout::R16Raw
            || open.bands.layout() == BandedUpload::Layout::Rgba16fRaw
        ? image
        : QImage();
    open.open = true;
    return true;
}

bool Renderer::uploadOpen() const
{
    return m_stages->openUpload.open;
}

int Renderer::uploadRowsDone() const
{
    return uploadOpen() ? m_stages->openUpload.bands.rowsDone() : 0;
}

int Renderer::uploadRows() const
{
    return uploadOpen() ? m_stages->openUpload.bands.rows() : 0;
}

int Renderer::uploadBandRows(size_t bytes) const
{
    return uploadOpen() ? m_stages->openUpload.bands.rowsFor(bytes) : 1;
}

bool Renderer::writeUploadRows(int maxRows)
{
    RendererStages::OpenUpload& open = m_stages->openUpload;
    if (!open.open)
        return true;
    // A texture the store let go (a drop, a reconciliation without its owner) is not written: the
    // whole upload would have landed before it went.
    if (m_stages->layerTextures.storedTexture(open.key) != open.texture) {
        dropUpload();
        return true;
    }
    if (!open.bands.writeRows(m_gl, m_stages->uploadRing.get(), open.texture, maxRows))
        return endUpload(false);
    return open.bands.done() ? endUpload(true) : false;
}

void Renderer::finishUpload()
{
    while (uploadOpen() && !writeUploadRows(INT_MAX)) {
    }
}

bool Renderer::endUpload(bool written)
{
    RendererStages::OpenUpload& open = m_stages->openUpload;
    const DocTextureKey key = open.key;
    const GLuint tex = open.texture;
    if (!written) {
        // The stored texels raised an error: the image instead, from its first row.
        m_stages->layerTextures.markBakeWritten(key.setIndex, BakedMap(key.bakedMap));
        const int res = open.bands.rows();
        warnRescaledMeshMap(key, open.image, res);
        open.bands = BandedUpload::ofImage(open.image, res, false);
        open.image = QImage();
        if (!open.bands.isNull())
            return false;
        dropUpload();
        return true;
    }
    dropUpload();
    if (key.kind == DocTextureKey::MeshMap)
        endMeshMapWrite(key, tex);
    markTexturesWritten(key.setIndex);
    return true;
}

void Renderer::dropUpload()
{
    m_stages->openUpload = RendererStages::OpenUpload{};
}

GLuint Renderer::shownMeshMap(int set, BakedMap map) const
{
    const RendererStages::OpenUpload& open = m_stages->openUpload;
    if (open.open && open.key == DocTextureKey::meshMap(set, int(map)))
        return 0;
    return m_stages->layerTextures.bakeTex(set, map);
}

} // namespace tsln::render
