#pragma once

#include "mesh/Mesh.h"
#include "model/ChannelHistogram.h"
#include "model/DocTextureKey.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace tsln {

class LayerHistogramCache;
class DocumentSession;

namespace render {
class SandboxShaders;
}

// How widgets read pixels and samples that live in the document session's renderer. Every hook is
// empty until the session's GL start fills it; a caller tests a hook before calling it and treats
// an empty one as an empty result. Texture hooks make the session's context current and leave it
// so; the G-buffer and coverage hooks read CPU copies.
struct ViewportReadbacks
{
    // A document texture by its key, as the view's command reads give it (8-bit, or a mesh map's
    // stored texels); the per-kind texture hooks below forward to these.
    std::function<QImage(const DocTextureKey& key)> readTexture;
    std::function<QByteArray(const DocTextureKey& key)> readTextureRaw;
    std::function<QImage(int set, std::uint32_t layerId, int channel)> readLayerPaint;
    std::function<QImage(int set, std::uint32_t layerId)> readLayerMask;
    std::function<QImage(int set, std::uint32_t layerId, std::uint32_t entryId)> readMaskEntryPaint;
    std::function<QImage(int set, int channel)> readChannelComposite;
    std::function<ChannelHistogram(int set, std::uint32_t layerId, int channelKind)> channelHistogram;
    std::function<ChannelHistogram(int set, std::uint32_t layerId)> maskHistogram;
    // What the two histogram hooks keep between calls; null until they are filled.
    std::shared_ptr<LayerHistogramCache> histogramCache;
    std::function<QImage(int set, int map)> readBakeOutput;
    std::function<QImage(int set, int map)> readBakeOutputHDR;
    std::function<QImage(int set, int resolution)> uvCoverageForSet;
    std::function<std::array<float, 4>(int set, int map, float u, float v)> readBakeTexel;
    std::function<QByteArray(int set, int map)> readBakeOutputRaw;
    // A mesh map's preview at side x side (each texel the area average of the map's texels under
    // it), made on the GPU and kept until the map is written again: for thumbnails, never the map.
    std::function<QImage(int set, int map, int side)> readBakeThumbnail;
    // World position of the active set's surface at a UV point; ok false (and zeros) in a gutter.
    std::function<std::array<float, 3>(float u, float v, bool* ok)> sampleGbufferPosition;
    std::function<int()> gbufferResolution;
    // The renderer's user mask shaders (confirmations, reloads, compile logs); null while there is
    // no renderer.
    std::function<render::SandboxShaders*()> sandboxShaders;

    // The other direction: hands a high-poly mesh (or null) to the renderer. Filled by the main window.
    std::function<void(std::shared_ptr<const Mesh>)> highPolyMeshSink;
};

// Fills the sixteen read hooks and the sandbox port (not the high-poly sink) with reads through the
// session's context, replacing what they held. Each captures only the session; the histogram hooks
// also share a new histogram cache.
void installViewportReadbacks(ViewportReadbacks& hooks, DocumentSession& session);

} // namespace tsln
