/*
 * Feeds in-memory layered files to the paint-layer reader and checks which layer comes back, or
 * which reason is given for refusing. Small builders describe documents that bend a convention or
 * a field; the first test serialises them, reads them, and compares the image with a canvas
 * computed from the chosen layer's description. The second test starts from the project's own
 * writer output, overwrites header or length fields or cuts the file short, and looks for the
 * matching message.
 */
#include "export/PsdRoundTrip.h"

#include "PsdFixtures.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using namespace tsln::test::psd;

// Takes the bytes by value because QBuffer works on the array it is given a pointer to, and this
// copy outlives the buffer. A null image means refusal, with the text left in reason.
QImage readBytes(QByteArray bytes, QString* reason)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return Psd::readPaintLayer(buffer, reason);
}

TestLayer reference(int width = 8, int height = 6)
{
    return patternLayer(QStringLiteral("Reference"), 0, 0, height, width, 255);
}

// Bounds stay at zero and channels -1 to 2 carry just a compression field, so the record holds no
// pixels. Layers are listed bottom first, so a group is written as type 3, then its members, then
// type 1 or 2 bearing the group's name.
TestLayer divider(const QString& name, int type)
{
    TestLayer layer;
    layer.name = name;
    for (int id = -1; id < 3; ++id)
        layer.channels.push_back(TestChannel{id, 0, {}, true});
    layer.divider = type;
    return layer;
}

TestDocument document(std::vector<TestLayer> layers)
{
    TestDocument d;
    d.layers = std::move(layers);
    return d;
}

// Changes header fields alone: the Reference layer inside stays 8 by 6 even for a width of 30001,
// so these files suit cases refused on the header.
TestDocument withHeader(int version, int depth, int mode, int channels = 3, int width = 8)
{
    TestDocument d = document({reference()});
    d.version = version;
    d.depth = depth;
    d.mode = mode;
    d.channels = channels;
    d.width = width;
    return d;
}

TestDocument paintWithMaskChannel()
{
    TestLayer paint = patternLayer("Paint", 1, 1, 3, 4, 255);
    // The mask plane has 3 bytes while the 2 by 3 layer has 6 samples, and it comes before the
    // other channels. A reader that skipped it by the layer's size instead of its stored length
    // would misread the planes after it.
    paint.channels.insert(paint.channels.begin(), TestChannel{-2, 0, QByteArray(3, '\x7f')});
    return document({reference(), paint});
}

// How Krita stores names and counts: NUL-terminated Unicode names, a negative layer count, four
// merged channels, and (as GIMP does) no global-mask field.
TestDocument kritaConventions()
{
    // Top is opaque over the whole canvas and lies above Paint, so simply taking the uppermost
    // layer gives the wrong image; Paint has to be recognised despite the NUL that ends its name.
    TestDocument d =
        document({reference(), patternLayer("Paint", 1, 1, 3, 3, 255), patternLayer("Top", 0, 0, 6, 8, 255)});
    d.layers[1].nulTerminated = true;
    d.layers[2].nulTerminated = true;
    d.negativeCount = true;
    d.globalMaskField = false;
    d.channels = 4;
    return d;
}

TestDocument pascalNameOnly()
{
    TestDocument d = document({reference(), patternLayer("Paint", 1, 1, 3, 3, 255)});
    d.layers[1].unicodeName = false;
    return d;
}

TestDocument paintNeverPainted()
{
    TestLayer paint;
    paint.name = QStringLiteral("Paint");
    for (int id = -1; id < 3; ++id)
        paint.channels.push_back(TestChannel{id, 0, {}, true});
    return document({reference(), paint});
}

TestDocument paintWithoutBlue()
{
    TestLayer paint = patternLayer("Paint", 1, 1, 3, 3, 255);
    paint.channels.pop_back();
    return document({reference(), paint});
}

// The planes are built for a zero-area layer and the bounds set afterwards, so a layer 30001 rows
// high costs no memory here. The bounds then describe pixels the channels do not hold, which suits
// cases refused on the bounds.
TestDocument paintWithBounds(int top, int left, int bottom, int right)
{
    TestLayer paint = patternLayer("Paint", 0, 0, 0, 0, 255);
    paint.top = top;
    paint.left = left;
    paint.bottom = bottom;
    paint.right = right;
    return document({reference(), paint});
}

struct VariantCase
{
    const char* what;
    TestDocument file;
    int chosen;         // index of the layer expected back, or -1 for a null image
    const char* reason; // for a null image: part of the reason
};

