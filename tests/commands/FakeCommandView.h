#pragma once

// A CPU stand-in for the 3D view: it records every mark, notice and queued upload, serves
// configured images for read-backs, and can be told that it has a renderer or not. It covers the
// paths that need no GPU: no renderer, marks and notices, memory accounting.
#include "commands/CommandViewport.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tsln::test {

class FakeCommandView : public CommandViewport
{
public:
    struct SelectionWrite
    {
        int setIndex = 0;
        bool active = false;
        std::vector<std::uint8_t> mask;
        int size = 0;
    };

    bool renderer = true;
    bool suppressProjectMutated = false;
    std::vector<std::string> calls; // every call, in order, with its arguments
    int projectMutatedCount = 0;
    int rendererLayersDirtyCount = 0;
    std::vector<PendingTextureUpload> queue;
    std::vector<SelectionWrite> selectionWrites;
    std::set<std::pair<int, ChannelKind>> orphaned;
    // Read-back sources, keyed by (set, layer, channel or entry id).
    std::map<std::tuple<int, std::uint32_t, int>, QImage> paint;
    std::map<std::pair<int, std::uint32_t>, QImage> masks;
    std::map<std::tuple<int, std::uint32_t, std::uint32_t>, QImage> entries;

    // Logs the marks as the calls they stand for: the layers mark, then each set's composite mark
    // with its flags (a set limited to channels as a light mark, every set as -1 with both flags);
    // marks that ask for nothing as the document-changed notice.
    void mark(const render::FrameDirtyMarks& marks) override
    {
        if (marks.empty()) {
            log("projectMutated");
            mutated();
            return;
        }
        if (marks.layersDirty)
            log("markLayersChanged");
        if (marks.composite) {
            const std::string flags =
                " " + std::to_string(marks.reevaluateMasks) + " " + std::to_string(marks.structural);
            if (marks.allSets || marks.sets.empty()) {
                log("markCompositeDirty -1 1 1");
            } else {
                for (int set : marks.sets)
                    log("markCompositeDirty " + std::to_string(set) + (marks.channels.count(set) ? " 0 0" : flags));
            }
        }
        mutated();
    }
    void markRecipeReplayPending() override
    {
        if (renderer)
            log("replayAll");
    }
    void markRecipeReplayPending(int setIndex, std::uint32_t layerId) override
    {
        if (renderer)
            log("replay " + std::to_string(setIndex) + " " + std::to_string(layerId));
    }
    void invalidateBakedMaster(int setIndex, std::uint32_t layerId) override
    {
        log("invalidateBakedMaster " + std::to_string(setIndex) + " " + std::to_string(layerId));
    }
    void requestRepaint() override { log("repaint"); }
    void notifyProjectMutated() override
    {
        log("projectMutated");
        mutated();
    }
    void queuePendingUpload(PendingTextureUpload upload) override
    {
        log("queue " + std::to_string(upload.kind));
        queue.push_back(std::move(upload));
    }
    void markRendererLayersDirty() override
    {
        if (!renderer)
            return;
        log("rendererLayersDirty");
        ++rendererLayersDirtyCount;
    }
    bool hasRenderer() const override { return renderer; }

    QImage readTexture(const DocTextureKey& key) override
    {
        switch (key.kind) {
        case DocTextureKey::LayerPaint:
            return served(paint, std::make_tuple(key.setIndex, key.layerId, key.channel));
        case DocTextureKey::LayerMask:
            return served(masks, std::make_pair(key.setIndex, key.layerId));
        case DocTextureKey::MaskEntryPaint:
            return served(entries, std::make_tuple(key.setIndex, key.layerId, key.maskEntryId));
        default:
            return {};
        }
    }
    QByteArray readTextureRaw(const DocTextureKey&) override { return {}; }
    // A layer texture without a read-back source is one the view holds none of; a null image as a
    // source stands for one it holds but cannot read.
    bool holdsNoTexture(const DocTextureKey& key) override
    {
        if (!renderer)
            return false;
        switch (key.kind) {
        case DocTextureKey::LayerPaint:
            return !paint.count(std::make_tuple(key.setIndex, key.layerId, key.channel));
        case DocTextureKey::LayerMask:
            return !masks.count(std::make_pair(key.setIndex, key.layerId));
        case DocTextureKey::MaskEntryPaint:
            return !entries.count(std::make_tuple(key.setIndex, key.layerId, key.maskEntryId));
        default:
            return false;
        }
    }

