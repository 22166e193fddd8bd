#pragma once

// Parameter tables: every parameter record of the document is described once, one row per member,
// right after the record itself. A row holds the key the field is saved under, the text and range
// an editor shows for it, its default and the member it describes. Project files walk the rows
// instead of listing the fields by hand, and so can editors and undo steps; adding or correcting a
// field is one row.
//
// A table lists its record's members in order, one row each:
//     {key, label, {minimum, maximum, step}, default, &Record::member[, flags[, tooltip]]}
// with choiceMember<&Record::member>() and the saved names for an enumeration, and
// {key, label, otherMember<&Record::member>()[, tooltip]} for a member its owner's code saves; it is made
// known as kParamTable<Record>. A test counts each record's members against its rows.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

namespace tsln {

// What a field holds, in the order of the alternatives of ParamMember.
enum class ParamType : uint8_t {
    Real,    // float
    Integer, // int32_t
    Flag,    // bool
    Byte,    // uint8_t, a small whole number
    Id,      // uint32_t
    Vec2,    // two floats
    Vec3,    // three floats (colours, directions)
    Vec4,    // four floats (colours with alpha)
    Choice,  // an enumeration value, saved by its name
    Other,   // a nested record, list, text or reference, saved by its owner's own code
};

// An enumeration member, reached through its number.
template <typename R>
struct ChoiceMember
{
    int32_t (*get)(const R&);
    void (*set)(R&, int32_t);
    const void* (*address)(const R&);
};

// A member that no row type describes; `type` identifies its C++ type (see otherField).
template <typename R>
struct OtherMember
{
    const void* (*address)(const R&);
    const void* type;
};

template <typename R>
using ParamMember = std::variant<float R::*, int32_t R::*, bool R::*, uint8_t R::*, uint32_t R::*,
                                 std::array<float, 2> R::*, std::array<float, 3> R::*, std::array<float, 4> R::*,
                                 ChoiceMember<R>, OtherMember<R>>;

namespace detail {
struct ParamTypeProbe
{
};
template <ParamType T>
using ParamAlternative = std::variant_alternative_t<std::size_t(T), ParamMember<ParamTypeProbe>>;
static_assert(std::is_same_v<ParamAlternative<ParamType::Real>, float ParamTypeProbe::*>);
static_assert(std::is_same_v<ParamAlternative<ParamType::Id>, uint32_t ParamTypeProbe::*>);
static_assert(std::is_same_v<ParamAlternative<ParamType::Vec4>, std::array<float, 4> ParamTypeProbe::*>);
static_assert(std::is_same_v<ParamAlternative<ParamType::Other>, OtherMember<ParamTypeProbe>>);
} // namespace detail

// The range an editor offers. `step` is the smallest change it offers or shows (0.01 for a value
// shown with two decimals, 1 for whole numbers); 0 where nothing fixes one.
struct ParamRange
{
    double minimum = 0.0;
    double maximum = 0.0;
    double step = 0.0;
    bool any = false; // the whole range of the member's type: a field no editor limits
};

// Fields that no editor shows, or whose range depends on the scene, keep any value of their type.
inline constexpr ParamRange kAnyValue{0.0, 0.0, 0.0, true};
// A flag: off or on.
inline constexpr ParamRange kFlagRange{0.0, 1.0, 1.0, false};

// A default: a number (flags as 0 and 1, choices as their value's number) or vector components.
struct ParamValue
{
    std::array<float, 4> v{};

