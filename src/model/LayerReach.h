#pragma once

#include <cstdint>

namespace tsln {

struct Layer;

// The channels a layer's subtree can change in its set's composites (bit c = channel c; channels
// from 32 on are counted in bit 31), 0 when it can change none. A paint layer that is not baked
// holds exactly what its records paint, so one without channel records reaches nothing; a baked
// one, or a layer with colour effects (a content fill draws without a source), reaches every
// channel; a fill reaches its enabled channels; a folder what its children reach.
std::uint32_t layerChannelReach(const Layer& layer, int channelCount);

} // namespace tsln
