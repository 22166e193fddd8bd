#include "session/ViewportReadbacks.h"

#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "session/LayerHistogramCache.h"

#include <algorithm>

namespace tsln {
namespace {

// Texture hooks: nothing without a renderer or context; otherwise the context is made current and
// the store brought up to date (queued uploads applied), so a read right after an undo that queued
// pixels, or before any frame, sees what the document holds.
template <typename Result, typename Read>
Result readTexture(DocumentSession& v, Read&& read)
{
    if (!v.bringStoreUpToDate())
        return Result{};
    return read(*v.renderer());
}

// The same for reads of the mesh maps alone, which no layer's redraw writes: it goes on in the steps.
template <typename Result, typename Read>
Result readMeshMap(DocumentSession& v, Read&& read)
{
    if (!v.bringStoreUpToDate(false))
        return Result{};
    return read(*v.renderer());
}

// The active set's G-buffer view. On a cache hit this makes no GL call; a miss builds it, which needs
// the session's context, so that is made current first when another one is.
render::GBufferView activeView(DocumentSession& v)
{
    v.makeCurrent();
    return v.renderer()->activeGbufferView();
}

// The same with the CPU copies of world position and normal.
render::GBufferView activeSurfaceView(DocumentSession& v)
{
    v.makeCurrent();
    return v.renderer()->activeGbufferSurfaceView();
}

} // namespace

void installViewportReadbacks(ViewportReadbacks& hooks, DocumentSession& session)
{
    DocumentSession* v = &session;
    CommandViewport* commands = &session;
    // The reads commands make through the session, shared as they are.
    hooks.readTexture = [commands](const DocTextureKey& key) { return commands->readTexture(key); };
    hooks.readTextureRaw = [commands](const DocTextureKey& key) { return commands->readTextureRaw(key); };
    hooks.readLayerPaint = [commands](int set, std::uint32_t layerId, int channel) {
        return commands->readTexture(DocTextureKey::layerPaint(set, layerId, channel));
    };
    hooks.readLayerMask = [commands](int set, std::uint32_t layerId) {
        return commands->readTexture(DocTextureKey::layerMask(set, layerId));
    };
    hooks.readMaskEntryPaint = [commands](int set, std::uint32_t layerId, std::uint32_t entryId) {
        return commands->readTexture(DocTextureKey::maskEntryPaint(set, layerId, entryId));
    };
    hooks.readBakeOutput = [commands](int set, int map) {
        return commands->readTexture(DocTextureKey::meshMap(set, map));
    };
    hooks.readBakeOutputRaw = [commands](int set, int map) {
        return commands->readTextureRaw(DocTextureKey::meshMap(set, map));
    };
    hooks.readChannelComposite = [v](int set, int channel) {
        return readTexture<QImage>(*v, [&](render::Renderer& r) { return r.readChannelComposite(set, channel); });
    };
    // Histograms are kept per layer until the renderer's stamp for that layer moves; the stamp is
    // taken after the store is brought up to date, so queued uploads count. While layers are being
    // redrawn from their strokes they answer nothing (all zeros): the panel asks again at the
    // session's layersRebuilt rather than the read finishing the redraw at once.
    auto histograms = std::make_shared<LayerHistogramCache>();
    hooks.histogramCache = histograms;
    hooks.channelHistogram = [v, histograms](int set, std::uint32_t layerId, int channelKind) {
        if (v->deferLayerRead())
            return ChannelHistogram{};
        return readTexture<ChannelHistogram>(*v, [&](render::Renderer& r) {
            return histograms->channel(set, layerId, channelKind, r.layerPaintStamp(set, layerId),
                                       [&] { return r.computeChannelHistogram(set, layerId, channelKind); });
        });
    };
    hooks.maskHistogram = [v, histograms](int set, std::uint32_t layerId) {
        if (v->deferLayerRead())
            return ChannelHistogram{};
        return readTexture<ChannelHistogram>(*v, [&](render::Renderer& r) {
            return histograms->mask(set, layerId, r.layerMaskStamp(set, layerId),
                                    [&] { return r.computeMaskHistogram(set, layerId); });
        });
    };
    hooks.readBakeOutputHDR = [v](int set, int map) {
        return readMeshMap<QImage>(*v, [&](render::Renderer& r) { return r.readBakeOutputHDR(set, map); });
    };
    hooks.readBakeThumbnail = [v](int set, int map, int side) {
        return readMeshMap<QImage>(*v, [&](render::Renderer& r) { return r.readBakeThumbnail(set, map, side); });
    };
    hooks.readBakeTexel = [v](int set, int map, float u, float t) {
        return readMeshMap<std::array<float, 4>>(*v, [&](render::Renderer& r) { return r.readBakeTexel(set, map, u, t); });
    };
    hooks.uvCoverageForSet = [v](int set, int resolution) {
        return v->renderer() ? v->renderer()->uvCoverageMaskForSet(set, resolution) : QImage();
    };
    hooks.sampleGbufferPosition = [v](float u, float t, bool* ok) -> std::array<float, 3> {
        if (ok)
            *ok = false;
        if (!v->renderer())
            return {0.0f, 0.0f, 0.0f};
        const render::GBufferView view = activeSurfaceView(*v);
        const int res = view.resolution;
        if (!view.valid || res <= 0 || !view.cpuWorldPos || view.cpuWorldPos->empty())
            return {0.0f, 0.0f, 0.0f};
        const float cu = std::clamp(u, 0.0f, 0.999999f), cv = std::clamp(t, 0.0f, 0.999999f);
        const int column = std::clamp(int(cu * float(res)), 0, res - 1);
        const int row = std::clamp(int(cv * float(res)), 0, res - 1);
        const QImage* coverage = view.cpuUvMask;
        if (coverage && !coverage->isNull() && coverage->constScanLine(row)[column] == 0)
            return {0.0f, 0.0f, 0.0f};
        const size_t index = 4 * (size_t(row) * size_t(res) + size_t(column));
        if (index + 2 >= view.cpuWorldPos->size())
            return {0.0f, 0.0f, 0.0f};
        const std::vector<float>& pos = *view.cpuWorldPos;
        if (ok)
            *ok = true;
        return {pos[index], pos[index + 1], pos[index + 2]};
    };
    hooks.gbufferResolution = [v]() {
        if (!v->renderer())
            return 0;
        const render::GBufferView view = activeView(*v);
        return view.valid ? view.resolution : 0;
    };
    hooks.sandboxShaders = [v]() -> render::SandboxShaders* { return v->renderer(); };
}

} // namespace tsln
