#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// The two-layer file of the external-editor round trip: an 8-bit RGB document of the capture's
// size with a "Reference" layer holding the capture and an empty "Paint" layer above it, each with
// red, green, blue and transparency channels, PackBits-compressed; the merged image is the capture.
namespace tsln::Psd {

// Writes the document into an open device. False, with a reason in `error` (may be null), for a
// null or empty image, a side above kMaxDocumentSide (the format's limit, shared with the reader),
// a document too large for the format's 32-bit lengths, lack of memory, or a failed write.
bool writeRoundTripDocument(QIODevice& device, const QImage& capture, QString* error);

// The names of the document's two layers; reading an edited file back looks for them.
inline constexpr char kReferenceLayerName[] = "Reference";
inline constexpr char kPaintLayerName[] = "Paint";

} // namespace tsln::Psd
