#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;

// The layer list of a layered image file, read without touching any pixel data: the header
// checked, every section and block length checked against the section around it and the file, and
// for each layer its bounds, name, kind and where each of its channels lies in the file.
namespace tsln::Psd {

struct ChannelEntry
{
    int id = 0;        // 0 red, 1 green, 2 blue, -1 transparency, -2/-3 masks
    qint64 offset = 0; // of its 2-byte compression field
    qint64 length = 0; // including that field
};

struct LayerEntry
{
    // 64-bit so that no arithmetic on hostile bounds can wrap.
    qint64 top = 0;
    qint64 left = 0;
    qint64 bottom = 0;
    qint64 right = 0;
    std::vector<ChannelEntry> channels;
    // The Unicode name with trailing NULs removed when there is one, else the Pascal name.
    QString name;
    // Group starts and group-end markers: records of the flat list that hold no pixels.
    bool sectionDivider = false;

    qint64 width() const { return right - left; }
    qint64 height() const { return bottom - top; }
};

struct LayerTable
{
    int width = 0;
    int height = 0;
    std::vector<LayerEntry> layers; // bottom layer first
};

// Largest document side the format allows (read and written), and the most bytes an RGBA image
// of the document may take.
inline constexpr int kMaxDocumentSide = 30000;
inline constexpr qint64 kMaxCanvasBytes = qint64(1) << 30;
inline constexpr int kMaxChannels = 56;

// Fills `table` from the device. False with a reason the user can act on when the file is not an
// 8-bit RGB document of the normal format or is damaged. A file without a layer section gives true
// and an empty list. Allocates only the record tables, each bounded by the bytes that hold them.
bool readLayerTable(QIODevice& device, LayerTable& table, QString* reason);

// Reads exactly `size` bytes at `pos`; false on a short read or a failed seek.
bool readBytesAt(QIODevice& device, qint64 pos, void* dst, qint64 size);

// "The file is damaged (<detail>)."
QString damagedReason(const QString& detail);

// The readers' way out: `text` into `reason` (when given), and false.
bool fail(QString* reason, const QString& text);

} // namespace tsln::Psd
