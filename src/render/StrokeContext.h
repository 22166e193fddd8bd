#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsln::render {

// What the renderer needs once per stroke, handed to the renderer when the stroke begins. Its island
// mask is the stroke's whole clip as its records keep it (the Fill region or UV island, narrowed by
// the selection taken at the start): live dabs are gated by it alone, so a selection changed while
// the stroke's last dabs wait for their frame changes nothing of them.
struct StrokeContext
{
    bool doMasking = false;               // the stroke uses the masked deposit path
    std::vector<uint32_t> maskedTextures; // GL textures painted through the masked path
    int32_t resolution = 0;               // side of those textures (the set's resolution)
    bool hasIslandMask = false;           // islandMask is present
    std::vector<uint8_t> islandMask;      // islandMaskSize^2 bytes, row-major UV texels, 255 = may paint
    int32_t islandMaskSize = 0;           // a mask whose byte count is not this squared is ignored
    bool maskTarget = false;              // paints a layer mask or a mask entry
    bool selectionStroke = false;         // every dab goes to the set's selection texture
    bool fillStroke = false;              // procedural circles whatever the brush stamp
    bool stencilStroke = false;           // dabs take their colour from the stencil image
    std::string brushTip;                 // the brush's tip at the start (the renderer fills it in)
};

} // namespace tsln::render
