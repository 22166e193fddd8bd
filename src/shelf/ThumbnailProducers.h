#pragma once

#include <QImage>
#include <QString>

namespace tsln {

// An image file read at no more than `edge` pixels on its longest side, for a thumbnail. Safe on
// the cache's workers: the header is read first and an image whose RGBA copy would exceed the
// reader's allocation limit is refused without decoding; the process-wide limit is never changed.
// Null for anything unreadable.
QImage readScaledImage(const QString& path, int edge);

} // namespace tsln
