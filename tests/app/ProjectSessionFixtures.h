#pragma once

#include "io/ProjectFile.h"
#include "model/Project.h"
#include "support/ImageFixtures.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace tsln::test {

// The ids of the project `fillSessionProject` builds: one texture set "Body" with BaseColor and
// Roughness, holding the fill layer "Base" with a mask of Paint, Generator and Paint entries, the
// paint layer "Layer 1", the baked paint layer "Baked" and the folder "Group" with a mask of one
// Paint entry around the paint layer "Inner"; AO and MaterialID mesh maps Baked, Normal not.
struct SessionProjectIds
{
    std::uint32_t base = 0, paint = 0, baked = 0, folder = 0, inner = 0;
    std::uint32_t baseEntryA = 0, baseEntryB = 0, folderEntry = 0;
};
SessionProjectIds fillSessionProject(Project& project, int resolution);

// A record of the given kind with its pixels: noise in the form a read-back returns (RGBA for
// channels (blue 0 and alpha opaque for a scalar channel, which keeps two components) and the MaterialID map, grey for masks, 16-bit texels for the AO map).
ProjectTexture noiseRecord(const ProjectTexture& target, int resolution, std::uint32_t seed);

// Where a record's texture lives, as one comparable text ("paint 0/3/1", "map 0/2", ...).
QString textureKey(const ProjectTexture& texture);
// The record's pixels as comparable bytes: raw texels as they are, images as 8-bit RGBA.
QByteArray texturePixels(const ProjectTexture& texture);

// The bytes of a file; empty when it cannot be read.
QByteArray readBytes(const QString& path);
// Writes `bytes` to `path`; false (and a test failure) when it cannot.
bool writeBytes(const QString& path, const QByteArray& bytes);
// A unit quad OBJ with UVs over the unit square, with one material per listed name (one
// triangle each; none for an empty list).
QByteArray quadObj(const std::vector<const char*>& materials = {});

} // namespace tsln::test
