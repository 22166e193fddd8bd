/*
 * Maps a view mode number to the texture the UV view draws, starting from a default of composite
 * slot 0 and changing only the fields that the mode needs.
 */
#include "viewport/UvDisplaySource.h"

#include "viewport/ViewModes.h"

namespace tsln {

namespace {

// AO, Curvature and Thickness hold one value in red.
bool isScalarBakedMap(BakedMap map)
{
    return map == BakedMap::AO || map == BakedMap::Curvature || map == BakedMap::Thickness;
}

} // namespace

UvDisplaySource uvDisplaySourceFor(int viewMode)
{
    UvDisplaySource s;
    switch (viewMode) {
    case 2:
    case 3:
    case 4:
        // Modes 2 to 4 map to slots 1 to 3, so mode 3 shows slot 2.
        s.slot = viewMode - 1;
        return s;
    case kViewModeMask:
        s.kind = UvDisplaySource::Kind::LayerMask;
        s.scalar = true;
        return s;
    case kViewModeFlat:
        // Slot 0 as well, but without the display encoding that the fallback at the end adds.
        return s;
    case kViewModeFinalNormal:
        s.kind = UvDisplaySource::Kind::FinalNormal;
        return s;
    case kViewModeMaterialId:
        break;
    default: {
        const int map = bakedMapForViewMode(viewMode);
        // A negative index means the mode has no baked map and takes that fallback.
        if (map < 0)
            break;
        s.kind = UvDisplaySource::Kind::BakedMap;
        s.bakedMap = BakedMap(map);
        s.scalar = isScalarBakedMap(s.bakedMap);
        return s;
    }
    }
    s.gamma = true;
    return s;
}

} // namespace tsln
