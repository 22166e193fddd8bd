#pragma once

#include <algorithm>
#include <vector>

namespace tsln {

// Moves items[from] to index `to`; the elements between shift by one towards `from`, as repeated
// neighbour swaps would leave them. Both indices must be valid.
template <typename T>
void moveElement(std::vector<T>& items, int from, int to)
{
    if (from < to)
        std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to + 1);
    else if (to < from)
        std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
}

} // namespace tsln
