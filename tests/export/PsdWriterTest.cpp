#include "export/PsdRoundTrip.h"

#include "PsdFixtures.h"
#include "support/FileTestUtil.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using tsln::test::fileBytes;
using tsln::test::writeFileBytes;

// psd-tools is installed into Debian's own interpreter, which need not be the first on PATH.
constexpr char kDebianPython[] = "/usr/bin/python3";

struct PsdToolsView
{
    QJsonObject summary;
    QString folder;
};

// Runs psd-tools over the file; fails the test when the interpreter or the module is missing.
bool readWithPsdTools(const QString& file, const QString& folder, PsdToolsView& view)
{
    QProcess process;
    process.start(QString::fromLatin1(kDebianPython),
                  {QStringLiteral(TSLN_PSD_FIXTURE_DIR "/psdtools_dump.py"), file, folder});
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << "psd-tools could not read " << file.toStdString() << ": "
        << process.readAllStandardError().toStdString()
        << " (scripts/install-deps.sh installs python3-psd-tools)";
    if (!finished || process.exitCode() != 0)
        return false;
    view.summary = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    view.folder = folder;
    return !view.summary.isEmpty();
}

QByteArray rgbaBytes(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
    return bytes;
}

class PsdWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Another reader sees both layers with their names, bounds and pixels, and the merged image is
// the capture, at sizes whose rows cross the 128-sample PackBits chunk both as runs and literals.
TEST_F(PsdWriterTest, PsdToolsReadsBothLayersAndTheCaptureAsComposite)
{
    const QList<QSize> sizes{{1, 1}, {37, 23}, {300, 7}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage capture = test::psd::makeCapture(size.width(), size.height());
        const QString file = path(QStringLiteral("capture.psd"));
        ASSERT_TRUE(writeReprojectPsd(file, capture));
        PsdToolsView view;
        ASSERT_TRUE(readWithPsdTools(file, m_dir.path(), view));
        EXPECT_EQ(view.summary.value("width").toInt(), size.width());
        EXPECT_EQ(view.summary.value("height").toInt(), size.height());
        const QJsonArray layers = view.summary.value("layers").toArray();
        ASSERT_EQ(layers.size(), 2);
        const QJsonArray fullBounds{0, 0, size.width(), size.height()};
        EXPECT_EQ(layers[0].toObject().value("name").toString(), QStringLiteral("Reference"));
        EXPECT_EQ(layers[1].toObject().value("name").toString(), QStringLiteral("Paint"));
        EXPECT_EQ(layers[0].toObject().value("kind").toString(), QStringLiteral("pixel"));
        EXPECT_EQ(layers[0].toObject().value("bbox").toArray(), fullBounds);

        const QByteArray expected = rgbaBytes(capture);
        EXPECT_EQ(fileBytes(m_dir.filePath("layer0.rgba")), expected);
        const QByteArray paint = fileBytes(m_dir.filePath("layer1.rgba"));
        if (!paint.isEmpty()) { // psd-tools gives no pixels for a layer it sees as fully transparent
            EXPECT_EQ(paint, QByteArray(expected.size(), '\0'));
        }
        EXPECT_EQ(fileBytes(m_dir.filePath("merged.rgba")), expected);
    }
}

// Reading our own file back, unchanged, gives the empty Paint layer: transparent black everywhere.
TEST_F(PsdWriterTest, AnUnchangedCaptureReadsBackAsTransparentBlack)
{
    const QImage capture = test::psd::makeCapture(300, 7);
    const QString file = path(QStringLiteral("capture.psd"));
    ASSERT_TRUE(writeReprojectPsd(file, capture));
    QString reason;
    const QImage paint = readReprojectPaintLayer(file, &reason);
    ASSERT_FALSE(paint.isNull()) << reason.toStdString();
    EXPECT_EQ(paint.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(paint.size(), capture.size());
    EXPECT_EQ(rgbaBytes(paint), QByteArray(300 * 7 * 4, '\0'));
}

// Any failed write returns false, leaves no partial file and keeps an earlier capture byte for
// byte: a folder in the way, a path under a regular file, a disk that fills up part way through.
TEST_F(PsdWriterTest, AFailedWriteIsReportedAndKeepsThePreviousCapture)
{
    const QImage capture = test::psd::makeCapture(300, 40);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    const QString regular = path(QStringLiteral("regular"));
    ASSERT_TRUE(writeFileBytes(regular, "x"));
    EXPECT_FALSE(writeReprojectPsd(path(QStringLiteral("folder")), capture));
    EXPECT_FALSE(writeReprojectPsd(regular + QStringLiteral("/capture.psd"), capture));
    EXPECT_EQ(fileBytes(regular), QByteArray("x"));

    const QString file = path(QStringLiteral("capture.psd"));
    ASSERT_TRUE(writeReprojectPsd(file, test::psd::makeCapture(5, 5)));
    const QByteArray previous = fileBytes(file);
    bool written = true;
    {
        test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        written = writeReprojectPsd(file, capture);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(fileBytes(file), previous);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("capture.psd"), QStringLiteral("regular")}));
}

TEST_F(PsdWriterTest, EmptyAndOversizedCapturesAreRefusedWithoutAFile)
{
    test::LogCapture log;
    const QString file = path(QStringLiteral("capture.psd"));
    EXPECT_FALSE(writeReprojectPsd(file, QImage()));
    EXPECT_FALSE(writeReprojectPsd(file, QImage(30001, 1, QImage::Format_Mono)));
    EXPECT_FALSE(writeReprojectPsd(file, QImage(1, 30001, QImage::Format_Mono)));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(log.warningCount(QStringLiteral("PsdRoundTrip: ")), 3);
    EXPECT_TRUE(log.warnings().value(1).contains(QStringLiteral("larger than 30000 pixels")))
        << log.warnings().value(1).toStdString();
}

} // namespace
