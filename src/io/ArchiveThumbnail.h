#pragma once

#include <QImage>
#include <QString>

namespace tsln {

// The "thumbnail.png" entry of an archive file (a smart material), for a thumbnail worker: the
// entry headers are walked by seeking, no other payload is read, the entry is read only up to
// kMaxArchiveThumbnailBytes and decoded with PngCodec::decodeBounded at sides up to
// kMaxArchiveThumbnailSide. The process-wide image allocation limit is never touched, so this is
// safe beside a project load decoding on its own workers. Null for anything else.
inline constexpr qint64 kMaxArchiveThumbnailBytes = qint64(8) << 20;
inline constexpr int kMaxArchiveThumbnailSide = 1024;

QImage readArchiveThumbnail(const QString& path);

} // namespace tsln
