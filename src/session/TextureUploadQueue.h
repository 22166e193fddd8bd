#pragma once

#include "commands/CommandViewport.h"

#include <QElapsedTimer>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsln::test {
class SessionProbe;
} // namespace tsln::test

namespace tsln {

namespace render {
class Renderer;
} // namespace render

// The texture uploads queued for the renderer (an Open's stored textures, the pixels an undo
// restores), landed in the order they came. The steps of the document's work write them in bands
// of rows, as many as a step's time allows (advance), so that no step pays for a batch of large
// textures at once; whoever reads or writes the store lands every one at once first (finishAll).
// One upload is open in the renderer at a time: the first of the queue.
class TextureUploadQueue
{
public:
    // About the bytes of one band of rows.
    static constexpr std::size_t kBandBytes = std::size_t(8) << 20;

    void push(PendingTextureUpload upload);
    // Forgets every upload not landed; the renderer drops its open one with the project.
    void clear();
    bool empty() const { return m_queue.empty(); }
    // The uploads not landed yet, in order; the first may be partly written.
    const std::vector<PendingTextureUpload>& pending() const { return m_queue; }

    // What a call landed: whether any upload ended, and the mesh maps (bits by BakedMap) among them.
    struct Landed
    {
        bool any = false;
        std::uint32_t meshMaps = 0;
    };
    // Bands until `clock` has run `budgetNs`, at least one while any upload is queued. An upload's
    // texture is made with its first band, so the next upload is begun only while time is left
    // (or when nothing was written yet), and none with `startNew` false (the caller allocated as
    // much this step): the open one goes on alone then.
    Landed advance(render::Renderer& renderer, std::int64_t budgetNs, const QElapsedTimer& clock,
                   bool startNew = true);
    Landed finishAll(render::Renderer& renderer);

    // How far the uploads queued since the queue was last empty are, in bytes of their texels.
    struct Progress
    {
        std::int64_t done = 0;
        std::int64_t total = 0;
    };
    Progress progress(const render::Renderer& renderer) const;

private:
    friend class tsln::test::SessionProbe;

    // The first upload, begun in the renderer unless it was already; false when it had nothing to
    // write (it is landed then).
    bool beginFirst(render::Renderer& renderer, Landed& landed);
    // The first upload ended (or the renderer ended it: a reconciliation writes an open one out).
    void landFirst(Landed& landed);
    // A first upload begun that the renderer no longer holds open has landed.
    void takeEnded(const render::Renderer& renderer, Landed& landed);
    static std::int64_t bytesOf(const PendingTextureUpload& upload);

    std::vector<PendingTextureUpload> m_queue;
    bool m_firstBegun = false;
    std::size_t m_bandBytes = kBandBytes;
    std::int64_t m_bytesQueued = 0;
    std::int64_t m_bytesLanded = 0;
};

} // namespace tsln
