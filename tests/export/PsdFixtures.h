#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// Fixtures for the PSD round-trip tests: deterministic captures, and an independent little writer
// of layered files whose every field a test can set, so that edge and hostile variants need no
// editor and no file on disk.
namespace tsln::test::psd {

// An opaque capture whose rows mix runs longer than 128 samples, noise longer than 128 samples
// and short repeats, so that PackBits coding crosses its chunk limit both ways.
QImage makeCapture(int width, int height);

// The project's writer output for `capture`, in memory.
QByteArray writtenBytes(const QImage& capture);

// The folder of the committed editor files.
QString editorFixtureDir();

struct TestChannel
{
    int id = 0;
    int compression = 1;   // 0 raw, 1 PackBits, 2 deflate, 3 deflate with prediction
    QByteArray plane;      // width * height samples of the layer, rows from the top
    bool omitData = false; // only the compression field, as editors store empty layers
};

struct TestLayer
{
    QString name;
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    std::vector<TestChannel> channels;
    int divider = 0;            // 1..3 writes an "lsct" block of that type
    bool unicodeName = true;    // write a "luni" block besides the Pascal name
    bool nulTerminated = false; // end the Unicode name with a NUL, as some editors do
};

struct TestDocument
{
    int width = 8;
    int height = 6;
    int version = 1;
    int depth = 8;
    int mode = 3;
    int channels = 3;
    bool negativeCount = false;
    bool globalMaskField = true;
    std::vector<TestLayer> layers; // bottom first
};

// A layer of the given bounds whose red, green and blue follow a fixed pattern and whose
// transparency is `alpha` (no transparency channel when alpha < 0).
TestLayer patternLayer(const QString& name, int top, int left, int bottom, int right, int alpha,
                       int compression = 1);

// The serialised file.
QByteArray buildPsd(const TestDocument& document);

// What reading should give when `layer` is the painted one: its pixels at its bounds, clipped,
// alpha 255 inside the bounds when it has no transparency channel, transparent black elsewhere.
QImage expectedCanvas(const TestLayer& layer, int width, int height);

} // namespace tsln::test::psd
