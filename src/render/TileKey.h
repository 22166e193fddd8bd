#pragma once

#include <cstddef>
#include <cstdint>

namespace tsln::tiles {

// One square tile of a texture set's canvas: column from U, row from V (no flip).
struct TileKey
{
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const TileKey&) const = default;
};

// Row-major order: by row, then by column.
inline bool operator<(const TileKey& a, const TileKey& b)
{
    return a.y != b.y ? a.y < b.y : a.x < b.x;
}

// Boost-style combine of the two sign-extended coordinates, in 64-bit unsigned arithmetic.
struct TileKeyHash
{
    uint64_t operator()(const TileKey& k) const noexcept
    {
        const uint64_t x = uint64_t(int64_t(k.x));
        const uint64_t y = uint64_t(int64_t(k.y));
        return x ^ ((x << 6) + y + 0x9E3779B97F4A7C15ull + (x >> 2));
    }
};

} // namespace tsln::tiles
