// The built-in alpha list and the stamp images embedded with the renderer.
#include "render/AlphaLibrary.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <gtest/gtest.h>

#include <set>

namespace tsln::render {
namespace {

QString resourceOf(const std::string& id) { return QStringLiteral(":/stamps/alphas/%1.png").arg(QString::fromStdString(id)); }

TEST(AlphaLibraryTest, BundledListHasEveryIdAndLabelInOrder)
{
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
    // Every other label is the capitalised family word and the number.
    std::set<std::string> labelsSeen;
    for (const auto& a : list)
        EXPECT_TRUE(labelsSeen.insert(a.label).second) << "duplicate label " << a.label;
    EXPECT_EQ(&AlphaLibrary::bundled(), &list); // built once
}

// Every listed alpha is embedded as a 512 x 512 palette PNG with transparency whose grey level is
// its coverage: it covers something and fades to nothing before its border.
TEST(AlphaLibraryTest, EveryBundledAlphaIsAnEmbeddedPaletteStamp)
{
    for (const auto& alpha : AlphaLibrary::bundled()) {
        SCOPED_TRACE(alpha.id);
        QImageReader reader(resourceOf(alpha.id));
        ASSERT_EQ(reader.format(), "png");
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(image.size(), QSize(512, 512));
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_TRUE(image.hasAlphaChannel());

        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        int covered = 0, border = 0;
        for (int y = 0; y < 512; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < 512; ++x) {
                covered += row[x] > 128 ? 1 : 0;
                if (x == 0 || y == 0 || x == 511 || y == 511)
                    border = std::max<int>(border, row[x]);
            }
        }
        EXPECT_GT(covered, 200) << "hardly any coverage";
        EXPECT_EQ(border, 0) << "the stamp reaches its border";
    }
}

TEST(AlphaLibraryTest, WithoutFunctionTableNothingResolves)
{
    AlphaLibrary library;
    EXPECT_EQ(library.resolve("alpha/circle_01"), 0u);
    EXPECT_TRUE(library.cache.empty());
}

} // namespace
} // namespace tsln::render
