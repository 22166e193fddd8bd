/*
 * Gives members that share an id distinct ids while references stay with the first holder, and
 * works out where ids named by texture entries lead afterwards. repair takes the sets one by one,
 * layers first and then each layer's mask and effect entries, and ends with the image list. Later
 * holders take ids from the counter if roomFor allows it; otherwise the list is numbered from 1
 * and its references are rewritten through FirstHolders. EntryTargets compares an IdLayout from
 * before the repair with one from after it by position, so nothing may be moved in between.
 */
#include "io/ProjectIdRepair.h"

#include "io/LogText.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tsln::ProjectIdRepair {

namespace {

constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();

// Whether `count` fresh ids starting at `next` all lie below the largest id, so that the counter
// still has an id to give afterwards. A counter of 0 is used up.
bool roomFor(uint32_t next, size_t count)
{
    // The sum is taken in 64 bits so that it cannot wrap. With next at 4294967293, two ids fit and
    // leave the counter at kLargest, while a third would use up kLargest itself.
    return next != 0 && uint64_t(next) + count <= uint64_t(kLargest);
}

// The holders of an id after its first one, in the order given.
template <typename T, typename IdOf> std::vector<T*> laterHolders(const std::vector<T*>& holders, IdOf idOf)
{
    std::unordered_set<uint32_t> seen;
    std::vector<T*> later;
    for (T* holder : holders) {
        // insert reports false for an id already seen, so ids 5, 7, 5, 5 yield the third and
        // fourth holders.
        if (!seen.insert(idOf(*holder)).second)
            later.push_back(holder);
    }
    return later;
}

// Old id to the first holder's new id; anything else maps to `unknown`.
class FirstHolders
{
public:
    // emplace leaves an existing key alone, which is what makes the first holder win: old ids 5,
    // 7, 5 numbered 1, 2, 3 map 5 to 1 and 7 to 2.
    void add(uint32_t oldId, uint32_t newId) { m_map.emplace(oldId, newId); }
    uint32_t follow(uint32_t oldId, uint32_t unknown) const
    {
        const auto it = m_map.find(oldId);
        return it != m_map.end() ? it->second : unknown;
    }
    size_t size() const { return m_map.size(); }

private:
    std::unordered_map<uint32_t, uint32_t> m_map;
};

// A set whose ids cannot all be told apart and still leave an id for a new layer is numbered
// afresh in tree order; whatever names a layer by id follows the first layer that held it.
void numberLayersAfresh(TextureSet& set, int setIndex, const std::vector<Layer*>& layers)
{
    LayerStack& stack = set.layerStack;
    // Read before the counter is recomputed below, because the choice of warning depends on its
    // old value.
    const bool heldLargest = stack.nextLayerId == 0;
    FirstHolders first;
    uint32_t next = 1;
    for (Layer* layer : layers) {
        first.add(layer->id, next);
        layer->id = next++;
    }
    // 0 names no layer, whatever the file numbered.
    auto follow = [&](uint32_t id) { return id == 0 ? 0u : first.follow(id, 0); };
    // A second pass, since an anchor may name a layer that comes later in the tree; the map must
    // be complete before a target is looked up. A target no layer held becomes 0.
    for (Layer* layer : layers) {
        for (std::vector<MaskEntry>* entries : {layer->mask ? &layer->mask->stack : nullptr,
                                                layer->effects ? &layer->effects->stack : nullptr}) {
            if (!entries)
                continue;
            for (MaskEntry& e : *entries) {
                if (e.kind == MaskEntryKind::AnchorPoint)
                    e.anchorTargetLayer = follow(e.anchorTargetLayer);
            }
        }
    }
    stack.activeLayerId = follow(stack.activeLayerId);
    stack.recomputeNextIdAfterLoad();
    const QString name = LogText::escaped(set.name);
    if (heldLargest) {
        qWarning("ProjectFile: texture set %d (\"%s\") holds layer id %u, which leaves no id for a new "
                 "layer; its %zu "
                 "layers were numbered afresh.",
                 setIndex, qUtf8Printable(name), kLargest, layers.size());
    } else {
        qWarning("ProjectFile: texture set %d (\"%s\") has too few ids left to tell its layers apart; its "
                 "%zu layers were "
                 "numbered afresh.",
                 setIndex, qUtf8Printable(name), layers.size());
    }
}

// Returns the number of layers that repeated an id, and whether the set was numbered afresh.
std::pair<size_t, bool> repairLayers(TextureSet& set, int setIndex)
{
    std::vector<Layer*> layers;
    set.layerStack.forEachLayer([&](Layer& layer, int) { layers.push_back(&layer); }, true);
    const std::vector<Layer*> later = laterHolders(layers, [](const Layer& l) { return l.id; });
    // A used-up counter sends even a set without repeats on to the renumbering, as roomFor refuses
    // a counter of 0; the count returned is then 0 and the flag true.
    if (set.layerStack.nextLayerId != 0 && later.empty())
        return {0, false};
    if (!roomFor(set.layerStack.nextLayerId, later.size())) {
        numberLayersAfresh(set, setIndex, layers);
        return {later.size(), true};
    }
    // The first holders keep their ids, so references need no change here. Ids 3, 3, 4 with the
    // counter at 5 become 3, 5, 4.
    uint32_t next = set.layerStack.nextLayerId;
    for (Layer* layer : later)
        layer->id = next++;
    set.layerStack.recomputeNextIdAfterLoad();
    return {later.size(), false};
}

// One mask or effect stack; `strokes` are the layer's recorded strokes for a mask (they name the
// entry they painted), null for an effect stack. Returns the number of entries that repeated an id.
size_t repairEntries(std::vector<MaskEntry>& stack, uint32_t& nextEntryId, uint32_t& activeEntryId,
                     std::vector<StrokeRecord>* strokes)
{
    std::vector<MaskEntry*> entries;
    for (MaskEntry& e : stack)
        entries.push_back(&e);
    const std::vector<MaskEntry*> later = laterHolders(entries, [](const MaskEntry& e) { return e.id; });
    if (later.empty())
        return 0;
    if (roomFor(nextEntryId, later.size())) {
        for (MaskEntry* e : later)
            e->id = nextEntryId++;
        return later.size();
    }
    // Too few ids are left, so the whole stack is numbered from 1. Entries 7, 7 with a counter of
    // 0 become 1, 2 with the counter at 3, and an active entry of 7 becomes 1.
    FirstHolders first;
    uint32_t next = 1;
    for (MaskEntry* e : entries) {
        first.add(e->id, next);
        e->id = next++;
    }
    nextEntryId = next;
    activeEntryId = activeEntryId == 0 ? 0 : first.follow(activeEntryId, 0);
    if (strokes) {
        // 0 is the mask's painted base; a stroke that named no entry keeps naming none.
        for (StrokeRecord& r : *strokes) {
            // An id no entry held turns into kLargest instead of 0, because 0 would redirect the
            // stroke to the painted base.
            if (r.toMask && r.maskEntryId != 0)
                r.maskEntryId = first.follow(r.maskEntryId, kLargest);
        }
    }
    return later.size();
}

// The image list's counterpart: texture references, mesh-map sources and image stamps of recorded
// strokes follow the first image that held their id; one that named no listed image names none.
void numberImagesAfresh(Project& project)
{
    // Has to be asked before the loop below overwrites the ids it looks at.
    const bool heldLargest = std::any_of(project.importedImages.begin(), project.importedImages.end(),
                                         [](const ImageAsset& image) { return image.id == kLargest; });
    FirstHolders first;
    uint32_t next = 1;
    for (ImageAsset& image : project.importedImages) {
        first.add(image.id, next);
        image.id = next++;
    }
    project.nextImageId = next;
    auto follow = [&](uint32_t id) { return first.follow(id, 0); };
    const QString imageStamp = QStringLiteral("image/");
    for (TextureSet& set : project.textureSets) {
        for (uint32_t& id : set.meshMapImageId)
            id = follow(id);
        for (Layer& layer : set.layerStack.layers) { // the visit takes in the whole subtree
            forEachTextureRef(layer, [&](TextureRef& ref) {
                if (ref.kind == TextureRef::Kind::Image)
                    ref.imageAssetId = follow(ref.imageAssetId);
            });
        }
        set.layerStack.forEachLayer(
            [&](Layer& layer, int) {
                for (StrokeRecord& r : layer.strokes) {
                    // A stamp is rewritten only if a decimal number follows the prefix; otherwise
                    // ok stays false and the stamp is left alone. If image 9 became 2, "image/9"
                    // turns into "image/2", and a stamp naming an unlisted image turns into
                    // "image/0".
                    const QString stamp = QString::fromStdString(r.stampRef);
                    bool ok = false;
                    const uint id =
                        stamp.startsWith(imageStamp) ? stamp.mid(imageStamp.size()).toUInt(&ok, 10) : 0;
                    if (ok)
                        r.stampRef = (imageStamp + QString::number(follow(id))).toStdString();
                }
            },
            true);
    }
    if (heldLargest) {
        qWarning("ProjectFile: imported image id %u leaves no id for a new image; the project's %zu images "
                 "were numbered "
                 "afresh.",
                 kLargest, project.importedImages.size());
    } else {
        qWarning("ProjectFile: too few image ids are left to tell the project's %zu images apart; they were "
                 "numbered "
                 "afresh.",
                 project.importedImages.size());
    }
}

// Repairs the image list and returns how many images repeated an id. That count can be 0 although
// the list was numbered afresh, namely when one image held the largest id and none repeated.
size_t repairImages(Project& project)
{
    std::vector<ImageAsset*> images;
    for (ImageAsset& image : project.importedImages)
        images.push_back(&image);
    const std::vector<ImageAsset*> later = laterHolders(images, [](const ImageAsset& i) { return i.id; });
    const bool heldLargest =
        std::any_of(images.begin(), images.end(), [](const ImageAsset* i) { return i->id == kLargest; });
    if (!heldLargest && later.empty())
        return 0;
    if (heldLargest || !roomFor(project.nextImageId, later.size())) {
        numberImagesAfresh(project);
        return later.size();
    }
    for (ImageAsset* image : later)
        image->id = project.nextImageId++;
    return later.size();
}

} // namespace

