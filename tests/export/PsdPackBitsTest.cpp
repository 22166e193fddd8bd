/*
 * Checks the PackBits row packer and unpacker against each other and against a second decoder
 * written here from the coding rules, so that a mistake shared by the two under test still shows.
 * Hand-picked rows around the chunk limit and seeded random mixes are packed, measured against the
 * stated worst case, then unpacked both ways and compared with the source. A second test feeds
 * hand-made packed bytes and expects acceptance only when they decode to exactly the row width
 * with nothing left over.
 */
#include "export/PsdPackBits.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tsln::Psd;
using Bytes = std::vector<uint8_t>;

// A plain reading of the coding, written for clarity: header n >= 0 copies n + 1 bytes, n in
// -127..-1 repeats the next byte 1 - n times, -128 does nothing.
bool referenceUnpack(const Bytes& packed, Bytes& out)
{
    out.clear();
    size_t i = 0;
    while (i < packed.size()) {
        const int n = static_cast<int8_t>(packed[i++]);
        if (n >= 0) {
            for (int k = 0; k <= n; ++k) {
                // A header that promises more bytes than remain makes the input invalid; out then
                // keeps what was decoded so far.
                if (i >= packed.size())
                    return false;
                out.push_back(packed[i++]);
            }
        } else if (n != -128) {
            if (i >= packed.size())
                return false;
            // For n = -2 this appends 1 - (-2) = 3 copies and consumes one value byte.
            out.insert(out.end(), size_t(1 - n), packed[i++]);
        }
    }
    return true;
}

Bytes run(size_t n, uint8_t v)
{
    return Bytes(n, v);
}

Bytes noise(size_t n, uint32_t seed)
{
    QRandomGenerator rng(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = uint8_t(rng.bounded(256));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows at and around the 128-sample chunk limit, runs of two (which stay literal) and three
// (which become runs), and random mixes of runs and noise.
TEST(PsdPackBitsTest, EveryRowPacksWithinTheBoundAndUnpacksToItself)
{
    std::vector<Bytes> rows{
        {},
        {7},
        run(2, 9),
        run(3, 9),
        run(127, 1),
        run(128, 1),
        run(129, 1),
        run(300, 0),
        noise(127, 1),
        noise(128, 2),
        noise(129, 3),
        noise(300, 4),
        Bytes{1, 1, 2, 2, 3, 3, 4, 4, 5},
        noise(128, 5) + run(3, 0) + noise(1, 6),
        run(2, 5) + noise(130, 7) + run(200, 8) + run(1, 9),
    };
    QRandomGenerator rng(0x9ac4);
    for (int i = 0; i < 200; ++i) {
        Bytes row;
        // Pieces are 1 to 200 long, so a row ends up between 400 and 599 bytes. Run values are
        // just 0 to 2, so neighbouring runs often join into a longer one.
        while (row.size() < 400)
            row = row + (rng.bounded(2) ? run(1 + rng.bounded(200), uint8_t(rng.bounded(3)))
                                        : noise(1 + rng.bounded(200), rng.generate()));
        rows.push_back(row);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const Bytes& row = rows[r];
        SCOPED_TRACE(testing::Message() << "row " << r << " of " << row.size());
        Bytes packed{0xAA};
        // The 0xAA already in the buffer shows that packing appends: the returned count covers the
        // new bytes alone, and the marker is removed before decoding.
        const int n = packBitsRow(row.data(), int(row.size()), packed);
        ASSERT_EQ(size_t(n), packed.size() - 1) << "appends after what was there";
        packed.erase(packed.begin());
        EXPECT_LE(int64_t(packed.size()), packBitsWorstCase(int64_t(row.size())));
        Bytes reference;
        ASSERT_TRUE(referenceUnpack(packed, reference));
        EXPECT_EQ(reference, row);
        Bytes unpacked(row.size(), 0x55);
        EXPECT_TRUE(unpackBitsRow(packed.data(), int64_t(packed.size()), unpacked.data(), int(row.size())));
        EXPECT_EQ(unpacked, row);
    }
    // The widest document side still fits the 16-bit row sizes of the file.
    EXPECT_LE(packBitsWorstCase(30000), 0xFFFF);
}

TEST(PsdPackBitsTest, RowsThatDoNotDecodeToExactlyTheWidthAreRefused)
{
    struct Case
    {
        const char* what;
        Bytes packed;
        int width;
        bool ok;
    };
    const Case cases[] = {
        {"literal then run", {1, 10, 11, uint8_t(-2), 12}, 5, true},
        {"no-op bytes are skipped", {0x80, 0, 3, 0x80}, 1, true},
        {"run crossing the row end", {uint8_t(-4), 1}, 4, false},
        {"literal crossing the row end", {4, 1, 2, 3, 4, 5}, 4, false},
        {"literal cut short", {3, 1, 2}, 4, false},
        {"run without its byte", {uint8_t(-3)}, 4, false},
        {"short row", {1, 1, 2}, 3, false},
        {"bytes left after a full row", {1, 1, 2, 0, 3}, 2, false},
        {"nothing for a non-empty row", {}, 1, false},
    };
    for (const Case& c : cases) {
        // One spare byte: the crossing run has header -4, which stands for 5 copies against a
        // width of 4.
        Bytes row(size_t(c.width) + 1, 0);
        EXPECT_EQ(unpackBitsRow(c.packed.data(), int64_t(c.packed.size()), row.data(), c.width), c.ok)
            << c.what;
    }
}

} // namespace