    void duplicateLayerTextures(int setIndex, std::uint32_t source, std::uint32_t target) override
    {
        if (renderer)
            log("duplicate " + std::to_string(setIndex) + " " + std::to_string(source) + " " + std::to_string(target));
    }
    void mergeLayerPaintInto(int setIndex, std::uint32_t source, std::uint32_t target, bool dilate) override
    {
        if (renderer)
            log("merge " + std::to_string(setIndex) + " " + std::to_string(source) + " " + std::to_string(target) +
                " " + std::to_string(dilate));
    }
    void reseedLayerMask(int setIndex, std::uint32_t layerId, bool initialBlack) override
    {
        if (renderer)
            log("reseed " + std::to_string(setIndex) + " " + std::to_string(layerId) + " " +
                std::to_string(initialBlack));
    }

    // Logged under the names of the kinds, the way the tests count them.
    void dropTexture(const DocTextureKey& key) override
    {
        if (!renderer)
            return;
        const std::string where = std::to_string(key.setIndex) + " ";
        switch (key.kind) {
        case DocTextureKey::LayerPaint:
            log("dropLayerPaint " + where + std::to_string(key.layerId) + " " + std::to_string(key.channel));
            break;
        case DocTextureKey::MeshMap:
            log("dropMeshMap " + where + std::to_string(key.bakedMap));
            break;
        case DocTextureKey::MaskEntryPaint:
            log("dropMaskEntryPaint " + where + std::to_string(key.layerId) + " " +
                std::to_string(key.maskEntryId));
            break;
        case DocTextureKey::LayerMask:
            log("dropLayerMask " + where + std::to_string(key.layerId));
            break;
        }
    }

    void markPaintKindOrphaned(int setIndex, ChannelKind kind) override
    {
        if (renderer)
            orphaned.insert({setIndex, kind});
    }
    void clearPaintKindOrphan(int setIndex, ChannelKind kind) override { orphaned.erase({setIndex, kind}); }
    bool isPaintKindOrphaned(int setIndex, ChannelKind kind) const override
    {
        return orphaned.count({setIndex, kind}) > 0;
    }
    void dropPaintTexturesForKind(int setIndex, ChannelKind kind) override
    {
        if (renderer)
            log("dropPaint " + std::to_string(setIndex) + " " + std::to_string(static_cast<int>(kind)));
    }

    void applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask, int size) override
    {
        if (!renderer)
            return;
        log("applySelection " + std::to_string(setIndex));
        selectionWrites.push_back({setIndex, active, mask, size});
    }
    void emitBakeUndoFinished(std::uint32_t mapsMask) override
    {
        log("bakeUndoFinished " + std::to_string(mapsMask));
    }

    // How many recorded calls start with `prefix`.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& call : calls)
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void clearRecords()
    {
        calls.clear();
        projectMutatedCount = 0;
        rendererLayersDirtyCount = 0;
    }

private:
    void log(std::string call) { calls.push_back(std::move(call)); }
    void mutated()
    {
        if (!suppressProjectMutated)
            ++projectMutatedCount;
    }
    template <typename Map, typename Key>
    QImage served(const Map& map, const Key& key) const
    {
        if (!renderer)
            return {};
        auto it = map.find(key);
        return it == map.end() ? QImage() : it->second;
    }
};

} // namespace tsln::test