    constexpr ParamValue() = default;
    constexpr ParamValue(float f) : v{f, 0.0f, 0.0f, 0.0f} {}
    constexpr ParamValue(int i) : v{float(i), 0.0f, 0.0f, 0.0f} {}
    constexpr ParamValue(bool b) : v{b ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f} {}
    constexpr ParamValue(std::initializer_list<float> list)
    {
        std::size_t i = 0;
        for (float f : list)
            v[i++] = f;
    }
};

// Options of a row.
enum ParamFlags : uint8_t {
    kParamNoFlags = 0,
    // Left out of a saved object while the field holds its default (NaN counts as changed).
    kParamSavedWhenChanged = 1,
    // In parameter sets whose numbers read a present non-number as 0, this one reads it as its
    // default instead.
    kParamNonNumberReadsDefault = 2,
    // A choice whose saved name is none of the row's names reads as the row's default, not as the
    // first name.
    kParamUnknownNameReadsDefault = 4,
    // A small code saved as a whole number: written as 1 or 0, and read back as 1 only from the
    // number 1, as 0 from anything else.
    kParamSavedAsCode = 8,
};

namespace detail {

template <typename M>
struct MemberOf;

template <typename R, typename T>
struct MemberOf<T R::*>
{
    using Record = R;
    using Type = T;
};

template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
const void* memberAddress(const RecordOf<Member>& r)
{
    return &(r.*Member);
}

template <auto Member>
int32_t choiceGet(const RecordOf<Member>& r)
{
    return int32_t(r.*Member);
}

template <auto Member>
void choiceSet(RecordOf<Member>& r, int32_t value)
{
    r.*Member = TypeOf<Member>(value);
}

// One distinct address per type.
template <typename T>
inline constexpr char kTypeTag = 0;

} // namespace detail

template <auto Member>
constexpr ChoiceMember<detail::RecordOf<Member>> choiceMember()
{
    return {&detail::choiceGet<Member>, &detail::choiceSet<Member>, &detail::memberAddress<Member>};
}

template <auto Member>
constexpr OtherMember<detail::RecordOf<Member>> otherMember()
{
    return {&detail::memberAddress<Member>, &detail::kTypeTag<detail::TypeOf<Member>>};
}

template <typename R>
struct ParamField
{
    const char* key = nullptr;   // the key in saved objects; null: never saved (a session setting)
    const char* label = nullptr; // the text an editor shows for it; null where none is fixed
    ParamRange range;
    ParamValue initial;          // the default of a new record
    ParamMember<R> member;
    uint8_t flags = kParamNoFlags;
    std::span<const char* const> names; // Choice: the saved name of each value, by number
    const char* tooltip = nullptr;      // what an editor's control says of the field; null where none is given

    // A number, whole number, flag, small number, id or vector field.
    template <typename T>
    constexpr ParamField(const char* key_, const char* label_, ParamRange range_, ParamValue initial_,
                         T R::* member_, uint8_t flags_ = kParamNoFlags, const char* tooltip_ = nullptr)
        : key(key_), label(label_), range(resolved<T>(range_)), initial(initial_), member(member_), flags(flags_),
          tooltip(tooltip_)
    {
    }

    // An enumeration saved by name.
    constexpr ParamField(const char* key_, const char* label_, ParamRange range_, ParamValue initial_,
                         ChoiceMember<R> member_, std::span<const char* const> names_,
                         uint8_t flags_ = kParamNoFlags, const char* tooltip_ = nullptr)
        : key(key_), label(label_), range(range_), initial(initial_), member(member_), flags(flags_), names(names_),
          tooltip(tooltip_)
    {
    }

    // A member saved by its owner's code.
    constexpr ParamField(const char* key_, const char* label_, OtherMember<R> member_, const char* tooltip_ = nullptr)
        : key(key_), label(label_), member(member_), tooltip(tooltip_)
    {
    }

    constexpr ParamType type() const { return ParamType(member.index()); }

private:
    // kAnyValue becomes the limits of the member's type (of its elements for vectors).
    template <typename T>
    static constexpr ParamRange resolved(ParamRange r)
    {
        if (!r.any)
            return r;
        if constexpr (std::is_same_v<T, bool>) {
            return kFlagRange;
        } else if constexpr (std::is_integral_v<T>) {
            return {double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()), 1.0, true};
        } else {
            constexpr double kMax = std::numeric_limits<float>::max();
            return {-kMax, kMax, r.step, true};
        }
    }
};

template <typename R>
using ParamTable = std::span<const ParamField<R>>;

// The table of a record: each table specialises this right after its record.
template <typename R>
inline constexpr ParamTable<R> kParamTable{};

// GCC's AddressSanitizer build takes the address of a global out of constant evaluation, so a table
// of rows that point at other tables' rows is built when the program starts there, and checks of it
// at compile time are left to the other builds.
#if defined(__SANITIZE_ADDRESS__)
#define TSLN_ROWS_CONSTEXPR const
#define TSLN_ROWS_STATIC_ASSERT(...)
#else
#define TSLN_ROWS_CONSTEXPR constexpr
#define TSLN_ROWS_STATIC_ASSERT(...) static_assert(__VA_ARGS__)
#endif