// Layer choice, placement, alpha and the record kinds editors write, on files built field by field.
TEST(PsdReadVariantsTest, EachBuiltFileGivesTheChosenLayerOrAReason)
{
    const TestLayer ref = reference();
    // On the 8 by 6 canvas, Paint at top -3, left -2, bottom 2, right 3 keeps rows 0 to 1 and
    // columns 0 to 2. In the case with two exact matches the index is 3: index 4 has a trailing
    // space, and the match at index 1 lies lower. A layer without transparency that fills the
    // canvas is accepted when named Paint but refused as a fallback.
    const VariantCase cases[] = {
        // clang-format off
        {"Paint trimmed to part of the canvas", document({ref, patternLayer("Paint", 1, 2, 4, 5, 200)}), 1, nullptr},
        {"Paint partly outside on the top left", document({ref, patternLayer("Paint", -3, -2, 2, 3, 90)}), 1, nullptr},
        {"Paint partly outside on the bottom right", document({ref, patternLayer("Paint", 4, 6, 9, 12, 90)}), 1, nullptr},
        {"Paint without transparency: opaque inside its bounds only", document({ref, patternLayer("Paint", 1, 2, 4, 5, -1)}), 1, nullptr},
        {"Paint without transparency over the whole canvas", document({ref, patternLayer("Paint", 0, 0, 6, 8, -1)}), 1, nullptr},
        {"Paint below Reference", document({patternLayer("Paint", 1, 1, 3, 3, 255), ref}), 0, nullptr},
        {"raw channels", document({ref, patternLayer("Paint", 1, 1, 5, 7, 128, 0)}), 1, nullptr},
        {"deflate channels", document({ref, patternLayer("Paint", 1, 1, 5, 7, 128, 2)}), 1, nullptr},
        {"deflate channels with prediction", document({ref, patternLayer("Paint", 1, 1, 5, 7, 128, 3)}), 1, nullptr},
        {"mask channel skipped", paintWithMaskChannel(), 1, nullptr},
        {"the first Paint from the top, names compared exactly",
         document({ref, patternLayer("Paint", 0, 0, 2, 2, 255), patternLayer("paint", 2, 2, 4, 4, 255),
                   patternLayer("Paint", 3, 3, 5, 5, 255), patternLayer("Paint ", 1, 1, 3, 3, 255)}), 3, nullptr},
        {"renamed layer taken as fallback", document({ref, patternLayer("paint", 2, 2, 4, 4, 255)}), 1, nullptr},
        {"a group named Paint is passed over",
         document({ref, divider("</Layer group>", 3), patternLayer("Layer 1", 1, 1, 3, 3, 255), divider("Paint", 1)}), 2, nullptr},
        {"a group above a renamed layer is passed over",
         document({ref, divider("</Layer group>", 3), patternLayer("Touch-up", 1, 1, 3, 3, 255), divider("Edits", 2)}), 2, nullptr},
        {"Krita's name, count and section conventions", kritaConventions(), 1, nullptr},
        {"Pascal name alone", pascalNameOnly(), 1, nullptr},
        {"fallback layer opaque everywhere", document({ref, patternLayer("Layer 1", 0, 0, 6, 8, -1)}), -1, "covers the whole view"},
        {"single layer", document({patternLayer("Layer 1", 1, 1, 3, 3, 255)}), -1, "has only one layer"},
        {"single layer inside a group", document({divider("</Layer group>", 3), ref, divider("G", 1)}), -1, "has only one layer"},
        {"only Reference layers", document({ref, ref}), -1, "has only Reference layers"},
        {"no layers", document({}), -1, "has no layers"},
        {"Paint never painted", paintNeverPainted(), -1, "is empty; there is nothing to apply"},
        {"Paint without blue", paintWithoutBlue(), -1, "has no colour data"},
        {"Paint with a side above 30000", paintWithBounds(0, 0, 30001, 2), -1, "The file is damaged (layer \"Paint\" is larger than 30000 pixels)"},
        {"Paint with inverted bounds", paintWithBounds(4, 0, 1, 2), -1, "The file is damaged (layer \"Paint\" has inverted bounds)"},
        {"16 bits", withHeader(1, 16, 3), -1, "The edited file uses 16 bits per channel; save it as 8-bit RGB."},
        {"CMYK", withHeader(1, 8, 4), -1, "The edited file is CMYK; save it as RGB."},
        {"grayscale", withHeader(1, 8, 1), -1, "The edited file is grayscale; save it as RGB."},
        {"large-document format", withHeader(2, 8, 3), -1, "The edited file is in the large-document format; save it as a normal PSD."},
        {"unknown version", withHeader(3, 8, 3), -1, "The file is damaged (unknown version 3)."},
        {"no channels", withHeader(1, 8, 3, 0), -1, "The file is damaged (0 channels)."},
        {"57 channels", withHeader(1, 8, 3, 57), -1, "The file is damaged (57 channels)."},
        {"side above 30000", withHeader(1, 8, 3, 3, 30001), -1, "The file is damaged (image size 30001"},
        // clang-format on
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TestDocument& d = c.file;
        // Fresh for each case, so text from an earlier refusal cannot satisfy the check below.
        QString reason;
        const QImage image = readBytes(buildPsd(d), &reason);
        if (c.chosen < 0) {
            EXPECT_TRUE(image.isNull());
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
            continue;
        }
        ASSERT_FALSE(image.isNull()) << reason.toStdString();
        const QImage expected = expectedCanvas(d.layers[size_t(c.chosen)], d.width, d.height);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(image, expected);
    }
}

