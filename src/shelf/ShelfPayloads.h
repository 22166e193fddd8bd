#pragma once

#include "model/DragPayloads.h"
#include "model/TextureRef.h"

#include <QByteArray>
#include <QString>

namespace tsln {

// The shelf only writes drag payloads; receivers read them with the strict decoders of
// model/DragPayloads.h, whose MIME names these are too.
inline constexpr char kSmartMaterialMime[] = "application/x-tsln-smartmaterial";

// The one fill-layer template the shelf offers: a pre-lit diffuse fill layer.
inline constexpr char kPrelitFillTemplate[] = "prelit";

// The 8-byte texture-reference payload: byte 0 the kind, byte 1 the channel's low 8 bits, then
// byte 2 the baked map (kind 0) or bytes 3..6 the image id little-endian (kind 1); the rest zero.
// Colour space and normal flip are not carried.
QByteArray textureRefToMime(const TextureRef& ref);

// A fill-layer template drag: the template id as UTF-8.
QByteArray fillLayerPayload(const QString& templateId);

} // namespace tsln
