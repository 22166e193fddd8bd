// Every writer of this folder on a full disk, below and above the 16 KiB write buffer: each must
// report the failure, keep the file it was to replace byte for byte and leave no temporary file.
#include "export/Exporter.h"
#include "export/GlbWriter.h"
#include "export/PsdRoundTrip.h"
#include "export/TgaWriter.h"
#include "model/Project.h"
#include "support/ExportFixtures.h"
#include "support/FullDiskWrite.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using test::FullDiskWriter;
using test::WriteOutcome;
using test::WriteSize;

// Three outputs of the base colour: the run writes one.png, two.png and three.png (or .tga).
ExportPreset threeOutputs(ExportFormat format)
{
    ExportPreset preset;
    preset.name = "Three";
    for (const char* stem : {"one", "two", "three"}) {
        ExportOutput out = test::baseColourRgbaOutput(stem);
        out.format = format;
        preset.outputs.push_back(out);
    }
    return preset;
}

// Exports a one-set project with a single BaseColor channel and returns the run's flag and message
// as they are. The texture set and the supplied image take their side from the same
// noiseSide(size), so the two agree on the resolution for both sizes.
WriteOutcome exportThree(const QString& folder, WriteSize size, ExportFormat format)
{
    Project project;
    project.textureSets.push_back(TextureSet::makeWithChannels("Body", test::noiseSide(size), {ChannelKind::BaseColor}));
    Exporter exporter;
    // The provider ignores its two arguments, so all three outputs are made from the same image. N
    // is computed once, when the lambda is made.
    exporter.channelImageProvider = [N = test::noiseSide(size)](int, int) { return test::noiseImage(N, QImage::Format_RGBA8888, 7); };
    exporter.bakedMapProvider = [](int, int) { return QImage(); };
    const Exporter::Result r = exporter.run(project, threeOutputs(format), {0}, folder, "m", {});
    return {r.ok, r.message};
}

// The two-argument form of arg fills both places in one pass, so a percent sign and digit inside
// the path are not taken for a placeholder.
QString exportFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Failed to write %1: %2").arg(path, reason);
}

// The writers with no message of their own tell nothing beyond their flag.
QString noMessage(const QString&, const QString&)
{
    return {};
}

TEST(FullDiskWritersTest, EveryWriterKeepsTheOldFileAndReportsTheFailure)
{
    // A row holds a label, the files the writer is to produce in the folder, the call that
    // produces them, and a function that builds the expected message from a path and the reason
    // for the failure.
    const std::vector<FullDiskWriter> writers = {
        {"export run, PNG",
         {"one.png", "two.png", "three.png"},
         [](const QString& folder, WriteSize size) { return exportThree(folder, size, ExportFormat::PNG); },
         exportFailure},
        {"export run, TGA",
         {"one.tga", "two.tga", "three.tga"},
         [](const QString& folder, WriteSize size) { return exportThree(folder, size, ExportFormat::TGA); },
         exportFailure},
        {"Exporter::writeImage",
         {"image.png"},
         [](const QString& folder, WriteSize size) {
             // A default output is enough here: the image is passed straight to writeImage, so
             // neither provider is set. The reason comes back through the pointer without the
             // path, which is why the expected text below is the bare reason.
             ExportOutput out;
             const QImage image = test::noiseImage(test::noiseSide(size), QImage::Format_RGBA8888, 3);
             QString reason;
             const bool ok = Exporter().writeImage(image, QDir(folder).filePath("image.png"), out, &reason);
             return WriteOutcome{ok, reason};
         },
         [](const QString&, const QString& reason) { return reason; }},
        {"writeTga",
         {"texture.tga"},
         [](const QString& folder, WriteSize size) {
             const QImage image = test::noiseImage(test::noiseSide(size), QImage::Format_RGBA8888, 5);
             // writeTga gives only a bool, so the message stays empty and the row is paired with
             // noMessage.
             return WriteOutcome{writeTga(image, QDir(folder).filePath("texture.tga")), {}};
         },
         noMessage},
        {"writeGlb",
         {"mesh.glb"},
         [](const QString& folder, WriteSize size) {
             // One quad is about 1 KB; the sphere about 80 KB.
             const auto mesh = size == WriteSize::Small ? test::makeQuad() : test::makeUvSphere(1.0f, 64, 32);
             // The capture has to exist before the write, or the warning would be missed. The
             // error text and the warnings are then joined by a newline, in the same order as in
             // the expected text.
             test::LogCapture log;
             QString error;
             const bool ok = writeGlb(*mesh, QDir(folder).filePath("mesh.glb"), &error);
             return WriteOutcome{ok, QStringList{error, log.warnings().join('\n')}.join('\n')};
         },
         [](const QString& path, const QString& reason) {
             // The path goes into both places marked %1: for path P and reason R the result is
             // "Cannot write P", a newline, then "GlbWriter: P was not written: R".
             return QStringLiteral("Cannot write %1\nGlbWriter: %1 was not written: %2").arg(path, reason);
         }},
        {"writeReprojectPsd",
         {"capture.psd"},
         [](const QString& folder, WriteSize size) {
             // One uncompressed plane has 37 * 37 = 1369 bytes in the small case and 160 * 160 =
             // 25600 in the large one, so a single large plane already exceeds the 16384 bytes of
             // the buffer.
             const QImage capture = size == WriteSize::Small ? test::noiseImage(37, QImage::Format_RGB32, 9)
                                                             : test::noiseImage(160, QImage::Format_RGB32, 9);
             test::LogCapture log;
             const bool ok = writeReprojectPsd(QDir(folder).filePath("capture.psd"), capture);
             return WriteOutcome{ok, log.warnings().join('\n')};
         },
         [](const QString& path, const QString& reason) {
             return QStringLiteral("PsdRoundTrip: the capture was not written to %1: %2").arg(path, reason);
         }},
    };
    // The rows only describe the writers; nothing has been written until this call runs them.
    test::expectFullDiskKeepsTheOldFiles(writers);
}

} // namespace
