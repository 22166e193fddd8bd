/*
 * Lands queued textures through the renderer in order, either in bands within a time budget or all
 * at once. Both ways first settle whether the renderer has already closed the front upload, then
 * begin, write and remove the front one until they stop. The byte counters span a batch and
 * restart when the queue runs empty.
 */
#include "session/TextureUploadQueue.h"

#include "renderer/Renderer.h"

#include <limits>
#include <utility>

namespace tsln {

void TextureUploadQueue::push(PendingTextureUpload upload)
{
    m_bytesQueued += bytesOf(upload);
    m_queue.push_back(std::move(upload));
}

void TextureUploadQueue::clear()
{
    // The begun flag must fall with the queue, or the next upload pushed would be taken for one
    // that has already ended.
    m_queue.clear();
    m_firstBegun = false;
    m_bytesQueued = 0;
    m_bytesLanded = 0;
}

std::int64_t TextureUploadQueue::bytesOf(const PendingTextureUpload& upload)
{
    return upload.raw.isEmpty() ? std::int64_t(upload.image.sizeInBytes()) : std::int64_t(upload.raw.size());
}

void TextureUploadQueue::landFirst(Landed& landed)
{
    const PendingTextureUpload& first = m_queue.front();
    landed.any = true;
    // Sets the map's bit: bakedMap 3 adds 8.
    if (first.kind == DocTextureKey::MeshMap && first.namesTexture())
        landed.meshMaps |= 1u << first.bakedMap;
    m_bytesLanded += bytesOf(first);
    // `first` dangles from here on, so its kind and bytes are read above.
    m_queue.erase(m_queue.begin());
    m_firstBegun = false;
    if (m_queue.empty()) {
        m_bytesQueued = 0;
        m_bytesLanded = 0;
    }
}

void TextureUploadQueue::takeEnded(const render::Renderer& renderer, Landed& landed)
{
    if (m_firstBegun && !renderer.uploadOpen())
        landFirst(landed);
}

bool TextureUploadQueue::beginFirst(render::Renderer& renderer, Landed& landed)
{
    if (m_firstBegun)
        return true;
    const PendingTextureUpload& first = m_queue.front();
    // Stored texels first; the image when there are none or they do not fit.
    if (!renderer.beginUpload(first, first.image, first.raw)) {
        // An upload with nothing to write still counts as landed, which keeps the queue moving.
        landFirst(landed);
        return false;
    }
    m_firstBegun = true;
    return true;
}

TextureUploadQueue::Landed TextureUploadQueue::advance(render::Renderer& renderer, std::int64_t budgetNs,
                                                       const QElapsedTimer& clock, bool startNew)
{
    Landed landed;
    bool wrote = false;
    takeEnded(renderer, landed);
    while (!m_queue.empty()) {
        // An upload already begun always goes on. A new one may start late only if this call has
        // written nothing yet.
        if (!m_firstBegun && (!startNew || (wrote && clock.nsecsElapsed() >= budgetNs)))
            break;
        if (!beginFirst(renderer, landed))
            continue;
        const bool ended = renderer.writeUploadRows(renderer.uploadBandRows(m_bandBytes));
        wrote = true;
        if (ended)
            landFirst(landed);
        // Tested after the band, so a spent budget still gets one band written.
        if (clock.nsecsElapsed() >= budgetNs)
            break;
    }
    return landed;
}

TextureUploadQueue::Landed TextureUploadQueue::finishAll(render::Renderer& renderer)
{
    Landed landed;
    takeEnded(renderer, landed);
    while (!m_queue.empty()) {
        if (!beginFirst(renderer, landed))
            continue;
        renderer.finishUpload();
        landFirst(landed);
    }
    return landed;
}

TextureUploadQueue::Progress TextureUploadQueue::progress(const render::Renderer& renderer) const
{
    Progress p{m_bytesLanded, m_bytesQueued};
    // Adds the written share of the open upload: 25 of 100 rows of 20 MB add 5 MB. Multiplying
    // before dividing keeps the integer result from dropping to 0.
    if (m_firstBegun && renderer.uploadOpen() && renderer.uploadRows() > 0)
        p.done += bytesOf(m_queue.front()) * renderer.uploadRowsDone() / renderer.uploadRows();
    return p;
}

} // namespace tsln
