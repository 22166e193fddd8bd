#pragma once

#include "model/Channel.h"
#include "model/ImageAsset.h"
#include "model/Layer.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace tsln {

// ".tsmat" files: one layer subtree with the painted pixels and imported images it needs.
// Ids and channel slots stay those of the project the material came from; the command that
// applies it renumbers and maps them onto the target texture set.
namespace SmartMaterial {

inline constexpr int kSchemaVersion = 1;

// One painted channel texture of a layer of the subtree.
struct PaintBlob
{
    uint32_t layerId = 0;
    int32_t channelSlot = 0; // position within the authored channels
    QImage image;
};

struct Loaded
{
    int schemaVersion = 0;
    QString name;
    std::vector<ChannelKind> authoredChannels; // the source set's channel kinds, in slot order
    Layer root;
    std::vector<PaintBlob> paintBlobs;
    QImage thumbnail; // null when absent or undecodable
    std::vector<ImageAsset> images;
};

// Atomic write; images with empty bytes and a thumbnail that does not encode are left out, but a
// paint blob whose pixels do not encode fails the write and keeps whatever was at the path.
bool write(const QString& path, const QString& name, const Layer& root, const std::vector<ChannelKind>& authoredChannels,
           const std::vector<PaintBlob>& paintBlobs, const QImage& thumbnail, QString& error,
           const std::vector<ImageAsset>& images);
// On failure `out` may be partly filled and is to be discarded.
bool read(const QString& path, Loaded& out, QString& error);
// Null when the file fails any archive check or holds no decodable thumbnail.
QImage readThumbnail(const QString& path);

} // namespace SmartMaterial

} // namespace tsln
