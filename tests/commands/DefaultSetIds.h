#pragma once

#include <cstdint>

namespace tsln::test {

// "Layer 1", the active layer of a default texture set; the same id in every set.
inline constexpr std::uint32_t kLayer = 2;

} // namespace tsln::test
