#pragma once

#include <QtGui/qopengl.h>

#include <cstdint>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Rebuilds the mip levels of a square RGBA8 texture over some rectangles of its base level, level by
// level, each texel of a level the 2 x 2 box average of the four beneath it: what a full mipmap
// generation yields for those texels, at the cost of the rectangles. A stroke's composite uses it for
// the tiles it wrote, so a model shown small on screen (sampling the upper levels) shows the stroke
// while it is drawn.
//
// Each level is a linear-filtered blit at half size from the level beneath, over each rectangle
// grown to even bounds there; rectangles whose bounding box is not much larger than they are go as
// that one box. From a level of odd size on (textures whose size is no power of two) the levels are
// made whole, since their texels do not sit on whole texels of the level beneath. The blits leave no framebuffer binding or capability changed (they use framebuffer
// objects of their own by name and switch the scissor test off only while they run).
class TileMipmaps
{
public:
    struct Rect
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };

    TileMipmaps() = default;
    TileMipmaps(const TileMipmaps&) = delete;
    TileMipmaps& operator=(const TileMipmaps&) = delete;

    // Levels 1 up to the last level of a `size` x `size` texture with a full mip chain (mipLevels),
    // over `rects` of level 0 (clipped to the texture).
    void rebuild(QOpenGLFunctions_4_5_Core* gl, GLuint texture, int size, const std::vector<Rect>& rects);
    // Frees the framebuffer objects (with the context current); rebuild makes them again on need.
    void release(QOpenGLFunctions_4_5_Core* gl);
    // Calls of rebuild that had rectangles to rebuild, so far.
    uint64_t rebuilds() const { return m_rebuilds; }

    // The rectangles of the level above `level` covering `rects` of `level` (halved, grown outward
    // to whole texels), clipped to that level's `size`; merged into their bounding box when that box
    // is at most twice their area.
    static std::vector<Rect> levelAbove(const std::vector<Rect>& rects, int size);

private:
    GLuint m_read = 0;
    GLuint m_draw = 0;
    uint64_t m_rebuilds = 0;
};

} // namespace tsln::render
