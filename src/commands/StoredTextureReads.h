#pragma once

#include "commands/CommandViewport.h"
#include "io/ProjectFile.h"

namespace tsln {

// Fills a stored texture's record with its pixels read through the view, as a save reads them:
// paint as 8-bit RGBA, mask bases and paint entries as grey, a mesh map as raw texels first and as
// an image only when it has no raw form. The record carries none when the view has no texture. An
// image read fills `into` when that has the read's size and format (CommandViewport::readTextureInto).
void readStoredTexture(ProjectTexture& record, CommandViewport& view, QImage into = {});

// The key of the texture a stored texture's record names.
DocTextureKey storedTextureKey(const ProjectTexture& record);

// The queued upload that gives a record's pixels (moved, not copied) back to a view.
PendingTextureUpload toPendingUpload(ProjectTexture& record);

} // namespace tsln
