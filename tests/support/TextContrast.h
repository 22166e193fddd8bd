#pragma once

// Relative luminance and contrast ratio as the usual accessibility guidelines define them; body
// text wants at least 4.5.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace tsln::test {

inline double luminance(const QColor& colour)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

inline double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace tsln::test