IdLayout captureIds(const Project& project)
{
    IdLayout layout;
    layout.sets.resize(project.textureSets.size());
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        IdLayout::SetIds& ids = layout.sets[s];
        project.textureSets[s].layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                ids.layers.push_back(layer.id);
                // Added for layers without a mask too, as an empty list, so that position p in
                // layers and in maskEntries is the same layer.
                std::vector<uint32_t>& entries = ids.maskEntries.emplace_back();
                if (layer.mask) {
                    for (const MaskEntry& e : layer.mask->stack)
                        entries.push_back(e.id);
                }
            },
            true);
    }
    for (const ImageAsset& image : project.importedImages)
        layout.images.push_back(image.id);
    return layout;
}

std::vector<bool> repair(Project& project)
{
    std::vector<bool> afresh(project.textureSets.size(), false);
    size_t sharedLayers = 0;
    size_t sharedEntries = 0;
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        TextureSet& set = project.textureSets[s];
        const auto [shared, renumbered] = repairLayers(set, int(s));
        sharedLayers += shared;
        afresh[s] = renumbered;
        // Entry ids need to differ only within one stack, which has its own counter, so the same
        // id in two layers, or in a mask and an effect stack, is no repeat.
        set.layerStack.forEachLayer(
            [&](Layer& layer, int) {
                if (layer.mask)
                    sharedEntries += repairEntries(layer.mask->stack, layer.mask->nextEntryId,
                                                   layer.mask->activeEntryId, &layer.strokes);
                if (layer.effects)
                    sharedEntries += repairEntries(layer.effects->stack, layer.effects->nextEntryId,
                                                   layer.effects->activeEntryId, nullptr);
            },
            true);
    }
    const size_t sharedImages = repairImages(project);
    if (sharedLayers + sharedEntries + sharedImages > 0) {
        qWarning("ProjectFile: %zu layers, %zu mask or effect entries and %zu imported images repeat an id "
                 "held before them "
                 "in the file; they were given new ids, and what named the id keeps naming the first.",
                 sharedLayers, sharedEntries, sharedImages);
    }
    return afresh;
}

