// The built-in alpha list and the stamp images embedded with the renderer.
#include "render/AlphaLibrary.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

// Checks the alpha list and its images without a GL context. The list is compared with a fixed
// table of ids and with labels worked out from those ids. Each id is then turned into a resource
// path, and the file there is examined twice: its raw bytes through a small PNG chunk walker, and
// its pixels through Qt's reader. The last test resolves a reference on a library that was given
// no function table.
QString resourceOf(const std::string& id) { return QStringLiteral(":/stamps/alphas/%1.png").arg(QString::fromStdString(id)); }

// The header fields and chunk names of a PNG file, read from its bytes (Qt's reader gives an
// Indexed8 image for 2- and 4-bit palettes too, and does not say whether a tRNS chunk was present).
struct PngLayout
{
    // Colour type 0 is a valid PNG value (greyscale), so -1 marks a header that was not read.
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
    std::vector<std::string> chunks;
};

// Walks the chunks after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
// and a 4-byte checksum, which is not verified here. Data without the signature gives the default
// layout with no chunks.
PngLayout pngLayout(const QByteArray& data)
{
    PngLayout layout;
    // PNG stores numbers with the highest byte first. The cast to uchar keeps bytes above 127 from
    // being sign-extended.
    auto u32 = [&data](qsizetype at) {
        return quint32(uchar(data[at])) << 24 | quint32(uchar(data[at + 1])) << 16 |
               quint32(uchar(data[at + 2])) << 8 | quint32(uchar(data[at + 3]));
    };
    if (!data.startsWith("\x89PNG\r\n\x1a\n"))
        return layout;
    // 12 bytes is the size of a chunk without data, so an IEND that ends exactly at the end of the
    // file is still listed.
    for (qsizetype at = 8; at + 12 <= data.size();) {
        const quint32 length = u32(at);
        const std::string type = data.mid(at + 4, 4).toStdString();
        // The data starts 8 bytes into the chunk: width, height, then one byte each for bit depth
        // and colour type.
        if (type == "IHDR" && length >= 13) {
            layout.width = int(u32(at + 8));
            layout.height = int(u32(at + 12));
            layout.bitDepth = uchar(data[at + 16]);
            layout.colourType = uchar(data[at + 17]);
        }
        layout.chunks.push_back(type);
        // IHDR starts at 8 and holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33.
        at += 12 + qsizetype(length);
    }
    return layout;
}

TEST(AlphaLibraryTest, BundledListHasEveryIdAndLabelInOrder)
{
    // Compared position by position, so a stamp added to the list needs its id at the same place
    // here.
    const char* const ids[] = {
        "circle_01", "circle_02", "circle_03", "circle_04", "circle_05", "dirt_01",   "dirt_02",   "dirt_03",
        "fire_01",   "fire_02",   "flame_01",  "flame_02",  "flame_03",  "flame_04",  "flame_05",  "flame_06",
        "flare_01",  "light_01",  "light_02",  "light_03",  "magic_01",  "magic_02",  "magic_03",  "magic_04",
        "magic_05",  "muzzle_01", "muzzle_02", "muzzle_03", "muzzle_04", "muzzle_05", "scorch_01", "scorch_02",
        "scorch_03", "scratch_01", "slash_01", "slash_02",  "slash_03",  "slash_04",  "smoke_01",  "smoke_02",
        "smoke_03",  "smoke_04",  "smoke_05",  "smoke_06",  "smoke_07",  "smoke_08",  "smoke_09",  "smoke_10",
        "spark_01",  "spark_02",  "spark_03",  "spark_04",  "spark_05",  "spark_06",  "spark_07",  "star_01",
        "star_02",   "star_03",   "star_04",   "star_05",   "star_06",   "star_07",   "star_08",   "star_09",
        "symbol_02", "trace_01",  "trace_02",  "trace_03",  "trace_04",  "trace_05",  "trace_06",  "trace_07",
        "twirl_01",  "twirl_02",  "twirl_03",  "window_01", "window_02", "window_03", "window_04",
    };
    const auto& list = AlphaLibrary::bundled();
    // Stops the test on a different size, which keeps the index into the table within bounds
    // below.
    ASSERT_EQ(list.size(), std::size(ids));
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].id, ids[i]) << "entry " << i;

    // Labels: a sample of every rule (two digits, leading zero dropped, single-member families).
    const std::pair<const char*, const char*> labels[] = {
        {"circle_01", "Circle 1"}, {"smoke_10", "Smoke 10"}, {"window_04", "Window 4"}, {"flare_01", "Flare"},
        {"scratch_01", "Scratch"}, {"symbol_02", "Symbol"},  {"muzzle_05", "Muzzle 5"},
    };
    for (const auto& [id, label] : labels) {
        auto it = std::find_if(list.begin(), list.end(), [id](const auto& a) { return a.id == id; });
        ASSERT_NE(it, list.end()) << id;
        EXPECT_EQ(it->label, label) << id;
    }
    // Every other label is the capitalised family word, a space and the number without its zero.
    const std::set<std::string> singleMembers = {"flare", "scratch", "symbol"};
    std::set<std::string> labelsSeen;
    for (const auto& a : list) {
        const size_t underscore = a.id.find('_');
        ASSERT_NE(underscore, std::string::npos) << a.id;
        const std::string word = a.id.substr(0, underscore);
        std::string expected = word;
        // toupper is undefined for negative values, which a plain char may hold.
        expected[0] = char(std::toupper(static_cast<unsigned char>(expected[0])));
        // "circle_01" gives "Circle" and stoi("01") = 1, so "Circle 1"; "symbol_02" stays "Symbol"
        // although its number is 2.
        if (!singleMembers.count(word))
            expected += " " + std::to_string(std::stoi(a.id.substr(underscore + 1)));
        EXPECT_EQ(a.label, expected) << a.id;
        // insert reports false for a label already seen. A second stamp in a family without
        // numbers would be caught here: "flare_02" would be labelled "Flare" again.
        EXPECT_TRUE(labelsSeen.insert(a.label).second) << "duplicate label " << a.label;
    }
    EXPECT_EQ(&AlphaLibrary::bundled(), &list); // built once
}

