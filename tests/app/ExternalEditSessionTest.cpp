// The file side of the external-editor round trip: capture files, the new paint, the editor's
// start and the watch with its debounce, retries and endings.
#include "app/ExternalEditSession.h"

#include "export/PsdRoundTrip.h"
#include "support/FullDiskWrite.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tsln::ExternalEditSession;

QImage picture(int w, int h, QRgb fill)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(fill));
    return image;
}

TEST(ExternalEditSessionTest, NewPaintIsWhatDiffersFromTheCaptureByMoreThanTwelve)
{
    // Reference pixels and their edited values; alpha 0 where R, G and B differ by 12 or less in sum.
    struct Case
    {
        QRgb reference, edited;
        int alpha;
    };
    const Case cases[] = {
        {qRgb(100, 100, 100), qRgb(100, 100, 100), 0},   {qRgb(100, 100, 100), qRgb(104, 104, 104), 0},
        {qRgb(100, 100, 100), qRgb(104, 104, 105), 255}, {qRgb(100, 100, 100), qRgb(88, 100, 100), 0},
        {qRgb(100, 100, 100), qRgb(87, 100, 100), 255},  {qRgb(0, 0, 0), qRgb(5, 0, 7), 0},
        {qRgb(250, 3, 9), qRgb(255, 0, 14), 255},        {qRgb(10, 20, 30), qRgb(255, 20, 30), 255},
    };
    const int n = int(std::size(cases));
    QImage reference(n, 1, QImage::Format_RGB32);
    QImage edited(n, 1, QImage::Format_ARGB32);
    for (int i = 0; i < n; ++i) {
        reference.setPixel(i, 0, cases[i].reference);
        edited.setPixel(i, 0, cases[i].edited);
    }
    const QImage paint = ExternalEditSession::newPaintFromImage(edited, reference);
    ASSERT_EQ(paint.format(), QImage::Format_RGBA8888);
    for (int i = 0; i < n; ++i) {
        const uchar* p = paint.constScanLine(0) + 4 * i;
        EXPECT_EQ(p[3], cases[i].alpha) << "case " << i;
        EXPECT_EQ(qRgb(p[0], p[1], p[2]), cases[i].edited) << "case " << i;
    }

    // Another size, or no reference: the loaded picture as it is.
    const QImage larger = picture(n + 1, 1, qRgb(100, 100, 100));
    EXPECT_EQ(ExternalEditSession::newPaintFromImage(larger, reference), larger);
    EXPECT_EQ(ExternalEditSession::newPaintFromImage(edited, QImage()), edited);
}

TEST(ExternalEditSessionTest, CaptureIsALayeredPsdElseTiffElsePngAndAFailedWriteEndsTheRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage view = picture(8, 6, qRgba(40, 90, 200, 255));
    ExternalEditSession session;
    QString failed;
    ASSERT_TRUE(session.begin(view, dir.filePath("captures"), failed));
    EXPECT_EQ(session.capturePath(), QDir(dir.filePath("captures")).filePath("tessaline_capture.psd"));
    EXPECT_EQ(session.captureReference(), view);
    // The unchanged capture reads back as nothing painted.
    QString reason;
    const QImage unchanged = session.loadNewPaint(&reason);
    if (!unchanged.isNull()) {
        for (int y = 0; y < unchanged.height(); ++y)
            for (int x = 0; x < unchanged.width(); ++x)
                EXPECT_EQ(qAlpha(unchanged.pixel(x, y)), 0);
    }

    ASSERT_TRUE(session.begin(view, dir.filePath("captures"), failed, false));
    const bool tiff = QImageWriter::supportedImageFormats().contains("tiff");
    EXPECT_TRUE(session.capturePath().endsWith(tiff ? ".tif" : ".png")) << session.capturePath().toStdString();
    EXPECT_EQ(QImage(session.capturePath()).convertToFormat(QImage::Format_RGBA8888), view);
    // A saved-back copy with one changed pixel yields exactly that pixel as new paint.
    QImage edited = view;
    edited.setPixel(3, 2, qRgba(255, 0, 0, 255));
    ASSERT_TRUE(edited.save(session.capturePath(), tiff ? "TIFF" : "PNG"));
    const QImage paint = session.loadNewPaint();
    ASSERT_FALSE(paint.isNull());
    for (int y = 0; y < paint.height(); ++y)
        for (int x = 0; x < paint.width(); ++x)
            EXPECT_EQ(qAlpha(paint.pixel(x, y)), x == 3 && y == 2 ? 255 : 0) << x << "," << y;

    // A folder below a regular file cannot be made, also not by root.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(session.begin(view, dir.filePath("blocker/captures"), failed));
    EXPECT_TRUE(failed.startsWith(dir.filePath("blocker/captures/tessaline_capture."))) << failed.toStdString();
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(session.captureReference().isNull());
}

