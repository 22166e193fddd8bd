#pragma once

#include "commands/CommandViewport.h"
#include "commands/StoredTextureReads.h"
#include "io/ProjectFile.h"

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
// says whether the view holds no such layer texture at all.
bool readTexture(TextureRead& read, CommandViewport* viewport, const std::vector<PendingTextureUpload>& pending);

// The "[Save]" summary line and one warning per Baked mesh map that has no record; returns the
// labels of the irreplaceable textures that came back empty although they exist or may exist.
QStringList reportCollectedTextures(const Project& project, const std::vector<TextureRead>& reads,
                                    const std::vector<bool>& found);

} // namespace tsln