// Keeps a reference to `after`, which must therefore outlive this object, while `before` is read
// only here. Both layouts must list the same sets, layers and entries in the same order, as
// positions found in one are used to index the other.
EntryTargets::EntryTargets(const IdLayout& before, const IdLayout& after, std::vector<bool> setsAfresh)
    : m_after(after), m_setsAfresh(std::move(setsAfresh)), m_layers(before.sets.size()), m_entries(before.sets.size())
{
    for (size_t s = 0; s < before.sets.size(); ++s) {
        const IdLayout::SetIds& was = before.sets[s];
        const IdLayout::SetIds& is = after.sets[s];
        // The maps of an unchanged set stay empty, which followMaskEntry takes as the sign to pass
        // ids through.
        if (was.layers == is.layers && was.maskEntries == is.maskEntries)
            continue;
        // Positions are added in rising order, so element k of a list is the k-th holder in tree
        // order, counted from 0.
        for (size_t p = 0; p < was.layers.size(); ++p) {
            m_layers[s][was.layers[p]].push_back(p);
            for (size_t j = 0; j < was.maskEntries[p].size(); ++j)
                m_entries[s][pairKey(was.layers[p], was.maskEntries[p][j])].emplace_back(p, j);
        }
    }
}

std::optional<EntryTargets::Target> EntryTargets::followLayer(int32_t setIndex, uint32_t layerId,
                                                              size_t occurrence) const
{
    // An entry id of 0 skips the entry lookup, leaving just the layer to be followed.
    return followMaskEntry(setIndex, layerId, 0, occurrence);
}