// Every listed alpha is embedded as a 512 x 512 palette PNG with transparency whose grey level is
// its coverage: it covers something and fades to nothing before its border.
TEST(AlphaLibraryTest, EveryBundledAlphaIsAnEmbeddedPaletteStamp)
{
    for (const auto& alpha : AlphaLibrary::bundled()) {
        SCOPED_TRACE(alpha.id);
        QFile file(resourceOf(alpha.id));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const PngLayout layout = pngLayout(file.readAll());
        EXPECT_EQ(layout.bitDepth, 8);
        EXPECT_EQ(layout.colourType, 3); // palette
        // Gives the position of the first chunk of that type, or the number of chunks when there
        // is none. A missing chunk therefore sorts last: without tRNS the comparison with IDAT
        // fails, and a missing IDAT fails the check against the size.
        const auto chunk = [&layout](const char* type) {
            return std::find(layout.chunks.begin(), layout.chunks.end(), type) - layout.chunks.begin();
        };
        EXPECT_LT(chunk("PLTE"), chunk("tRNS"));
        EXPECT_LT(chunk("tRNS"), chunk("IDAT")); // transparency, where a reader expects it
        EXPECT_LT(chunk("IDAT"), qsizetype(layout.chunks.size()));
        // back() on an empty vector is undefined, so the test stops here first.
        ASSERT_FALSE(layout.chunks.empty());
        EXPECT_EQ(layout.chunks.back(), "IEND");

        QImageReader reader(resourceOf(alpha.id));
        ASSERT_EQ(reader.format(), "png");
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(image.size(), QSize(512, 512));
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_TRUE(image.hasAlphaChannel());

        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        // Covered counts the texels above half grey, while border keeps the brightest of the 2044
        // texels on the outer edge, so a single one above zero fails the stamp.
        int covered = 0, border = 0;
        for (int y = 0; y < 512; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < 512; ++x) {
                covered += row[x] > 128 ? 1 : 0;
                if (x == 0 || y == 0 || x == 511 || y == 511)
                    border = std::max<int>(border, row[x]);
            }
        }
        // 200 of 262144 texels is less than 0.1 percent, so thin stamps pass and a nearly blank
        // image does not.
        EXPECT_GT(covered, 200) << "hardly any coverage";
        // A texture clamped to its edge would smear a non-zero border outwards when sampled beyond
        // it.
        EXPECT_EQ(border, 0) << "the stamp reaches its border";
    }
}

TEST(AlphaLibraryTest, WithoutFunctionTableNothingResolves)
{
    AlphaLibrary library;
    EXPECT_EQ(library.resolve("alpha/circle_01"), 0u);
    // A zero entry is how a failed load is remembered, so one left here would make a valid stamp
    // look like a missing image.
    EXPECT_TRUE(library.cache.empty());
}

} // namespace
} // namespace tsln::render
