#pragma once

#include "model/Channel.h"
#include "model/ImageAsset.h"
#include "model/Layer.h"
#include "model/StampRef.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tsln {

class Project;

// Fitting a smart material's layer subtree to the project and texture set it is applied to. The
// material keeps the ids, channel slots and image ids of the project it was saved from; these
// functions map each of them onto the target. Plain data in, plain data out.

// For each authored channel kind, the index of the first channel of `channels` with that kind, or
// -1 when there is none.
std::vector<int> smartMaterialSlotMap(const std::vector<ChannelKind>& authoredKinds, const std::vector<Channel>& channels);

// Rewrites the per-channel data of a subtree for the channel list `channels`. Paint and fill layers,
// and every content fill in their effect and mask stacks, end up with exactly one fill and one state
// per channel: slot i's values go to channel slotToChannel[i] (the later slot wins when two map to
// one channel); channels no slot maps to get (0, 0, 0, 1) and a default state. Folders are left as
// they are. Stroke records that paint a channel are kept only when the set has a channel of their
// kind, and then point at the first such channel; records that paint the mask pass through.
void remapLayerSubtreeChannels(Layer& root, const std::vector<int>& slotToChannel, const std::vector<Channel>& channels);

// pairs[a.id] = b.id, then the same for the children at equal positions, as far as both have them.
void zipLayerIds(const Layer& a, const Layer& b, std::unordered_map<uint32_t, uint32_t>& pairs);

// Makes each image a project image: one whose encoded bytes equal an existing project image's is
// that image; any other is appended with the project's next image id (name, size and bytes copied,
// both flags off). Returns material image id -> project image id. An image for which the project has
// no id left is mapped to 0 (no image), so nothing ends up naming an unrelated project image.
std::unordered_map<uint32_t, uint32_t> mergeSmartMaterialImages(Project& project, const std::vector<ImageAsset>& images);

// Redirects, through `imageIds`, every image texture reference of the subtree and every "image/<id>"
// brush tip of its stroke records. Ids missing from the map stay as they are.
void redirectSmartMaterialImages(Layer& root, const std::unordered_map<uint32_t, uint32_t>& imageIds);

} // namespace tsln