// The TIFF (or PNG) capture on a full disk, below and above 16 KiB: the round trip does not start,
// the previous capture stays as it was and the warning gives the reason. (The PSD capture is in
// the export folder's table.)
TEST(ExternalEditSessionTest, ACaptureThatCannotBeWrittenKeepsThePreviousOne)
{
    const bool tiff = QImageWriter::supportedImageFormats().contains("tiff");
    const QString name = tiff ? "tessaline_capture.tif" : "tessaline_capture.png";
    const tsln::test::FullDiskWriter capture = {
        "capture",
        {name},
        [](const QString& folder, tsln::test::WriteSize size) {
            const int side = size == tsln::test::WriteSize::Small ? 37 : 160;
            const QImage view = tsln::test::noiseImage(side, QImage::Format_RGB32, 4);
            tsln::test::LogCapture log;
            ExternalEditSession session;
            QString failed;
            const bool ok = session.begin(view, folder, failed, false);
            return tsln::test::WriteOutcome{ok, log.warnings().join('\n')};
        },
        [](const QString& path, const QString& reason) {
            return QStringLiteral("ExternalEdit: could not write the capture to %1: %2").arg(path, reason);
        }};
    tsln::test::expectFullDiskKeepsTheOldFiles({capture});
}

// Runs the event loop for `ms`.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QTest::qWait(10);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(ExternalEditSessionTest, EditorGetsTheLiteralPathAndSavesApplyOncePerBurstUntilTheRoundTripEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder name a shell would split, expand or run.
    const QString folder = dir.filePath(QStringLiteral("my edits; $(touch pwned) 'x' \"y\" `z` &"));
    const QString argsFile = dir.filePath("args.txt");
    const QString editor = dir.filePath("editor.sh");
    ASSERT_TRUE(writeFile(editor, QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\n").arg(argsFile).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    ExternalEditSession session;
    session.debounceMs = 150;
    int applies = 0;
    bool applyResult = true;
    session.apply = [&] {
        ++applies;
        return applyResult;
    };
    QSignalSpy gaveUp(&session, &ExternalEditSession::applyGaveUp);
    QString failed;
    ASSERT_TRUE(session.begin(picture(8, 6, qRgb(10, 10, 10)), folder, failed, false));
    const QString capture = session.capturePath();
    ExternalEditSession::launchEditor(editor, capture);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(argsFile) && clock.elapsed() < 5000)
        QTest::qWait(20);
    spin(50);
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("1|") + capture);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("pwned")));

    // Two saves 50 ms apart: one apply, after the second.
    ASSERT_TRUE(writeFile(capture, QByteArray(100, 'a')));
    spin(50);
    ASSERT_TRUE(writeFile(capture, QByteArray(120, 'b')));
    spin(600);
    EXPECT_EQ(applies, 1);

    // An editor that writes a new file and renames it over the capture.
    const QString fresh = folder + QStringLiteral("/new.tmp");
    ASSERT_TRUE(writeFile(fresh, QByteArray(140, 'c')));
    ASSERT_TRUE(QFile::remove(capture));
    ASSERT_TRUE(QFile::rename(fresh, capture));
    spin(600);
    EXPECT_EQ(applies, 2);

    // With auto-apply off a save is only noted.
    session.autoApply = false;
    ASSERT_TRUE(writeFile(capture, QByteArray(160, 'd')));
    spin(500);
    EXPECT_EQ(applies, 2);
    session.autoApply = true;

    // A file that stays unreadable is tried for the retry window, then given up with one warning;
    // the next change starts afresh.
    session.retryWindowMs = 400;
    applyResult = false;
    ASSERT_TRUE(writeFile(capture, QByteArray(180, 'e')));
    spin(1200);
    EXPECT_EQ(gaveUp.count(), 1);
    const int triesBeforeSilence = applies;
    EXPECT_GT(triesBeforeSilence, 3);
    spin(500);
    EXPECT_EQ(applies, triesBeforeSilence);
    ASSERT_TRUE(writeFile(capture, QByteArray(200, 'f')));
    spin(1200);
    EXPECT_EQ(gaveUp.count(), 2);

    // While the owner is busy (a save or an open runs), a change waits past the retry window and
    // is applied once the owner is free.
    applyResult = true;
    bool busy = true;
    session.busy = [&] { return busy; };
    const int beforeBusy = applies;
    ASSERT_TRUE(writeFile(capture, QByteArray(210, 'h')));
    spin(900);
    EXPECT_EQ(applies, beforeBusy);
    EXPECT_EQ(gaveUp.count(), 2);
    busy = false;
    spin(500);
    EXPECT_EQ(applies, beforeBusy + 1);

    // After the round trip ended (a project replacement), saving the old file applies nothing.
    applyResult = true;
    session.clear();
    const int before = applies;
    ASSERT_TRUE(writeFile(capture, QByteArray(220, 'g')));
    spin(600);
    EXPECT_EQ(applies, before);
    EXPECT_EQ(gaveUp.count(), 2);
}

} // namespace
