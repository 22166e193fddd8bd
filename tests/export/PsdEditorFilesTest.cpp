#include "export/PsdRoundTrip.h"

#include "PsdFixtures.h"
#include "support/FileTestUtil.h"

#include <QDir>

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
    if (qEnvironmentVariableIntValue("TSLN_REGENERATE_PSD_CAPTURE") == 1)
        ASSERT_TRUE(test::writeFileBytes(file, written));
    EXPECT_EQ(fileBytes(file), written);
}

} // namespace
