#include "export/PsdRoundTrip.h"

#include "PsdFixtures.h"
#include "support/AddressSpaceCap.h"
#include "support/ByteMutations.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using namespace tsln::test::psd;

struct Field
{
    qsizetype offset;
    int size; // 2 or 4
};

// The length, count and bounds fields of a well-formed file, found by walking its layout.
QList<Field> lengthFields(const QByteArray& b)
{
    auto u16 = [&](qsizetype at) { return qFromBigEndian<quint16>(b.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromBigEndian<quint32>(b.constData() + at); };
    QList<Field> fields{{12, 2}, {14, 4}, {18, 4}, {26, 4}, {30, 4}, {34, 4}, {38, 4}, {42, 2}};
    const int count = qAbs(qint16(u16(42)));
    qsizetype at = 44;
    QList<QList<quint32>> channelLengths;
    for (int layer = 0; layer < count; ++layer) {
        for (int i = 0; i < 4; ++i)
            fields.append({at + 4 * i, 4});
        const int channels = u16(at + 16);
        fields.append({at + 16, 2});
        QList<quint32> lengths;
        for (int c = 0; c < channels; ++c) {
            fields.append({at + 18 + 6 * c + 2, 4});
            lengths.append(u32(at + 18 + 6 * c + 2));
        }
        channelLengths.append(lengths);
        at += 18 + 6 * channels + 12;
        fields.append({at, 4});
        const qsizetype extraEnd = at + 4 + u32(at);
        at += 4;
        fields.append({at, 4});     // mask
        fields.append({at + 4, 4}); // blending ranges
        at += 8;
        at += (1 + quint8(b[at]) + 3) / 4 * 4;
        while (at + 12 <= extraEnd) {
            fields.append({at + 8, 4});
            fields.append({at + 12, 4}); // luni count or divider type
            at += 12 + u32(at + 8);
        }
        at = extraEnd;
    }
    for (const QList<quint32>& lengths : channelLengths) {
        for (quint32 length : lengths) {
            fields.append({at, 2}); // compression
            if (u16(at) == 1 && length > 4)
                fields.append({at + 2, 2}); // first row size
            at += length;
        }
    }
    return fields;
}

QList<QByteArray> mutants(const QByteArray& valid, quint32 seed)
{
    QList<QByteArray> out;
    for (qsizetype n = 0; n < valid.size(); ++n)
        out.append(valid.left(n));
    for (const Field& field : lengthFields(valid)) {
        const quint32 original = field.size == 4 ? qFromBigEndian<quint32>(valid.constData() + field.offset)
                                                 : qFromBigEndian<quint16>(valid.constData() + field.offset);
        const quint32 hostile[] = {0,      1,      original - 1, original + 1, 0x7FFF,
                                   0x8000, 0xFFFF, 0x7FFFFFFFu,  0xFFFFFFFFu};
        for (quint32 v : hostile) {
            QByteArray m = valid;
            if (field.size == 4)
                qToBigEndian<quint32>(v, m.data() + field.offset);
            else
                qToBigEndian<quint16>(quint16(v), m.data() + field.offset);
            out.append(m);
        }
    }
    out.append(test::randomlyDamaged(valid, seed, 600));
    return out;
}

void sweep(const QByteArray& valid, quint32 seed)
{
    QString reason;
    {
        QByteArray copy = valid;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        ASSERT_FALSE(Psd::readPaintLayer(buffer, &reason).isNull()) << reason.toStdString();
    }
    const QList<QByteArray> all = mutants(valid, seed);
    for (int i = 0; i < all.size(); ++i) {
        QByteArray bytes = all[i];
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        reason.clear();
        const QImage image = Psd::readPaintLayer(buffer, &reason);
        if (image.isNull()) {
            ASSERT_FALSE(reason.isEmpty()) << "mutant " << i;
            continue;
        }
        // A result is always a canvas of the size the header gives.
        ASSERT_EQ(image.format(), QImage::Format_RGBA8888) << "mutant " << i;
        ASSERT_EQ(image.width(), int(qFromBigEndian<quint32>(bytes.constData() + 18))) << "mutant " << i;
        ASSERT_EQ(image.height(), int(qFromBigEndian<quint32>(bytes.constData() + 14))) << "mutant " << i;
    }
}

// Every truncation, hostile values in every length, count and bounds field, and random damage,
// over the writer's own file and over one with groups and deflate data: each read gives a null
// image with a reason or a canvas-sized image, never a crash, a hang or a huge allocation.
TEST(PsdSweepTest, DamagedFilesGiveAReasonOrACanvasSizedImage)
{
    TestDocument grouped;
    grouped.width = 9;
    grouped.height = 7;
    grouped.layers = {
        patternLayer("Reference", 0, 0, 7, 9, 255), patternLayer("Layer 1", -2, 3, 4, 12, 100, 3),
        patternLayer("Touch-up", 1, 1, 5, 6, 180, 2), patternLayer("Paint", 2, -1, 6, 4, 255, 0)};
    grouped.layers[3].nulTerminated = true;
    const QByteArray files[] = {writtenBytes(makeCapture(140, 3)), buildPsd(grouped)};
#if !defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer a failed allocation ends the process whatever the code does.
    const test::AddressSpaceCap cap(qint64(1) << 30);
    ASSERT_TRUE(cap.active());
#endif
    sweep(files[0], 0x5d11);
    sweep(files[1], 0x77e3);
}

} // namespace
