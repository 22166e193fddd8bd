// The layered image file that comes back from the external editor: the painted layer as an image
// of the document's size, or a null image with a reason; the layer table alone never allocates
// beyond what the bytes hold.
#include "FuzzSupport.h"

#include "export/PsdLayerTable.h"
#include "export/PsdRoundTrip.h"

#include <QBuffer>
#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    const QByteArray bytes = fuzz::bytes(data, size);
    QBuffer tableDevice;
    tableDevice.setData(bytes);
    fuzz::check(tableDevice.open(QIODevice::ReadOnly), "open the buffer");
    Psd::LayerTable table;
    QString tableReason;
    const bool tableRead = Psd::readLayerTable(tableDevice, table, &tableReason);
    if (!tableRead)
        fuzz::check(!tableReason.isEmpty(), "a refused layer table says why");
    else
        fuzz::check(table.width >= 1 && table.width <= Psd::kMaxDocumentSide && table.height >= 1
                        && table.height <= Psd::kMaxDocumentSide,
                    "a read document has sides within the format's");
    // Documents larger than this are readable but cost seconds of pixel work each: the table is
    // what guards them, and it was read above.
    if (tableRead && qint64(table.width) * table.height > qint64(1) << 22)
        return 0;

    QBuffer device;
    device.setData(bytes);
    fuzz::check(device.open(QIODevice::ReadOnly), "open the buffer");
    QString reason;
    const QImage image = Psd::readPaintLayer(device, &reason);
    if (image.isNull()) {
        fuzz::check(!reason.isEmpty(), "a file with nothing to apply says why");
        return 0;
    }
    fuzz::check(tableRead, "an image comes only from a file whose layer table reads");
    fuzz::check(image.format() == QImage::Format_RGBA8888, "the painted layer is RGBA8888");
    fuzz::check(image.width() == table.width && image.height() == table.height, "the painted layer has the document's size");
    return 0;
}
