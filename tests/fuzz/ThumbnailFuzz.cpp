// The thumbnail readers of the shelf: the "thumbnail.png" entry of a smart material, read by
// seeking, and an image file read at a bounded size. Each gives a null image or one within its
// bounds, and reads nothing but its file.
#include "FuzzSupport.h"

#include "io/ArchiveThumbnail.h"
#include "io/SmartMaterial.h"
#include "shelf/ThumbnailProducers.h"

#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    static fuzz::Scratch scratch;
    const QString material = scratch.put(QStringLiteral("input.tsmat"), data, size);
    const QImage thumbnail = readArchiveThumbnail(material);
    if (!thumbnail.isNull())
        fuzz::check(thumbnail.width() <= kMaxArchiveThumbnailSide && thumbnail.height() <= kMaxArchiveThumbnailSide,
                    "an archive thumbnail within its bound");
    const QImage again = SmartMaterial::readThumbnail(material);
    if (!again.isNull() && again.width() <= kMaxArchiveThumbnailSide && again.height() <= kMaxArchiveThumbnailSide)
        fuzz::check(!thumbnail.isNull() && again == thumbnail, "both readers of a material's thumbnail agree");
    scratch.expectUntouched();

    const QString image = scratch.put(QStringLiteral("input.png"), data, size);
    const QImage scaled = readScaledImage(image, 64);
    if (!scaled.isNull())
        fuzz::check(scaled.width() <= 64 && scaled.height() <= 64, "a scaled image within its edge",
                    QStringLiteral("%1x%2").arg(scaled.width()).arg(scaled.height()));
    scratch.expectUntouched();
    return 0;
}
