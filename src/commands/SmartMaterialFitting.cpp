/*
 * Adapts a loaded material to a project in two independent parts. For channels, a slot map built
 * from the authored kinds moves fills and states to the set's channel order, while stroke records
 * find their channel by kind. For images, the material's assets are merged into the project, and
 * the resulting id map is applied to texture references and stroke tips. Both parts rewrite the
 * layer tree in place, and neither may be run twice on the same tree.
 */
#include "commands/SmartMaterialFitting.h"

#include "model/Project.h"

#include <string>

namespace tsln {

namespace {

// The fill of a channel that no authored slot maps to.
constexpr std::array<float, 4> kUnmappedFill = {0.0f, 0.0f, 0.0f, 1.0f};

// Fills and states of one owner (a layer or a content fill), moved from authored slots to channels.
void remapFillsAndStates(std::vector<std::array<float, 4>>& fills, std::vector<ChannelLayerState>& states,
                         const std::vector<int>& slotToChannel, size_t channelCount)
{
    // Built in new vectors because a move in place could overwrite a slot not yet read. With a map
    // of 2, -1, 0 and 4 channels, slot 0 goes to channel 2 and slot 2 to channel 0, slot 1 is
    // dropped, and channels 1 and 3 keep the defaults.
    std::vector<std::array<float, 4>> newFills(channelCount, kUnmappedFill);
    std::vector<ChannelLayerState> newStates(channelCount);
    for (size_t slot = 0; slot < slotToChannel.size(); ++slot) {
        const int c = slotToChannel[slot];
        if (c < 0 || static_cast<size_t>(c) >= channelCount)
            continue;
        if (slot < fills.size())
            newFills[c] = fills[slot];
        if (slot < states.size())
            newStates[c] = states[slot];
    }
    fills = std::move(newFills);
    states = std::move(newStates);
}

void remapContentFills(std::vector<MaskEntry>& entries, const std::vector<int>& slotToChannel, size_t channelCount)
{
    for (MaskEntry& entry : entries) {
        if (auto* fill = std::get_if<ContentFillParams>(&entry.params))
            remapFillsAndStates(fill->channelFills, fill->channelStates, slotToChannel, channelCount);
    }
}


void redirectStrokeTips(Layer& layer, const std::unordered_map<uint32_t, uint32_t>& imageIds)
{
    for (StrokeRecord& record : layer.strokes) {
        // An id of 0 leaves the tip as it is; a tip with id 3 that maps to 9 becomes image/9.
        const uint32_t id = imageTipId(record.stampRef);
        if (id == 0)
            continue;
        const auto it = imageIds.find(id);
        if (it != imageIds.end())
            record.stampRef = "image/" + std::to_string(it->second);
    }
    for (Layer& child : layer.children)
        redirectStrokeTips(child, imageIds);
}

} // namespace

std::vector<int> smartMaterialSlotMap(const std::vector<ChannelKind>& authoredKinds, const std::vector<Channel>& channels)
{
    std::vector<int> map;
    map.reserve(authoredKinds.size());
    // One entry is added per authored kind, present in the set or not, so that positions in the
    // map stay equal to slot numbers.
    for (ChannelKind kind : authoredKinds)
        map.push_back(channelIndexOfKind(channels, kind));
    return map;
}

void remapLayerSubtreeChannels(Layer& root, const std::vector<int>& slotToChannel, const std::vector<Channel>& channels)
{
    const size_t n = channels.size();
    // A folder's own fills, states and stacks are left alone, but its strokes and children are
    // still handled below.
    if (!root.isFolder()) {
        remapFillsAndStates(root.channelFills, root.channelStates, slotToChannel, n);
        if (root.effects)
            remapContentFills(root.effects->stack, slotToChannel, n);
        if (root.mask)
            remapContentFills(root.mask->stack, slotToChannel, n);
    }
    std::vector<StrokeRecord> kept;
    kept.reserve(root.strokes.size());
    for (StrokeRecord& record : root.strokes) {
        // Mask strokes do not depend on a channel, so they are kept even when their channel kind
        // is missing from the set.
        if (record.toMask) {
            kept.push_back(std::move(record));
            continue;
        }
        const int channel = channelIndexOfKind(channels, record.channelKind);
        // A content stroke without a matching channel is dropped; the others keep their order.
        if (channel < 0)
            continue;
        record.channel = channel;
        kept.push_back(std::move(record));
    }
    root.strokes = std::move(kept);
    for (Layer& child : root.children)
        remapLayerSubtreeChannels(child, slotToChannel, channels);
}

void zipLayerIds(const Layer& a, const Layer& b, std::unordered_map<uint32_t, uint32_t>& pairs)
{
    pairs[a.id] = b.id;
    // Layers are paired by position, so both trees must have the same shape. With 3 children
    // against 2 the third gets no pair.
    const size_t common = std::min(a.children.size(), b.children.size());
    for (size_t k = 0; k < common; ++k)
        zipLayerIds(a.children[k], b.children[k], pairs);
}

std::unordered_map<uint32_t, uint32_t> mergeSmartMaterialImages(Project& project, const std::vector<ImageAsset>& images)
{
    std::unordered_map<uint32_t, uint32_t> ids;
    for (const ImageAsset& image : images) {
        uint32_t target = 0;
        for (const ImageAsset& existing : project.importedImages) {
            // Images added by this loop are searched too, so two equal images in one material end
            // up sharing one id.
            if (existing.bytes.size() == image.bytes.size() && existing.bytes == image.bytes) {
                target = existing.id;
                break;
            }
        }
        // A counter of 0 adds nothing, because 0 stands for no image found; the image's id then
        // maps to 0.
        if (target == 0 && project.nextImageId != 0) {
            ImageAsset added;
            added.id = project.nextImageId++;
            added.name = image.name;
            added.width = image.width;
            added.height = image.height;
            added.bytes = image.bytes;
            project.importedImages.push_back(std::move(added));
            target = project.importedImages.back().id;
        }
        ids[image.id] = target;
    }
    return ids;
}

void redirectSmartMaterialImages(Layer& root, const std::unordered_map<uint32_t, uint32_t>& imageIds)
{
    if (imageIds.empty())
        return;
    forEachTextureRef(root, [&](TextureRef& ref) {
        if (ref.kind != TextureRef::Kind::Image)
            return;
        // Each reference is looked up once. With 1 mapped to 2 and 2 mapped to 5, a reference to 1
        // becomes 2, but a second run would turn it into 5.
        const auto it = imageIds.find(ref.imageAssetId);
        if (it != imageIds.end())
            ref.imageAssetId = it->second;
    });
    // Stroke tips hold the image id inside a string, so they need their own pass.
    redirectStrokeTips(root, imageIds);
}

} // namespace tsln
