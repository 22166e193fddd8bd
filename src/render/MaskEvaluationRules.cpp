/*
 * Turns mask entries into plain values for evaluating a mask: flags and sixteen parameter slots
 * for generators, cache keys for surface filters, and texel rectangles for a gather done in
 * pieces. Nothing here calls GL, and apart from one environment switch that is read once, results
 * depend on the arguments alone. A cache key is built in two steps: the entries below a filter are
 * hashed first, then the filter's own inputs are folded onto that hash. Comparing the key with a
 * stored one is left to the caller, who passes the outcome to the reuse rule. Gather blocks are
 * numbered row by row, and the block count and the rectangle cutter must round the canvas up in
 * the same way.
 */
#include "render/MaskEvaluationRules.h"

#include "render/PassConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace tsln::render::maskeval {

namespace {

// The 64-bit FNV prime; products wrap modulo 2^64, which is well defined for unsigned numbers.
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint64_t kHashSeed = 1469598103934665603ull;

// FNV-1a over a stream of bytes. No field names, lengths or separators enter the hash, so the
// order of the add calls is part of the key. The start value may be an earlier hash, which
// continues that hash instead of beginning a new one.
class Fnv
{
public:
    explicit Fnv(uint64_t start) : m_x(start) {}
    void byte(uint8_t b) { m_x = (m_x ^ b) * kFnvPrime; }
    void bytes(const void* data, size_t count)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i)
            byte(p[i]);
    }
    // Little-endian bytes of a number, booleans as one byte.
    template <typename T>
    void add(T value)
    {
        // Floats are folded by bit pattern, not by value: 0.0 and -0.0 compare equal but give
        // different hashes, which costs at most a needless new evaluation.
        if constexpr (std::is_same_v<T, bool>) {
            byte(value ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            add(static_cast<std::underlying_type_t<T>>(value));
        } else {
            static_assert(std::is_arithmetic_v<T>);
            uint8_t raw[sizeof(T)];
            std::memcpy(raw, &value, sizeof(T));
            bytes(raw, sizeof(T)); // the supported hosts are little-endian
        }
    }
    template <typename T, size_t N>
    void add(const std::array<T, N>& values)
    {
        for (const T& v : values)
            add(v);
    }
    // Every field is folded whatever the kind, so a change to a field the current kind does not
    // use still gives a new key. The image enters by its id, not by its pixels.
    void add(const TextureRef& ref)
    {
        add(ref.kind);
        add(ref.channel);
        add(ref.colorSpace);
        add(ref.normalFlipGL);
        add(ref.bake);
        add(ref.imageAssetId);
    }
    void add(const SampleParams& s)
    {
        add(s.projection);
        add(s.scale);
        add(s.offset);
        add(s.rotation);
        add(s.wrap);
        add(s.filter);
        add(s.tilingLock);
        add(s.triHardness);
    }
    uint64_t value() const { return m_x; }

private:
    uint64_t m_x;
};

