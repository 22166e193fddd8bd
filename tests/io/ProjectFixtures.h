#pragma once

#include "io/ProjectFile.h"
#include "model/Project.h"
#include "support/FileTestUtil.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tsln::test {

// Field by field, the next layer id included.
void expectSameSet(const TextureSet& a, const TextureSet& b);

ImageAsset image(uint32_t id, bool sessionOnly);

// Two texture sets ("Crate" at 32 with the five default channels, "Lid" at 16 with base colour and
// emissive and mesh maps at 8),
// a folder holding a masked paint layer with a paint entry and a stroke, a fill layer bound to
// image 3, a baked layer, mesh-map state off its defaults, images 3 (listed), 4 (kept while
// referenced, referenced) and 5 (kept while referenced, unused), and non-default settings.
void fillProject(Project& p);

// A square image of random bytes.
QImage noise(int size, QImage::Format format, quint32 seed);
// Texture records with only the fields of their kind filled.
ProjectTexture record(ProjectTexture::Kind kind, int set, uint32_t layer);
ProjectTexture channelPaint(int set, uint32_t layer, int slot, ChannelKind kind, QImage image);
ProjectTexture meshMap(int set, int map, QImage image, QByteArray raw);

// The indented document the project file holds for `p`.
QByteArray documentBytes(const Project& p);
// `p`'s document is byte for byte the golden document at `goldenPath`.
void expectGoldenDocument(const Project& p, const char* goldenPath);
// Reads the golden document at `goldenPath` into `read`; false, with the failure reported, when it does not read.
[[nodiscard]] bool readGoldenDocument(const char* goldenPath, Project& read);

} // namespace tsln::test
