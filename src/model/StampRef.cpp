/*
 * Extracts the number from an image stamp reference: "image/42" gives 42, and text that does not
 * parse gives 0.
 */
#include "model/StampRef.h"

#include <charconv>

namespace tsln {

std::uint32_t imageTipId(std::string_view tip)
{
    constexpr std::string_view prefix = "image/";
    if (!tip.starts_with(prefix))
        return 0;
    const std::string_view digits = tip.substr(prefix.size());
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return 0;
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Refuses trailing text, as in "image/12a", and numbers too large for 32 bits.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return id;
}

} // namespace tsln
