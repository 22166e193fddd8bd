// The 3D view's input rules that need no widget: key-light turns, bracket sizes, the sRGB encoding
// of picked colours and the checks on dropped smart-material paths.
#include "viewport/ViewportInput.h"

#include "support/FileTestUtil.h"

#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <numbers>

namespace tsln {
namespace {

// Rows with a zero dx or dy keep the other angle at its start, so a mix-up of the two axes would
// show.
TEST(ViewportInputTest, KeyLightTurnsByAzimuthAndElevationWithinTheClamp)
{
    // Expected angles are radians times deg: 10 pixels at 0.008 radians each make 0.08 radians,
    // about 4.58 degrees, which the readout rounds to 5. Fine mode turns a tenth as far, 0.46
    // degrees, and reads 0.
    const double deg = 180.0 / std::numbers::pi;
    struct Case
    {
        std::array<float, 3> direction;
        int dx, dy;
        bool fine;
        double azimuth, elevation; // degrees expected
        const char* readout;
    };
    // A positive dy lowers the light, and azimuth wraps into 0 to 360. A move of 1000 pixels would
    // be 8 radians, so elevation stops at 1.5533, about 89 degrees. The zero direction starts at
    // 90 and drops 0.8 radians to 44.16; the clamp acts on the result, since clamping the start to
    // 89 first would give 43.16.
    const Case cases[] = {
        {{0, 0, 1}, 10, 0, false, 0.08 * deg, 0.0, "Key light \u2014 Az 5\u00b0  El 0\u00b0"},
        {{0, 0, 1}, 10, 0, true, 0.008 * deg, 0.0, "Key light \u2014 Az 0\u00b0  El 0\u00b0"},
        {{0, 0, 2}, 0, -50, false, 0.0, 0.4 * deg, "Key light \u2014 Az 0\u00b0  El 23\u00b0"}, // not unit: normalised
        {{0, 0, 1}, -10, 0, false, 360.0 - 0.08 * deg, 0.0, "Key light \u2014 Az 355\u00b0  El 0\u00b0"},
        {{0, 0, 1}, 0, -1000, false, 0.0, 1.5533 * deg, "Key light \u2014 Az 0\u00b0  El 89\u00b0"},
        {{0, 0, 1}, 0, 1000, false, 0.0, -1.5533 * deg, "Key light \u2014 Az 0\u00b0  El -89\u00b0"},
        {{0, 0, 0}, 0, 100, false, 0.0, 90.0 - 0.8 * deg, "Key light \u2014 Az 0\u00b0  El 44\u00b0"}, // zero: up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readout);
        const ViewportInput::KeyLightTurn turn = ViewportInput::turnKeyLight(c.direction, c.dx, c.dy, c.fine);
        EXPECT_NEAR(turn.azimuthDegrees, c.azimuth, 1e-4);
        EXPECT_NEAR(turn.elevationDegrees, c.elevation, 1e-4);
        EXPECT_EQ(turn.readout, QString::fromUtf8(c.readout));
        // The direction is the unit vector of those angles.
        const double az = turn.azimuthDegrees / deg, el = turn.elevationDegrees / deg;
        // Azimuth 0 is +z and grows towards +x, while elevation rises towards +y, so the first row
        // gives x = sin(0.08), about 0.08.
        EXPECT_NEAR(turn.direction[0], std::sin(az) * std::cos(el), 1e-5);
        EXPECT_NEAR(turn.direction[1], std::sin(el), 1e-5);
        EXPECT_NEAR(turn.direction[2], std::cos(az) * std::cos(el), 1e-5);
    }
}

TEST(ViewportInputTest, BracketKeysStepTheBrushSizeWithinItsRange)
{
    struct Case
    {
        float size;
        bool up;
        float expected;
    };
    // A step is a tenth of the size but at least 1, within 1 to 4096: 100 goes to 110, 5 to 6, and
    // 4000 stops at 4096 instead of 4400. Stepping down from 110 gives 100, not 99, so it undoes
    // the step up. 0.5 gains 1 as it is, without being raised to 1 first.
    const Case cases[] = {
        {5, true, 6}, {100, true, 110}, {4000, true, 4096}, {4096, true, 4096},
        {1, false, 1}, {5, false, 4}, {110, false, 100}, {0.5f, true, 1.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ViewportInput::bracketBrushSize(c.size, c.up), c.expected, 1e-3) << c.size << (c.up ? " ]" : " [");
}

TEST(ViewportInputTest, PickedColoursAreSrgbEncoded)
{
    struct Case
    {
        float linear, encoded;
    };
    // Up to 0.0031308 the curve is linear, 0.002 * 12.92 = 0.02584; above it the power segment
    // takes 0.21404114 to 0.5. Inputs outside 0 to 1 clamp to the ends.
    const Case cases[] = {{-1, 0}, {0, 0}, {0.002f, 0.02584f}, {0.0031308f, 0.04045f}, {0.21404114f, 0.5f},
                          {1, 1}, {3, 1}};
    for (const Case& c : cases)
        EXPECT_NEAR(ViewportInput::linearToSrgb(c.linear), c.encoded, 1e-4) << c.linear;
}

TEST(ViewportInputTest, SmartMaterialDropsTakeOnlyLocalRegularFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("rust.tsmat");
    // One byte is no real material, so acceptance rests on the path and the kind of file, not on
    // the contents.
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.tsmat"));
    const QString fifo = dir.filePath("pipe.tsmat");
    // A FIFO exists and has the right suffix, but opening one for reading can block until a writer
    // appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A regular file that exists, so only its suffix can refuse it.
    const QString other = dir.filePath("rust.png");
    ASSERT_TRUE(test::writeFileBytes(other, "x"));

    struct Case
    {
        QString payload;
        bool accepted;
    };
    const Case cases[] = {
        {file, true},
        {dir.filePath("folder.tsmat"), false},
        {fifo, false},
        {other, false},
        {dir.filePath("missing.tsmat"), false},
        {"rust.tsmat", false}, // relative to wherever the process runs
        {"", false},
    };
    for (const Case& c : cases) {
        QMimeData data;
        data.setData("application/x-tsln-smartmaterial", c.payload.toUtf8());
        // The image format rides along in each drop and must not hide the smart-material payload.
        data.setData("application/x-tsln-imageasset", "7");
        const std::optional<QString> path = ViewportInput::smartMaterialDropPath(data);
        EXPECT_EQ(path.has_value(), c.accepted) << c.payload.toStdString();
        if (path) {
            EXPECT_EQ(*path, file);
        }
    }
    QMimeData imageOnly;
    imageOnly.setData("application/x-tsln-imageasset", "7");
    EXPECT_FALSE(ViewportInput::smartMaterialDropPath(imageOnly));
}

} // namespace
} // namespace tsln
