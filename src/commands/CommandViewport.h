#pragma once

#include "model/Channel.h"
#include "model/DocTextureKey.h"
#include "render/FrameDirtyMarks.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <utility>
#include <vector>

namespace tsln {

// A texture waiting for the document's next frame: the key of the texture it writes and its pixels.
// The frame applies the queue in order through the renderer's keyed upload; the session keeps the
// queue until a renderer exists.
struct PendingTextureUpload : DocTextureKey
{
    QImage image;   // implicitly shared: queuing a command's snapshot copies no pixels
    QByteArray raw; // mesh maps only: stored texels, tried before the image

    PendingTextureUpload() = default;
    PendingTextureUpload(const DocTextureKey& key, QImage image, QByteArray raw = {})
        : DocTextureKey(key), image(std::move(image)), raw(std::move(raw))
    {
    }
};

// What undo commands need of the document's GPU side. The document session implements it, so that
// undo steps outlive every view; the CPU tests implement it with a recorder, the GL tests use the
// session itself. A null pointer means "no GPU side": commands then edit the model and announce, and
// nothing is marked, read or restored.
//
// Rule for every read-back, GPU copy and merge below: the session first brings its texture store up
// to date (reconciles it with the project and applies every queued upload, in order), and an
// operation that reads evaluated masks also brings those up to date. A snapshot taken right after
// an undo that queued pixels, or before any frame ran, therefore holds what the document shows.
// Without a renderer the read-backs give null images and the GPU operations do nothing.
class CommandViewport
{
public:
    virtual ~CommandViewport() = default;

    // Marks for the next frame (render::FrameDirtyMarks' builders make them); they accumulate
    // until then and the frame takes them as they are. Schedules a repaint and sends the
    // document-changed notice unless that is suppressed, also for marks that ask for nothing.
    // An implementation that cannot limit a composite to channels marks the whole set.
    virtual void mark(const render::FrameDirtyMarks& marks) = 0;

    // Stroke replay requests; both do nothing without a renderer and schedule no repaint.
    // Full replay: restarts from the first layer with a fresh list at the next frame.
    virtual void markRecipeReplayPending() = 0;
    // One layer: its textures are cleared and all of its records redrawn, unless it is gone or
    // baked. Taken up at once where the session can reach its store (one that bakes the layer later
    // cannot make the replay skip it), else at the next frame; drawn over the next frames, and
    // finished first by whatever reads or writes the store, so the next edit meets current pixels.
    virtual void markRecipeReplayPending(int setIndex, std::uint32_t layerId) = 0;

    // Drops the before-images the views cache for strokes on a baked layer.
    virtual void invalidateBakedMaster(int setIndex, std::uint32_t layerId) = 0;
    // A plain repaint, no notice.
    virtual void requestRepaint() = 0;
    // The document-changed notice alone, unless suppressed.
    virtual void notifyProjectMutated() = 0;

    // Appends to the queue of pending uploads and schedules a repaint. No notice; no layer mark.
    virtual void queuePendingUpload(PendingTextureUpload upload) = 0;
    // With a renderer: the renderer's layers are marked changed (no notice), so the next frame
    // reconciles the store before it applies the queue. Without one: nothing.
    virtual void markRendererLayersDirty() = 0;
    virtual bool hasRenderer() const = 0;

    // Read-backs at the set's resolution (canvas, or bake for mesh maps): paint as 8-bit RGBA, mask
    // bases and entries as 8-bit grey, a mesh map as 8-bit RGBA (grey maps expanded); null when the
    // texture does not exist or there is no renderer.
    virtual QImage readTexture(const DocTextureKey& key) = 0;
    // The same read, into `into` when that is an image of the read's size and format (a caller that
    // faulted its pages in beforehand, off the window thread, spares the read the first write into
    // fresh memory); an implementation may ignore it and read as readTexture does.
    virtual QImage readTextureInto(const DocTextureKey& key, QImage into)
    {
        (void)into;
        return readTexture(key);
    }
    // A mesh map's texels as stored (16-bit or half float, see the renderer); empty for other kinds,
    // when it has no raw form, no texture or there is no renderer.
    virtual QByteArray readTextureRaw(const DocTextureKey& key) = 0;
    // Whether the session knows it holds no such texture: it has a renderer, and its store, brought
    // up to date, has none. A layer's channel or mask entry never painted has none anywhere, so a
    // read-back that gives nothing for it loses nothing. Another implementation may answer false.
    virtual bool holdsNoTexture(const DocTextureKey& key)
    {
        (void)key;
        return false;
    }
    // The reads commands make most, by name.
    QImage readLayerPaint(int setIndex, std::uint32_t layerId, int channel)
    {
        return readTexture(DocTextureKey::layerPaint(setIndex, layerId, channel));
    }
    QImage readLayerMask(int setIndex, std::uint32_t layerId)
    {
        return readTexture(DocTextureKey::layerMask(setIndex, layerId));
    }
    QImage readMaskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId)
    {
        return readTexture(DocTextureKey::maskEntryPaint(setIndex, layerId, entryId));
    }

    // GPU copies and merges, at once (after bringing the store up to date).
    // Copies the source subtree's paint, mask base and paint entries onto the target subtree.
    virtual void duplicateLayerTextures(int setIndex, std::uint32_t sourceLayerId, std::uint32_t targetLayerId) = 0;
    // Composites the source layer's paint over the target's and writes it into the target.
    virtual void mergeLayerPaintInto(int setIndex, std::uint32_t sourceLayerId, std::uint32_t targetLayerId,
                                     bool dilate) = 0;
    // Sets a mask's evaluated texture to its plain initial colour.
    virtual void reseedLayerMask(int setIndex, std::uint32_t layerId, bool initialBlack) = 0;
    // Deletes one texture, so that it reads as never written: a layer that was never painted on a
    // channel, a mask entry never painted, a mesh map never baked (a step whose undo takes back
    // pixels there was no texture for).
    virtual void dropTexture(const DocTextureKey& key) = 0;

    // Paint textures of a removed channel kind survive reconciliation while the kind is orphaned.
    // All do nothing (and the query answers false) without a renderer or texture store.
    virtual void markPaintKindOrphaned(int setIndex, ChannelKind kind) = 0;
    virtual void clearPaintKindOrphan(int setIndex, ChannelKind kind) = 0;
    virtual bool isPaintKindOrphaned(int setIndex, ChannelKind kind) const = 0;
    virtual void dropPaintTexturesForKind(int setIndex, ChannelKind kind) = 0;

    // Writes or clears the set's selection (`mask` of exactly size x size bytes; any other length
    // clears it), remembers it for Reselect, repaints, and announces the selection cue when
    // `setIndex` is the active set. Nothing without a renderer.
    virtual void applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask,
                                     int size) = 0;
    // After a bake step's undo or redo: layers and every composite marked, repaint, and the
    // bake-finished notice posted through the event loop.
    virtual void emitBakeUndoFinished(std::uint32_t mapsMask) = 0;
};

} // namespace tsln
