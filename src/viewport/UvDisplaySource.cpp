#include "viewport/UvDisplaySource.h"

#include "viewport/ViewModes.h"

namespace tsln {

UvDisplaySource uvDisplaySourceFor(int viewMode)
{
    UvDisplaySource s;
    switch (viewMode) {
    case 2:
    case 3:
    case 4:
        s.slot = viewMode - 1;
        return s;
    case kViewModeMask:
        s.kind = UvDisplaySource::Kind::LayerMask;
        s.scalar = true;
        return s;
    case kViewModeFlat:
        return s;
    case 7:
    case 8:
    case 12:
        s.kind = UvDisplaySource::Kind::BakedMap;
        s.bakedMap = viewMode == 7   ? BakedMap::Position
                     : viewMode == 8 ? BakedMap::WorldNormal
                                     : BakedMap::Normal;
        return s;
    case 9:
    case 10:
    case 11:
        s.kind = UvDisplaySource::Kind::BakedMap;
        s.bakedMap = viewMode == 9    ? BakedMap::Curvature
                     : viewMode == 10 ? BakedMap::AO
                                      : BakedMap::Thickness;
        s.scalar = true;
        return s;
    case kViewModeFinalNormal:
        s.kind = UvDisplaySource::Kind::FinalNormal;
        return s;
    default:
        s.gamma = true;
        return s;
    }
}

} // namespace tsln
