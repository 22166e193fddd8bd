#pragma once

#include "io/ProjectFile.h"

#include <QString>

#include <vector>

namespace tsln {

class Project;

namespace ProjectFile {

// One texture a project file stores, and the names the user knows it by.
struct StoredTexture
{
    ProjectTexture record; // the fields of its kind; no pixels
    // Nothing but the file holds its pixels: those of baked layers, of the masks of folders and of
    // mesh maps. A stroke replay paints the others (those of unbaked paint and fill layers) again.
    bool irreplaceable = false;
    QString setName;   // the texture set's
    QString layerName; // the layer's; empty for a mesh map
    QString partName;  // the channel's, the mask entry's or the mesh map's; empty for a mask
};

// Every texture a save of the project stores, in the order the archive lists them: per texture
// set, the layer tree (the channels of paint layers; the mask and its paint entries of any layer
// with a mask), then the mesh maps whose status is Baked.
std::vector<StoredTexture> storedTextures(const Project& project);

// The English name of a mesh map, "?" for a number that names none.
const char* meshMapName(int map);

} // namespace ProjectFile

} // namespace tsln
