#pragma once

#include "model/Layer.h"

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace tsln {

// The image id of an "image/<id>" stamp reference (a brush's or a recorded stroke's): digits only,
// no sign, no trailing text; 0 when it is not one.
std::uint32_t imageTipId(std::string_view tip);

// Calls `visitor` with every stroke record of the subtree, the layer's own first, then each child's.
template <typename LayerT, typename Visitor>
    requires std::is_same_v<std::remove_const_t<LayerT>, Layer>
void forEachStrokeRecord(LayerT& layer, Visitor&& visitor)
{
    for (auto& record : layer.strokes)
        visitor(record);
    for (auto& child : layer.children)
        forEachStrokeRecord(child, visitor);
}

} // namespace tsln
