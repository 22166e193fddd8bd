#pragma once

#include "commands/CommandViewport.h"
#include "session/SessionFrameLink.h"

namespace tsln {

// The document session's side of the commands' port (CommandViewport): its operations are the
// frame link's, but for the tool state that stays with the views: the baked-layer history and the
// selection (the link asks its frame host for those). The link is a member of the derived class; it
// is only bound here, never used before it exists.
class SessionCommandPort : public CommandViewport
{
public:
    void mark(const render::FrameDirtyMarks& marks) override { m_commandLink.mark(marks); }
    void markRecipeReplayPending() override { m_commandLink.markRecipeReplayPending(); }
    void markRecipeReplayPending(int set, std::uint32_t layerId) override
    {
        m_commandLink.markRecipeReplayPending(set, layerId);
    }
    void requestRepaint() override { m_commandLink.requestRepaint(); }
    void notifyProjectMutated() override { m_commandLink.notifyProjectMutated(); }
    void queuePendingUpload(PendingTextureUpload upload) override
    {
        m_commandLink.queuePendingUpload(std::move(upload));
    }
    void markRendererLayersDirty() override { m_commandLink.markRendererLayersDirty(); }
    bool hasRenderer() const override { return m_commandLink.hasRenderer(); }
    QImage readTexture(const DocTextureKey& key) override { return m_commandLink.readTexture(key); }
    QImage readTextureInto(const DocTextureKey& key, QImage into) override
    {
        return m_commandLink.readTextureInto(key, std::move(into));
    }
    QByteArray readTextureRaw(const DocTextureKey& key) override { return m_commandLink.readTextureRaw(key); }
    bool holdsNoTexture(const DocTextureKey& key) override { return m_commandLink.holdsNoTexture(key); }
    void duplicateLayerTextures(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId) override
    {
        m_commandLink.duplicateLayerTextures(set, sourceLayerId, targetLayerId);
    }
    void mergeLayerPaintInto(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId,
                             bool dilate) override
    {
        m_commandLink.mergeLayerPaintInto(set, sourceLayerId, targetLayerId, dilate);
    }
    void reseedLayerMask(int set, std::uint32_t layerId, bool initialBlack) override
    {
        m_commandLink.reseedLayerMask(set, layerId, initialBlack);
    }
    void dropTexture(const DocTextureKey& key) override { m_commandLink.dropTexture(key); }
    void markPaintKindOrphaned(int set, ChannelKind kind) override
    {
        m_commandLink.markPaintKindOrphaned(set, kind);
    }
    void clearPaintKindOrphan(int set, ChannelKind kind) override
    {
        m_commandLink.clearPaintKindOrphan(set, kind);
    }
    bool isPaintKindOrphaned(int set, ChannelKind kind) const override
    {
        return m_commandLink.isPaintKindOrphaned(set, kind);
    }
    void dropPaintTexturesForKind(int set, ChannelKind kind) override
    {
        m_commandLink.dropPaintTexturesForKind(set, kind);
    }
    void emitBakeUndoFinished(std::uint32_t mapsMask) override
    {
        m_commandLink.emitBakeUndoFinished(mapsMask);
    }

protected:
    explicit SessionCommandPort(SessionFrameLink& link) : m_commandLink(link) {}

private:
    SessionFrameLink& m_commandLink;
};

} // namespace tsln
