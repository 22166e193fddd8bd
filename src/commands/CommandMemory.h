#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

struct Layer;
struct MaskEntry;
struct StrokeRecord;

// What a command's snapshots occupy, for approxBytes. Commands sum these once, when they capture,
// because the undo stack asks for the total whenever it trims. Counts are of what the object holds
// (the struct itself plus its heap parts), so a copied layer subtree with a long recipe counts its
// records, and a record with a long brush-tip reference or island mask counts those bytes.
std::uint64_t imageBytes(const QImage& image); // 0 for a null image
std::uint64_t imageBytes(const std::vector<QImage>& images);
std::uint64_t byteArrayBytes(const QByteArray& bytes);
std::uint64_t stringBytes(const std::string& text); // heap part only: 0 for short strings
std::uint64_t strokeRecordBytes(const StrokeRecord& record);
std::uint64_t strokeRecordsBytes(const std::vector<StrokeRecord>& records); // vector storage included
std::uint64_t maskEntryBytes(const MaskEntry& entry);
std::uint64_t layerBytes(const Layer& layer); // the whole subtree

} // namespace tsln