// The row of a member (null when the member has none).
template <auto Member>
constexpr const ParamField<detail::RecordOf<Member>>* paramField()
{
    using R = detail::RecordOf<Member>;
    using T = detail::TypeOf<Member>;
    for (const ParamField<R>& f : kParamTable<R>) {
        if constexpr (std::is_constructible_v<ParamMember<R>, T R::*>) {
            if (const auto* m = std::get_if<T R::*>(&f.member); m && *m == Member)
                return &f;
        }
        if (const auto* c = std::get_if<ChoiceMember<R>>(&f.member); c && c->address == &detail::memberAddress<Member>)
            return &f;
        if (const auto* o = std::get_if<OtherMember<R>>(&f.member); o && o->address == &detail::memberAddress<Member>)
            return &f;
    }
    return nullptr;
}

// The position of a member's row in its record's table (-1 when the member has none): the number
// by which undo steps tell the record's fields apart.
template <auto Member>
int paramRowIndex()
{
    using R = detail::RecordOf<Member>;
    const ParamField<R>* row = paramField<Member>();
    return row ? int(row - kParamTable<R>.data()) : -1;
}

// The position of a row in its record's table; -1 for a row from anywhere else.
template <typename R>
int paramRowIndex(const ParamField<R>& row)
{
    const ParamTable<R> table = kParamTable<R>;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (&table[i] == &row)
            return int(i);
    }
    return -1;
}

// The key a member is saved under.
template <auto Member>
constexpr const char* paramKey()
{
    const auto* f = paramField<Member>();
    return f ? f->key : nullptr;
}

// The address of any member, for checks that every member has exactly one row.
template <typename R>
const void* paramAddress(const ParamField<R>& f, const R& record)
{
    return std::visit(
        [&](const auto& m) -> const void* {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChoiceMember<R>> || std::is_same_v<M, OtherMember<R>>)
                return m.address(record);
            else
                return &(record.*m);
        },
        f.member);
}

// An Other member as its C++ type; null when the row holds another type.
template <typename T, typename R>
T* otherField(const ParamField<R>& f, R& record)
{
    const auto* o = std::get_if<OtherMember<R>>(&f.member);
    if (!o || o->type != &detail::kTypeTag<T>)
        return nullptr;
    return static_cast<T*>(const_cast<void*>(o->address(record)));
}

template <typename T, typename R>
const T* otherField(const ParamField<R>& f, const R& record)
{
    return otherField<T>(f, const_cast<R&>(record));
}

// Walks the saved rows of a record's table (those with a key) but its Other rows, which the
// record's own code saves, in table order, as a file format writes or reads them: an enumeration
// row is handed to choice(row, member) with its ChoiceMember, any other row to plain(row, value)
// with a reference to the member (const when the record is).
template <typename Record, typename Choice, typename Plain>
void forEachSavedPlainRow(Record& record, Choice&& choice, Plain&& plain)
{
    using R = std::remove_const_t<Record>;
    for (const ParamField<R>& f : kParamTable<R>) {
        if (!f.key)
            continue;
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, ChoiceMember<R>>)
                    choice(f, m);
                else if constexpr (!std::is_same_v<M, OtherMember<R>>)
                    plain(f, record.*m);
            },
            f.member);
    }
}

// A scalar field as one number, as editors and undo steps carry it: floats as they are, whole
// numbers, flags as 0 or 1, choices by their number. Vectors and Other members read as 0.
template <typename R>
double paramValue(const ParamField<R>& f, const R& record)
{
    return std::visit(
        [&](const auto& m) -> double {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChoiceMember<R>>)
                return double(m.get(record));
            else if constexpr (std::is_same_v<M, OtherMember<R>>)
                return 0.0;
            else if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(record.*m)>>)
                return double(record.*m);
            else
                return 0.0;
        },
        f.member);
}

// Writes a number into a scalar field within the row's range: whole-number fields round half away
// from zero, flags take anything of 0.5 or more as on. A NaN writes nothing. Vectors and Other
// members are left alone.
template <typename R>
void setParamValue(const ParamField<R>& f, R& record, double value)
{
    if (std::isnan(value))
        return;
    const double v = std::clamp(value, f.range.minimum, f.range.maximum);
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChoiceMember<R>>) {
                m.set(record, int32_t(std::lround(v)));
            } else if constexpr (std::is_same_v<M, OtherMember<R>>) {
                return;
            } else {
                using T = std::remove_cvref_t<decltype(record.*m)>;
                if constexpr (std::is_same_v<T, bool>)
                    record.*m = v >= 0.5;
                else if constexpr (std::is_integral_v<T>)
                    record.*m = T(std::llround(v));
                else if constexpr (std::is_floating_point_v<T>)
                    record.*m = T(v);
            }
        },
        f.member);
}

} // namespace tsln
