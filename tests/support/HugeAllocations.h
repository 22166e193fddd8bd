#pragma once

// Under AddressSanitizer an allocation beyond its limit aborts the process instead of throwing
// std::bad_alloc, so a test that provokes one to see the failure handled leaves that case out there.

namespace tsln::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHugeAllocationsThrow = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kHugeAllocationsThrow = false;
#else
inline constexpr bool kHugeAllocationsThrow = true;
#endif
#else
inline constexpr bool kHugeAllocationsThrow = true;
#endif

} // namespace tsln::test
