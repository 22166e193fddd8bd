#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// The files of the external-editor round trip: the captured view goes out as a two-layer PSD
// ("Reference" holding the capture, an empty "Paint" above it) and the layer the user painted
// comes back as an image of the canvas size. Free functions without state, for the GUI thread.
namespace tsln {

// Writes the capture through a temporary file renamed over `path` only when every byte is out, so
// a failure leaves no partial file and any previous file as it was. False for a null or empty
// image, a side above 30000, or any failed write; the reason is logged.
bool writeReprojectPsd(const QString& path, const QImage& image);

// The painted layer as RGBA8888 of the document's size, placed where the layer sits: colour and
// transparency inside the layer's bounds (opaque there when the layer has no transparency), and
// transparent black outside. The layer is the top-most pixel layer named "Paint"; failing that the
// top-most one not named "Reference", provided the document has more than one layer and that layer
// is not opaque everywhere. A null image when there is nothing to apply or the file cannot be
// used; `reason` (may be null) then says why in words the user can act on, and the reason is logged.
QImage readReprojectPaintLayer(const QString& path, QString* reason);

namespace Psd {

// The same reading over an open device; nothing is logged.
QImage readPaintLayer(QIODevice& device, QString* reason);

} // namespace Psd

} // namespace tsln
