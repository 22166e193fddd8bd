#pragma once

#include "model/ChannelHistogram.h"

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>

namespace tsln {

// The last histogram read of each layer's channel and of each layer's mask, kept with the change
// stamp its layer had when it was read. A request with the same stamp gets the kept histogram; any
// other stamp reads again. The read-back costs a full texture pass, and the Levels page asks for it
// at every rebuild of the Properties dock, most of which follow edits of other layers.
class LayerHistogramCache
{
public:
    using Read = std::function<ChannelHistogram()>;

    ChannelHistogram channel(int set, std::uint32_t layerId, int channelKind, std::uint64_t stamp,
                             const Read& read);
    ChannelHistogram mask(int set, std::uint32_t layerId, std::uint64_t stamp, const Read& read);

    // Histograms actually read back (not served from the cache) since construction.
    std::uint64_t reads() const { return m_reads; }

private:
    struct Kept
    {
        std::uint64_t stamp = 0;
        ChannelHistogram histogram;
    };
    // Set, layer, mask or not, channel kind (0 for the mask).
    using Key = std::tuple<int, std::uint32_t, bool, int>;

    ChannelHistogram lookUp(const Key& key, std::uint64_t stamp, const Read& read);

    std::map<Key, Kept> m_kept;
    std::uint64_t m_reads = 0;
};

} // namespace tsln
