/*
 * Moves the capture out to an external editor as a PSD and brings the painted layer back as an
 * image. Writing hands an atomic file's device to the document writer and commits only when that
 * succeeds. Reading goes in stages: the layer table is parsed, one layer is chosen from it, and
 * its channels are decoded into a canvas of the document's size. Each stage that fails leaves a
 * reason and a null image, which the outer function logs and passes on.
 */
#include "export/PsdRoundTrip.h"

#include "export/PsdChannelDecoder.h"
#include "export/PsdLayerTable.h"
#include "export/PsdWriter.h"
#include "io/AtomicFileWriter.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

namespace tsln {

namespace Psd {

namespace {

QImage failImage(QString* reason, const QString& text)
{
    // Callers may pass no reason; the null image alone already signals the failure.
    if (reason)
        *reason = text;
    return {};
}

struct Choice
{
    // Points into the LayerTable the choice was made from, so the table has to outlive it.
    const LayerEntry* layer = nullptr;
    // Set when the layer was taken by position rather than by name; readChosenLayer then also
    // rejects a fully opaque result.
    bool fallback = false;
};

// The painted layer among the pixel layers; group records never qualify.
std::optional<Choice> chooseLayer(const LayerTable& table, QString* reason)
{
    std::vector<const LayerEntry*> topDown;
    // The table lists layers from the bottom up, so walking it backwards makes the first match
    // below the top-most one.
    for (auto it = table.layers.rbegin(); it != table.layers.rend(); ++it) {
        if (!it->sectionDivider)
            topDown.push_back(&*it);
    }
    if (topDown.empty()) {
        fail(reason, QStringLiteral("The edited file has no layers; keep the Paint layer when saving."));
        return std::nullopt;
    }
    for (const LayerEntry* layer : topDown) {
        if (layer->name == QLatin1String(kPaintLayerName))
            return Choice{layer, false};
    }
    // A single layer that is not called Paint is probably a flattened document, so it is refused
    // instead of being taken as paint.
    if (topDown.size() == 1) {
        fail(reason, QStringLiteral("The edited file has only one layer; keep the Paint layer when saving."));
        return std::nullopt;
    }
    for (const LayerEntry* layer : topDown) {
        if (layer->name != QLatin1String(kReferenceLayerName))
            return Choice{layer, true};
    }
    fail(reason, QStringLiteral("The edited file has only Reference layers; paint on the Paint layer."));
    return std::nullopt;
}

// The first channel of each kind that holds data: red, green, blue, transparency.
std::array<const ChannelEntry*, 4> pickChannels(const LayerEntry& layer)
{
    std::array<const ChannelEntry*, 4> picked{};
    for (const ChannelEntry& channel : layer.channels) {
        // Colour ids 0, 1 and 2 are their own slots and transparency, id -1, goes to slot 3. Other
        // ids, such as masks at -2, fall outside 0..3 and are skipped. A length of 2 covers just
        // the compression field, so such a channel counts as absent.
        const int slot = channel.id == -1 ? 3 : channel.id;
        if (slot >= 0 && slot < 4 && !picked[slot] && channel.length > 2)
            picked[slot] = &channel;
    }
    return picked;
}

// Opaque inside the layer's bounds, for a layer that has no transparency channel.
void fillAlpha(const LayerEntry& layer, QImage& canvas)
{
    // Layer bounds may reach past the canvas, so they are clipped first: a layer from -10 to 50 on
    // a canvas 40 wide fills x = 0..39.
    const qint64 x0 = std::max<qint64>(0, layer.left);
    const qint64 x1 = std::min<qint64>(canvas.width(), layer.right);
    const qint64 y0 = std::max<qint64>(0, layer.top);
    const qint64 y1 = std::min<qint64>(canvas.height(), layer.bottom);
    for (qint64 y = y0; y < y1; ++y) {
        uchar* pixel = canvas.scanLine(static_cast<int>(y)) + 4 * x0 + 3;
        for (qint64 x = x0; x < x1; ++x, pixel += 4)
            *pixel = 255;
    }
}

bool fullyOpaque(const QImage& canvas)
{
    for (int y = 0; y < canvas.height(); ++y) {
        const uchar* pixel = canvas.constScanLine(y) + 3;
        for (int x = 0; x < canvas.width(); ++x, pixel += 4) {
            if (*pixel != 255)
                return false;
        }
    }
    return true;
}

QImage readChosenLayer(QIODevice& device, const LayerTable& table, const Choice& choice, QString* reason)
{
    const LayerEntry& layer = *choice.layer;
    const QString quoted = QStringLiteral("\"%1\"").arg(layer.name);
    // Bounds are checked before any channel is decoded, since they come from a file another
    // program wrote.
    if (layer.width() < 0 || layer.height() < 0)
        return failImage(reason, damagedReason(QStringLiteral("layer %1 has inverted bounds").arg(quoted)));
    if (layer.width() > kMaxDocumentSide || layer.height() > kMaxDocumentSide)
        return failImage(
            reason,
            damagedReason(
                QStringLiteral("layer %1 is larger than %2 pixels").arg(quoted).arg(kMaxDocumentSide)));
    if (layer.width() == 0 || layer.height() == 0)
        return failImage(reason, QStringLiteral("The layer %1 is empty; there is nothing to apply.").arg(quoted));
    const std::array<const ChannelEntry*, 4> channels = pickChannels(layer);
    if (!channels[0] || !channels[1] || !channels[2])
        return failImage(reason,
                    QStringLiteral("The layer %1 has no colour data; save it as an RGB layer.").arg(quoted));

    QImage canvas(table.width, table.height, QImage::Format_RGBA8888);
    if (canvas.isNull())
        return failImage(reason, QStringLiteral("Not enough memory to read the edited file."));
    // Channels are decoded for the layer's bounds, so the area around the layer keeps this
    // transparent black.
    canvas.fill(0);
    for (int component = 0; component < 4; ++component) {
        if (!channels[component])
            continue;
        QString detail;
        if (!decodeChannel(device, layer, *channels[component], canvas, component, &detail))
            return failImage(reason, damagedReason(QStringLiteral("layer %1: %2").arg(quoted, detail)));
    }
    // Without this, a layer lacking a transparency channel would keep the alpha 0 of the cleared
    // canvas and come back invisible.
    if (!channels[3])
        fillAlpha(layer, canvas);
    // An opaque layer found by position is more likely a background than paint, and applying it
    // would cover everything. A layer named Paint may be opaque.
    if (choice.fallback && fullyOpaque(canvas))
        return failImage(reason,
                    QStringLiteral("The layer %1 covers the whole view; paint on a transparent layer named "
                                   "Paint.")
                        .arg(quoted));
    return canvas;
}

} // namespace

QImage readPaintLayer(QIODevice& device, QString* reason)
{
    // Vectors and strings in the stages below may throw when memory runs out; here that becomes an
    // ordinary failure with a reason.
    try {
        LayerTable table;
        if (!readLayerTable(device, table, reason))
            return {};
        const std::optional<Choice> choice = chooseLayer(table, reason);
        if (!choice)
            return {};
        return readChosenLayer(device, table, *choice, reason);
    } catch (const std::bad_alloc&) {
        return failImage(reason, QStringLiteral("Not enough memory to read the edited file."));
    }
}

} // namespace Psd

bool writeReprojectPsd(const QString& path, const QImage& image)
{
    QString error;
    bool written = false;
    {
        // Not committed, the file is dropped when it goes out of scope.
        AtomicFileWriter file(path);
        if (file.open(error)) {
            if (Psd::writeRoundTripDocument(file.device(), image, &error))
                written = file.commit(error);
            else if (file.writeFailed())
                error = file.errorString(); // the device's reason rather than the writer's summary
        }
    }
    // Logged after the block, when the file object has already been destroyed and an uncommitted
    // file dropped.
    if (!written)
        qWarning("PsdRoundTrip: the capture was not written to %s: %s", qPrintable(path), qPrintable(error));
    return written;
}

QImage readReprojectPaintLayer(const QString& path, QString* reason)
{
    QString why;
    QImage image;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        why = QStringLiteral("Cannot open the edited file: %1").arg(file.errorString());
    else
        image = Psd::readPaintLayer(file, &why);
    // Open failures and read failures meet here, so both are logged and reported once.
    if (image.isNull()) {
        qWarning("PsdRoundTrip: no painted layer read from %s: %s", qPrintable(path), qPrintable(why));
        if (reason)
            *reason = why;
    }
    return image;
}

} // namespace tsln
