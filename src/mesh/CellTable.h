#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsln {

// Open-addressing map from a 64-bit key to an ordinal: grid cells of the sparse 3D grids of surface
// texels, edges of the curvature's adjacency. The all-ones key is reserved.
class CellTable
{
public:
    static constexpr uint32_t kMissing = 0xFFFFFFFFu;

    CellTable() { rehash(1024); }

    uint32_t find(uint64_t key) const
    {
        for (size_t slot = home(key);; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key)
                return values_[slot];
            if (keys_[slot] == kEmpty)
                return kMissing;
        }
    }

    // Returns the key's ordinal, giving it `next` when the key is new.
    uint32_t findOrInsert(uint64_t key, uint32_t next)
    {
        if ((size_ + 1) * 2 > keys_.size())
            rehash(keys_.size() * 2);
        size_t slot = home(key);
        for (;; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key)
                return values_[slot];
            if (keys_[slot] == kEmpty)
                break;
        }
        keys_[slot] = key;
        values_[slot] = next;
        ++size_;
        return next;
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    size_t home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }

    void rehash(size_t capacity)
    {
        std::vector<uint64_t> oldKeys = std::move(keys_);
        std::vector<uint32_t> oldValues = std::move(values_);
        keys_.assign(capacity, kEmpty);
        values_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldKeys[i] == kEmpty)
                continue;
            size_t slot = home(oldKeys[i]);
            while (keys_[slot] != kEmpty)
                slot = (slot + 1) & mask_;
            keys_[slot] = oldKeys[i];
            values_[slot] = oldValues[i];
        }
    }

    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

} // namespace tsln
