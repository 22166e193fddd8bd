/*
 * Both entry points build a key and share one lookup, which calls the reader only on a miss.
 */
#include "session/LayerHistogramCache.h"

namespace tsln {

ChannelHistogram LayerHistogramCache::channel(int set, std::uint32_t layerId, int channelKind,
                                              std::uint64_t stamp, const Read& read)
{
    return lookUp(Key{set, layerId, false, channelKind}, stamp, read);
}

ChannelHistogram LayerHistogramCache::mask(int set, std::uint32_t layerId, std::uint64_t stamp,
                                           const Read& read)
{
    // The true flag keeps a mask apart from a channel whose kind is 0.
    return lookUp(Key{set, layerId, true, 0}, stamp, read);
}

ChannelHistogram LayerHistogramCache::lookUp(const Key& key, std::uint64_t stamp, const Read& read)
{
    if (const auto it = m_kept.find(key); it != m_kept.end() && it->second.stamp == stamp)
        return it->second.histogram;
    ChannelHistogram histogram = read();
    ++m_reads;
    // Replaces an entry kept under another stamp, so each key holds one histogram.
    m_kept[key] = Kept{stamp, histogram};
    return histogram;
}

} // namespace tsln
