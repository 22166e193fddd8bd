#pragma once

#include "commands/CommandViewport.h"
#include "commands/StoredTextureReads.h"
#include "io/ProjectFile.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

namespace tsln {

class Project;

// One texture a save reads back: the record it becomes (without pixels yet) and whether anything
// could make its pixels again (a stroke replay does for unbaked paint layers; nothing does for
// baked layers, the masks of folders and baked mesh maps).
struct TextureRead
{
    ProjectTexture record;
    bool irreplaceable = false;
    // The read found nothing because the view holds no such texture: a layer's channel or mask
    // entry never painted, which loses nothing without a record.
    bool neverMade = false;
    QString label; // names the texture for the user
};

// Every texture of the project a save writes, in the order the archive lists them: per texture
// set, the layer tree (paint channels of paint layers; the mask and its paint entries of any layer
// with a mask), then the mesh maps whose status is Baked.
std::vector<TextureRead> planTextureReads(const Project& project);

// Fills `read.record` with its pixels through the viewport's read-backs, which first bring its
// texture store up to date. Where the viewport gives nothing (its GL context does not exist yet),
// the newest upload still queued for the same texture is taken. A mesh map takes raw texels first,
// then an image. False when no pixels were found; the record then carries none, and `neverMade`
// says whether the view holds no such layer texture at all. An image read fills `into` when that
// has the read's size and format (see readDestination).
bool readTexture(TextureRead& read, CommandViewport* viewport, const std::vector<PendingTextureUpload>& pending,
                 QImage into = {});

// The image the read of a layer's paint (8-bit RGBA), mask base or paint entry (grey) fills, made
// before it at the set's resolution; null for a mesh map (read as raw texels first) or a set the
// project does not have.
QImage readDestination(const TextureRead& read, const Project& project);
// Writes into every page of `bytes` bytes at `data`, so that the system maps them now: the first
// write into fresh memory costs a fault per page (64 MiB for a paint texture at 4096), which a
// worker can pay while the window thread goes on.
void faultInPages(uchar* data, qsizetype bytes);

// The "[Save]" summary line and one warning per Baked mesh map that has no record; returns the
// labels of the irreplaceable textures that came back empty although they exist or may exist.
QStringList reportCollectedTextures(const Project& project, const std::vector<TextureRead>& reads,
                                    const std::vector<bool>& found);

} // namespace tsln