// Folds the fields of one parameter alternative; false for alternatives that cannot be hashed.
bool addParams(Fnv& h, const MaskEntryParams& params)
{
    // std::visit needs a call for each alternative, so a new parameter type does not compile until
    // it is handled here. A new field in an existing type gets no such check: unless it is added
    // by hand, editing it leaves the key unchanged and an old result can be reused.
    struct Visitor
    {
        Fnv& h;
        // One zero byte stands for empty parameters. Which alternative is held is not folded here;
        // the caller folds the entry's kind and types first, and these tell apart alternatives
        // with equal field bytes.
        bool operator()(const std::monostate&) const { h.byte(0); return true; }
        bool operator()(const GenCurvatureWearParams& p) const
        {
            h.add(p.contrast), h.add(p.balance), h.add(p.softness), h.add(p.rangeMin), h.add(p.rangeMax);
            h.add(p.curvMode), h.add(p.curvRange), h.add(p.noiseEnable), h.add(p.noiseType), h.add(p.noiseScale);
            h.add(p.noiseIntensity), h.add(p.maskByAO), h.add(p.aoThreshold), h.add(p.invert);
            return true;
        }
        bool operator()(const GenAOCavityParams& p) const
        {
            h.add(p.balance), h.add(p.contrast), h.add(p.gamma), h.add(p.softness), h.add(p.invert);
            return true;
        }
        bool operator()(const GenSlopeParams& p) const
        {
            h.add(p.axis), h.add(p.balance), h.add(p.contrast), h.add(p.falloff), h.add(p.invert);
            return true;
        }
        bool operator()(const GenPositionParams& p) const
        {
            h.add(p.axis), h.add(p.position), h.add(p.contrast), h.add(p.invert), h.add(p.noise);
            return true;
        }
        bool operator()(const GenFillParams& p) const { h.add(p.value); return true; }
        bool operator()(const GenTextureSampleParams& p) const
        {
            h.add(p.texture), h.add(p.gain), h.add(p.offset), h.add(p.invert), h.add(p.sample);
            return true;
        }
        // Nothing is folded before returning false, and the caller then gives up the whole hash.
        bool operator()(const GenColorSelectionParams&) const { return false; }
        bool operator()(const GenThicknessParams& p) const
        {
            h.add(p.contrast), h.add(p.balance), h.add(p.gamma), h.add(p.invert);
            return true;
        }
        bool operator()(const GenLightParams& p) const
        {
            h.add(p.azimuth), h.add(p.elevation), h.add(p.contrast), h.add(p.balance), h.add(p.softness);
            h.add(p.invert);
            return true;
        }
        bool operator()(const GenSandboxParams&) const { return false; }
        bool operator()(const ContentFillParams&) const { return false; }
        bool operator()(const FilterLevelsParams& p) const
        {
            h.add(p.inLow), h.add(p.inMid), h.add(p.inHigh), h.add(p.outLow), h.add(p.outHigh);
            h.add(p.clampIntermediate), h.add(p.affectedChannelKind), h.add(p.component), h.add(p.invert);
            return true;
        }
        bool operator()(const FilterHSLParams& p) const
        {
            h.add(p.hue), h.add(p.saturation), h.add(p.lightness), h.add(p.contrast);
            return true;
        }
        bool operator()(const FilterBlurParams& p) const { h.add(p.radiusPx), h.add(p.quality); return true; }
        bool operator()(const FilterSharpenParams& p) const
        {
            h.add(p.amount), h.add(p.radiusPx), h.add(p.threshold);
            return true;
        }
        bool operator()(const FilterKuwaharaParams& p) const
        {
            h.add(p.radiusPx), h.add(p.sectors), h.add(p.hardness);
            return true;
        }
    };
    return std::visit(Visitor{h}, params);
}

// Fills slots 4 to 13 and leaves the rest alone, so the caller can use slots 0 to 2 for its own
// values. Slot 11 is 0 for an identity transform and 1 otherwise. Enums travel as floats because
// the array has one element type.
void sampleSlots(std::array<float, 16>& out, const SampleParams& s)
{
    out[4] = s.scale[0];
    out[5] = s.scale[1];
    out[6] = s.offset[0];
    out[7] = s.offset[1];
    out[8] = s.rotation * kDegToRad;
    out[9] = float(s.wrap);
    out[10] = float(s.filter);
    out[11] = s.isIdentity() ? 0.0f : 1.0f;
    out[12] = float(s.projection);
    out[13] = s.triHardness;
}

} // namespace

