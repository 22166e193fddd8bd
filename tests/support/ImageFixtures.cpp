#include "support/ImageFixtures.h"

#include <QRandomGenerator>

namespace tsln::test {

QImage noiseImage(int size, QImage::Format format, std::uint32_t seed)
{
    QImage image(size, size, format);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size; ++y) {
        uchar* line = image.scanLine(y);
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            line[i] = uchar(rng.bounded(256));
    }
    return image;
}

} // namespace tsln::test
