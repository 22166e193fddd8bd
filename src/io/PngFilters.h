#pragma once

#include <QtGlobal>

#include <cstdlib>

namespace tsln::PngFilters {

constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

enum Filter : uchar {
    FilterNone = 0,
    FilterSub = 1,
    FilterUp = 2,
    FilterAverage = 3,
    FilterPaeth = 4,
    kFilterCount = 5,
};

// Each filter as the prediction it subtracts from a byte when writing and adds back when reading,
// given the bytes to the left (a), above (b) and above-left (c).
struct PredictNone
{
    static int predict(int, int, int) { return 0; }
};
struct PredictSub
{
    static int predict(int a, int, int) { return a; }
};
struct PredictUp
{
    static int predict(int, int b, int) { return b; }
};
struct PredictAverage
{
    static int predict(int a, int b, int) { return (a + b) >> 1; }
};
struct PredictPaeth
{
    static int predict(int a, int b, int c)
    {
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
};

} // namespace tsln::PngFilters
