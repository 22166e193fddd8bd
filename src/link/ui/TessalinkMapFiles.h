#pragma once

#include "export/ExportPreset.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <vector>

// The files of one live-link send after the gather: the images are already read back and copied,
// so writing them touches neither the project nor the GPU and runs on worker threads.
namespace tsln::link {

// The ChannelKind number of a channel key ("basecolor" 0 ... "ao" 7); -1 for any other text.
int channelKindIndex(const QString& key);

// The "colorspace" tag of a map: colour maps (base colour, emissive, ambient occlusion) follow the
// working space ("Linear Rec.709" for "linear", "ACEScg" for "aces", else "sRGB"); data maps and
// the packed "orm" map are "Non-Color". The pixels are never converted.
QString colorSpaceTag(const QString& key, const QString& workingSpace);

// Ambient occlusion, roughness and metallic in the red, green and blue of one 8-bit RGBA image
// (alpha 255), packed as the export packs: at the size of the first non-null source in the order
// roughness, occlusion, metallic (the maps of a set are square); the others are scaled to it by
// nearest pixel. A missing source gives 255, 128 and 0. Null when every source is null or empty,
// the first is not square, or the image cannot be allocated (or throws std::bad_alloc).
QImage packOrm(const QImage& ao, const QImage& roughness, const QImage& metallic);

// Whether a name or suffix would put a file outside the live-link folder.
bool holdsPathSeparator(const QString& text);

// The export format of a format text ("png", "tga", "tiff", "jpeg"), with Qt's default JPEG
// quality; false for any other text.
bool outputForFormat(const QString& format, ExportOutput& output);

// One file of a send.
struct MapFile
{
    QString channel;    // the channel key, or "orm"
    QString path;       // directly in the live-link folder
    QString colorspace; // the message's tag
    int setSlot = 0;    // the position of its set in the message's "sets"
    QImage image;       // as read back (linear); unused for "orm"
    QImage ao, roughness, metallic; // the sources of "orm"
    int size = 0;       // 0 keeps the image's own size; else the file is size x size, smoothly scaled
    bool written = false;
};

// Packs (for "orm"), brings base colour and emissive from the linear read-back to the sRGB values
// their export holds (the tag names how to read them, the pixels are the channel's own), scales,
// encodes in memory and replaces the file at `path` atomically: a failed
// write leaves the previous file as it was. Formats that hold 8 bits get 16-bit images converted
// first. An image that cannot be allocated at its size leaves the map out with a log line. Sets
// and returns `written`.
bool writeMapFile(MapFile& file, const ExportOutput& output);

// Writes every file on worker threads, files with the same path one after another in list order
// (so the last one wins, as on one thread), counting finished files in `done`.
void writeMapFiles(std::vector<MapFile>& files, const ExportOutput& output, std::atomic<int>& done);

} // namespace tsln::link