// Edits of the project's own file: the header checks and the damaged-file reasons.
TEST(PsdReadVariantsTest, EditedHeadersAndCutFilesGiveAReason)
{
    const QByteArray valid = writtenBytes(makeCapture(20, 10));
    ASSERT_FALSE(valid.isEmpty());
    // Writes big-endian, as PSD stores numbers, into a fresh copy, so one case cannot affect the
    // next.
    auto with16 = [&](qsizetype at, int v) {
        QByteArray b = valid;
        b[at] = char(v >> 8);
        b[at + 1] = char(v);
        return b;
    };
    auto with32 = [&](qsizetype at, quint32 v) {
        QByteArray b = valid;
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (24 - 8 * i));
        return b;
    };
    struct Case
    {
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    // Offsets count from the start of the file: version at 4, height at 14, depth at 22, mode at
    // 24, resources length at 30, layer section length at 34, layer info length at 38, layer count
    // at 42. Those from 34 on hold only while the blocks before them are empty. Giving the layer
    // info the length of its whole section is 4 bytes too much, as its own length field takes up
    // part of that section.
    const Case cases[] = {
        {"not a PSD", QByteArray("GIF89a") + valid.mid(6), "Not a PSD file."},
        {"empty file", QByteArray(), "Not a PSD file."},
        {"cut header", valid.left(20), "The file is damaged (truncated header)."},
        {"16 bits", with16(22, 16), "uses 16 bits per channel"},
        {"32 bits", with16(22, 32), "uses 32 bits per channel"},
        {"CMYK", with16(24, 4), "is CMYK"},
        {"version 2", with16(4, 2), "large-document format"},
        {"height above 30000", with32(14, 30001), "The file is damaged (image size 20 \u00d7 30001)."},
        {"resources past the end", with32(30, 0x7FFFFFFF), "The file is damaged (section lengths)."},
        {"layer section past the end", with32(34, quint32(valid.size())),
         "The file is damaged (layer section length"},
        {"layer info past its section", with32(38, qFromBigEndian<quint32>(valid.constData() + 34)),
         "The file is damaged (layer info length"},
        {"more layers than bytes", with16(42, 0x7FFF), "The file is damaged (32767 layers in"},
        {"cut in the channel data", valid.left(400), "The file is damaged ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        const QImage image = readBytes(c.bytes, &reason);
        EXPECT_TRUE(image.isNull());
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    }
    // A document whose canvas would pass the memory budget is refused before anything is read.
    QByteArray header = buildPsd(TestDocument{}).left(26);
    // Bytes 14 to 21 are height and width. 0x4E20 is 20000, below the 30000 side limit, yet 20000
    // by 20000 pixels at 4 bytes each need 1.6 GB. With just the 26 header bytes present, reading
    // further would run out of data, so the exact message shows that the size check comes first.
    header[14] = 0;
    header[15] = 0;
    header[16] = char(0x4E);
    header[17] = char(0x20);
    header[18] = 0;
    header[19] = 0;
    header[20] = char(0x4E);
    header[21] = char(0x20);
    QString reason;
    EXPECT_TRUE(readBytes(header, &reason).isNull());
    EXPECT_EQ(reason, QStringLiteral("The edited image is too large to read (20000 \u00d7 20000 pixels)."));
}

} // namespace