// Bit 0 is the invert switch; no other bit is set. If the parameters held do not belong to the
// generator type, get_if gives null and the result is 0, the same as not inverted.
int32_t packGeneratorFlags(const MaskEntry& entry)
{
    bool invert = false;
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear:
        if (const auto* p = std::get_if<GenCurvatureWearParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::AOCavity:
        if (const auto* p = std::get_if<GenAOCavityParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::Slope:
        if (const auto* p = std::get_if<GenSlopeParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::Position:
        if (const auto* p = std::get_if<GenPositionParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::TextureSample:
        if (const auto* p = std::get_if<GenTextureSampleParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::ColorSelection:
        if (const auto* p = std::get_if<GenColorSelectionParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::Thickness:
        if (const auto* p = std::get_if<GenThicknessParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::Light:
        if (const auto* p = std::get_if<GenLightParams>(&entry.params))
            invert = p->invert;
        break;
    case GeneratorType::Sandbox:
        if (const auto* p = std::get_if<GenSandboxParams>(&entry.params))
            invert = p->invert;
        break;
    // Fill carries only a value, so its flags are 0.
    case GeneratorType::Fill:
        break;
    }
    return invert ? 1 : 0;
}

// Bit n of the result stands for the map whose enum value is n, so the results of several entries
// can be combined with OR. Filters give 0. Generators with a fixed map are judged by type alone;
// those with a chosen texture or sandbox parameters also need the matching parameters to be held.
uint32_t meshMapsReadBy(const MaskEntry& entry)
{
    if (entry.kind != MaskEntryKind::Generator)
        return 0;
    // The enum values must stay below 32 for the shift to be defined.
    const auto bit = [](BakedMap map) { return 1u << int(map); };
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear:
        return bit(BakedMap::Curvature);
    case GeneratorType::AOCavity:
        return bit(BakedMap::AO);
    case GeneratorType::Thickness:
        return bit(BakedMap::Thickness);
    case GeneratorType::Slope:
    case GeneratorType::Light:
        return bit(BakedMap::WorldNormal);
    case GeneratorType::Position:
        return bit(BakedMap::Position);
    case GeneratorType::TextureSample: {
        const auto* p = std::get_if<GenTextureSampleParams>(&entry.params);
        // A texture reference counts only when it points to a baked map: one whose enum value is 3
        // gives 8, while an image gives 0.
        return p && p->texture.kind == TextureRef::Kind::Bake ? bit(p->texture.bake) : 0;
    }
    case GeneratorType::ColorSelection: {
        const auto* p = std::get_if<GenColorSelectionParams>(&entry.params);
        return p && p->texture.kind == TextureRef::Kind::Bake ? bit(p->texture.bake) : 0;
    }
    case GeneratorType::Sandbox:
        return std::holds_alternative<GenSandboxParams>(entry.params)
            ? bit(BakedMap::Curvature) | bit(BakedMap::AO) | bit(BakedMap::WorldNormal)
            : 0;
    case GeneratorType::Fill:
        break;
    }
    return 0;
}

// Index of the component with the largest magnitude; the sign is ignored, so (-1, 0, 0) gives 0.
// The comparisons are strict, which settles ties: (1, 1, 0) and (0, 0, 0) give 1, and (1, 0, 1)
// gives 2.
int positionAxisIndex(const std::array<float, 3>& axis)
{
    const float x = std::abs(axis[0]);
    const float y = std::abs(axis[1]);
    const float z = std::abs(axis[2]);
    if (x > y && x > z)
        return 0;
    return y < z ? 2 : 1;
}

float levelsGamma(float inMid)
{
    // The numerator is ln 0.5, so the result is the exponent g for which inMid^g = 0.5: 0.5 gives
    // 1 and 0.25 gives 0.5. The clamp keeps the logarithm finite and away from zero, since inMid 0
    // would give log(0) and inMid 1 a division by zero.
    return -0.6931472f / std::log(std::clamp(inMid, 1e-4f, 0.9999f));
}

// The meaning of a slot depends on the generator type: contrast is in slot 0 for curvature wear
// but in slot 4 for slope. The reader of the array must follow the same layout. Slots not written
// stay 0, and so does the whole array when the parameters do not match the type.
std::array<float, 16> generatorParams(const MaskEntry& entry)
{
    std::array<float, 16> out{};
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear:
        if (const auto* p = std::get_if<GenCurvatureWearParams>(&entry.params)) {
            out[0] = p->contrast, out[1] = p->balance, out[2] = p->softness;
            out[5] = float(p->curvMode), out[6] = p->curvRange;
        }
        break;
    case GeneratorType::AOCavity:
        if (const auto* p = std::get_if<GenAOCavityParams>(&entry.params)) {
            out[0] = p->contrast, out[1] = p->balance, out[2] = p->gamma, out[5] = p->softness;
        }
        break;
    case GeneratorType::Thickness:
        if (const auto* p = std::get_if<GenThicknessParams>(&entry.params)) {
            out[0] = p->contrast, out[1] = p->balance, out[2] = p->gamma;
        }
        break;
    case GeneratorType::Slope:
        if (const auto* p = std::get_if<GenSlopeParams>(&entry.params)) {
            out[0] = p->axis[0], out[1] = p->axis[1], out[2] = p->axis[2], out[3] = p->balance;
            out[4] = p->contrast, out[5] = p->falloff;
        }
        break;
    case GeneratorType::Light:
        if (const auto* p = std::get_if<GenLightParams>(&entry.params)) {
            const float az = p->azimuth * kDegToRad;
            const float el = p->elevation * kDegToRad;
            // Unit direction with y up: elevation 90 gives (0, 1, 0) whatever the azimuth, and at
            // elevation 0 the azimuths 0 and 90 give (1, 0, 0) and (0, 0, 1).
            out[0] = std::cos(el) * std::cos(az), out[1] = std::sin(el), out[2] = std::cos(el) * std::sin(az);
            out[3] = p->balance, out[4] = p->contrast, out[5] = p->softness;
        }
        break;
    case GeneratorType::Position:
        if (const auto* p = std::get_if<GenPositionParams>(&entry.params)) {
            out[0] = float(positionAxisIndex(p->axis)), out[1] = p->position, out[2] = p->contrast;
        }
        break;
    case GeneratorType::Fill:
        break; // the value depends on the mask; the coordinator writes it
    case GeneratorType::TextureSample:
        if (const auto* p = std::get_if<GenTextureSampleParams>(&entry.params)) {
            // The channel is clamped so that it names one of four components: -1 becomes 0 and 7
            // becomes 3.
            out[0] = float(std::clamp(p->texture.channel, 0, 3)), out[1] = p->gain, out[2] = p->offset;
            sampleSlots(out, p->sample);
        }
        break;
    case GeneratorType::ColorSelection:
        if (const auto* p = std::get_if<GenColorSelectionParams>(&entry.params)) {
            // Four groups of four slots hold at most four colors; further picks are ignored. Color
            // i takes slots 4i to 4i + 2, so the fourth slot of a group is free, and the tolerance
            // and the count use those of the first two groups. With five picks the count is 4.
            const size_t count = std::min<size_t>(p->picked.size(), 4);
            for (size_t i = 0; i < count; ++i)
                for (size_t k = 0; k < 3; ++k)
                    out[i * 4 + k] = p->picked[i][k];
            out[3] = p->tolerance;
            out[7] = float(count);
        }
        break;
    case GeneratorType::Sandbox:
        if (const auto* p = std::get_if<GenSandboxParams>(&entry.params))
            std::copy(p->p.begin(), p->p.end(), out.begin());
        break;
    }
    return out;
}

// Covers the entries before index, not the one at index; index 0 hashes only the starting color,
// and an index past the end covers the whole stack. Hidden entries count too, so editing one below
// a filter changes its key. Without a value there is no key by which a result could be matched.
std::optional<uint64_t> hashMaskInputBelow(const std::vector<MaskEntry>& stack, size_t index, bool initialBlack)
{
    // One FNV round mixes the starting color in first, so equal stacks over black and over white
    // get different hashes.
    Fnv h((kHashSeed ^ uint64_t(initialBlack ? 1 : 0)) * kFnvPrime);
    const size_t end = std::min(index, stack.size());
    for (size_t i = 0; i < end; ++i) {
        const MaskEntry& e = stack[i];
        h.add(e.id);
        h.add(e.kind);
        h.add(e.generatorType);
        h.add(e.filterType);
        h.add(e.blend);
        h.add(e.opacity);
        h.add(e.visible);
        // A partial hash would be equal for stacks that differ only in the entry that cannot be
        // hashed, so none is returned.
        if (!addParams(h, e.params))
            return std::nullopt;
    }
    return h.value();
}

// Continues from the hash of the input below. The radius goes in as given, so 0.2 and 0.5 have
// different keys although surfaceGatherRadius treats them alike. The texture enters by its number,
// so a different texture number also gives a new key.
uint64_t surfaceFilterKey(uint64_t inputHash, float radiusPx, int32_t resolution, uint32_t worldPosTex,
                          uint64_t maskChangeCounter)
{
    Fnv h(inputHash);
    h.add(radiusPx);
    h.add(resolution);
    h.add(worldPosTex);
    h.add(maskChangeCounter);
    return h.value();
}

float surfaceGatherRadius(float radiusPx, int resolution)
{
    // The radius is meant for a canvas of 2048 and scales with the resolution: 4 gives 12 at 2048
    // and 6 at 1024. The floor of 0.5 applies before scaling, so radius 0 still gives 1.5 at 2048.
    return std::max(radiusPx, 0.5f) * 3.0f * (float(resolution) / 2048.0f);
}

int gatherBlockCount(int size)
{
    // Rounds up so that a partly filled block at the edge counts: with blocks of 8, a size of 20
    // has 3 per row and 9 in all. A size of 0 or less has none.
    const int perRow = size > 0 ? (size + kGatherBlock - 1) / kGatherBlock : 0;
    return perRow * perRow;
}

// Covers blocks first up to but not including end with {x, y, w, h} rectangles in texels, without
// overlap. With size 20, blocks of 8 and a large most, blocks 1 to 7 give {8, 0, 12, 8} for the
// rest of row 0, {0, 8, 20, 8} for row 1 and {0, 16, 16, 4} for the start of row 2.
std::vector<std::array<int, 4>> gatherRects(int size, int first, int end, int most)
{
    std::vector<std::array<int, 4>> rects;
    const int perRow = size > 0 ? (size + kGatherBlock - 1) / kGatherBlock : 0;
    // The limit is rounded down to whole blocks but never below one, so a most smaller than a
    // block still yields pieces of one block.
    const int mostBlocks = std::max(most / kGatherBlock, 1);
    first = std::max(first, 0);
    // For an empty canvas this makes end 0 or less, so the loop below does not run and never
    // divides by a perRow of 0.
    end = std::min(end, perRow * perRow);
    // Blocks [column, column + count) of rows [row, row + rows), cut into pieces of at most `most`.
    auto cut = [&](int column, int row, int count, int rows) {
        for (int r = row; r < row + rows; r += mostBlocks)
            for (int c = column; c < column + count; c += mostBlocks) {
                const int x = c * kGatherBlock;
                const int y = r * kGatherBlock;
                // The inner minimum takes the blocks left in the range, the outer one cuts the
                // last block at the canvas edge.
                const int w = std::min(std::min(mostBlocks, column + count - c) * kGatherBlock, size - x);
                const int h = std::min(std::min(mostBlocks, row + rows - r) * kGatherBlock, size - y);
                rects.push_back({x, y, w, h});
            }
    };
    for (int b = first; b < end;) {
        const int row = b / perRow;
        const int column = b % perRow;
        // A range that starts inside a row, or has less than a row left, becomes a strip one block
        // high. It stops at the row's end at the latest, so the next round starts at column 0.
        if (column != 0 || end - b < perRow) {
            const int count = std::min(perRow - column, end - b);
            cut(column, row, count, 1);
            b += count;
        } else {
            // At least one here, as a full row remains. Whole rows are merged into one area to
            // keep the rectangles few; a remainder is left for the strip case.
            const int rows = (end - b) / perRow;
            cut(0, row, perRow, rows);
            b += rows * perRow;
        }
    }
    return rects;
}

// During a drag an existing result is reused even when its key no longer matches, trading
// exactness for speed. Otherwise the key decides alone, without looking at hasResult, so the
// caller may report a match only when there is a result to reuse. The disable switch overrides
// both.
bool mayReuseSurfaceFilter(bool cacheDisabled, bool dragActive, bool hasResult, bool keyMatches)
{
    if (cacheDisabled)
        return false;
    return (dragActive && hasResult) || keyMatches;
}

bool filterCacheDisabledByEnvironment()
{
    // Only the presence of the variable counts, so a value of 0 disables the cache too. It is read
    // at the first call; later changes to the environment have no effect.
    static const bool disabled = std::getenv("TSLN_NO_FILTER_CACHE") != nullptr;
    return disabled;
}

} // namespace tsln::render::maskeval