std::optional<EntryTargets::Target> EntryTargets::followMaskEntry(int32_t setIndex, uint32_t layerId,
                                                                  uint32_t maskEntryId,
                                                                  size_t occurrence) const
{
    const Target same{layerId, maskEntryId};
    if (setIndex < 0 || size_t(setIndex) >= m_layers.size() || m_layers[size_t(setIndex)].empty())
        return same;
    const size_t s = size_t(setIndex);
    const auto it = m_layers[s].find(layerId);
    // After numbering afresh, the unknown id may now belong to some other layer, so passing it
    // through could attach the texture entry to the wrong one.
    if (it == m_layers[s].end()) {
        if (s < m_setsAfresh.size() && m_setsAfresh[s])
            return std::nullopt;
        return same;
    }
    if (maskEntryId != 0) {
        const auto holders = m_entries[s].find(pairKey(layerId, maskEntryId));
        if (holders != m_entries[s].end()) {
            // Layer and entry are chosen together, as one holder of the pair. A list in the map
            // has at least one element, so size() - 1 cannot wrap.
            const auto [p, j] = holders->second[std::min(occurrence, holders->second.size() - 1)];
            return Target{m_after.sets[s].layers[p], m_after.sets[s].maskEntries[p][j]};
        }
    }
    const std::vector<size_t>& layers = it->second;
    // With layers 5, 7, 5 repaired to 5, 7, 8, the positions for id 5 are 0 and 2: occurrence 0
    // leads to layer 5, while occurrence 1 and anything above lead to layer 8.
    const size_t p = layers[std::min(occurrence, layers.size() - 1)];
    return Target{m_after.sets[s].layers[p], maskEntryId};
}

} // namespace tsln::ProjectIdRepair
