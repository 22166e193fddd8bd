#include "export/PsdRoundTrip.h"

#include "PsdFixtures.h"
#include "support/FileTestUtil.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QRect>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using tsln::test::fileBytes;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The editors' files were made from this one (see make_editor_files.sh); it must stay the
// writer's output, or they no longer test the round trip of what the program writes.
// TSLN_REGENERATE_PSD_CAPTURE=1 writes it anew.
TEST(PsdEditorFilesTest, TheCommittedCaptureIsTheWritersOutput)
{
    const QByteArray written = test::psd::writtenBytes(test::psd::makeCapture(kWidth, kHeight));
    const QString file = test::psd::editorFixtureDir() + QStringLiteral("/capture.psd");
    if (qEnvironmentVariableIntValue("TSLN_REGENERATE_PSD_CAPTURE") == 1) {
        ASSERT_TRUE(test::writeFileBytes(file, written));
    }
    EXPECT_EQ(fileBytes(file), written);
}

struct EditorCase
{
    const char* file;
    QRect painted;      // red, opaque; everything else transparent
    const char* reason; // non-null: a null image whose reason contains this
};

// Files that GIMP and Krita saved from the capture (make_editor_files.sh). Where something was
// painted it is red; Krita stores a painted layer trimmed to its pixels, an unpainted one empty,
// and names ending in a NUL; GIMP stores groups as records of their own and keeps the full bounds
// of a layer partly outside the canvas.
TEST(PsdEditorFilesTest, ThePaintedLayerOfEachEditorFileIsReadAtItsPlace)
{
    const EditorCase cases[] = {
        {"capture.psd", {}, nullptr},
        {"gimp-unchanged.psd", {}, nullptr},
        {"gimp-painted.psd", {10, 10, 8, 6}, nullptr},
        {"gimp-paint-below.psd", {10, 10, 8, 6}, nullptr},
        {"gimp-renamed-in-group.psd", {20, 30, 5, 4}, nullptr},
        {"gimp-group-outside.psd", {55, 0, 9, 16}, nullptr},
        {"gimp-flattened.psd", {}, "has only one layer; keep the Paint layer when saving."},
        {"krita-unchanged.psd", {}, "is empty; there is nothing to apply."},
        {"krita-painted.psd", {10, 10, 8, 6}, nullptr},
        {"krita-renamed-in-group.psd", {20, 30, 5, 4}, nullptr},
        {"krita-group-outside.psd", {55, 0, 9, 16}, nullptr},
        {"no-such-file.psd", {}, "Cannot open the edited file: "},
    };
    test::LogCapture log;
    int refusals = 0;
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.file);
        QString reason;
        const QImage image = readReprojectPaintLayer(
            test::psd::editorFixtureDir() + QLatin1Char('/') + QLatin1String(c.file), &reason);
        if (c.reason) {
            ++refusals;
            EXPECT_TRUE(image.isNull());
            EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
            continue;
        }
        ASSERT_FALSE(image.isNull()) << reason.toStdString();
        ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
        int mismatches = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uchar* p = image.constScanLine(y) + 4 * x;
                const bool inside = c.painted.contains(x, y);
                const bool ok = inside ? (p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255) : p[3] == 0;
                if (!ok && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " "
                                  << int(p[2]) << " " << int(p[3]);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Each refusal is logged once, with its reason.
    EXPECT_EQ(log.warningCount(QStringLiteral("PsdRoundTrip: no painted layer read from ")), refusals);
    EXPECT_EQ(log.warningCount(QStringLiteral("only one layer")), 1);
}

} // namespace
