#pragma once

// The parameter records that have tables, and field access by components, for the tests that walk
// every table.

#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"

#include <type_traits>
#include <variant>
#include <vector>

namespace tsln::test {

template <typename... R>
struct RecordList
{
    // Calls visit.operator()<R>() for each record in order.
    template <typename Visit>
    static void each(Visit&& visit)
    {
        (visit.template operator()<R>(), ...);
    }
};

// Every record that has a parameter table.
using ParamRecords =
    RecordList<GenCurvatureWearParams, GenAOCavityParams, GenSlopeParams, GenPositionParams, GenFillParams,
               GenTextureSampleParams, GenColorSelectionParams, GenThicknessParams, GenLightParams, GenSandboxParams,
               ContentFillParams, FilterLevelsParams, FilterHSLParams, FilterBlurParams, FilterSharpenParams,
               FilterKuwaharaParams, SampleParams, PreLitDiffuseParams, Brush, CurveOption, BrushDynamics,
               SymmetrySettings, LightingConfig, LightingConfig::Light, Layer, Channel, TextureSet, MeshMapSlot,
               MaskEntry, TextureRef, ChannelLayerState>;

// A field's value as numbers: one for a scalar or choice, one per component for a vector, one 0
// for an Other member.
template <typename R>
std::vector<double> paramComponents(const ParamField<R>& f, const R& record)
{
    return std::visit(
        [&](const auto& m) -> std::vector<double> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChoiceMember<R>> || std::is_same_v<M, OtherMember<R>>) {
                return {paramValue(f, record)};
            } else {
                const auto& v = record.*m;
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_arithmetic_v<T>)
                    return {double(v)};
                else
                    return std::vector<double>(v.begin(), v.end());
            }
        },
        f.member);
}

// Sets a scalar field, or every component of a vector, to `value` (within the row's range;
// whole-number fields round). Other members stay as they are.
template <typename R>
void setParamComponents(const ParamField<R>& f, R& record, double value)
{
    int components = 0;
    switch (f.type()) {
    case ParamType::Vec2: components = 2; break;
    case ParamType::Vec3: components = 3; break;
    case ParamType::Vec4: components = 4; break;
    case ParamType::Other: return;
    default: setParamValue(f, record, value); return;
    }
    // Written float by float through the member's address: visiting the member pointers here would
    // make the compiler warn about vector types that the record does not have.
    auto* v = static_cast<float*>(const_cast<void*>(paramAddress(f, record)));
    for (int i = 0; i < components; ++i)
        v[i] = float(value);
}

// Whether two records hold the same value in every row of their table (Other members aside).
template <typename R>
bool sameParams(const R& a, const R& b)
{
    for (const ParamField<R>& f : kParamTable<R>) {
        if (f.type() != ParamType::Other && paramComponents(f, a) != paramComponents(f, b))
            return false;
    }
    return true;
}

} // namespace tsln::test
