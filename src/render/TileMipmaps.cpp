#include "render/TileMipmaps.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <set>
#include <tuple>

namespace tsln::render {

void TileMipmaps::release(QOpenGLFunctions_4_5_Core* gl)
{
    if (m_read != 0 && gl) {
        const GLuint names[2] = {m_read, m_draw};
        gl->glDeleteFramebuffers(2, names);
    }
    m_read = m_draw = 0;
}

std::vector<TileMipmaps::Rect> TileMipmaps::levelAbove(const std::vector<Rect>& rects, int size)
{
    const int above = std::max(1, size / 2);
    std::set<std::tuple<int, int, int, int>> unique;
    for (const Rect& r : rects) {
        const int x0 = std::clamp(r.x, 0, size) / 2;
        const int y0 = std::clamp(r.y, 0, size) / 2;
        const int x1 = std::min(above, (std::clamp(r.x + r.width, 0, size) + 1) / 2);
        const int y1 = std::min(above, (std::clamp(r.y + r.height, 0, size) + 1) / 2);
        if (x1 > x0 && y1 > y0)
            unique.insert({x0, y0, x1, y1});
    }
    std::vector<Rect> out;
    if (unique.empty())
        return out;
    long long area = 0;
    int bx0 = above, by0 = above, bx1 = 0, by1 = 0;
    for (const auto& [x0, y0, x1, y1] : unique) {
        area += (long long)(x1 - x0) * (y1 - y0);
        bx0 = std::min(bx0, x0);
        by0 = std::min(by0, y0);
        bx1 = std::max(bx1, x1);
        by1 = std::max(by1, y1);
    }
    if ((long long)(bx1 - bx0) * (by1 - by0) <= 2 * area)
        return {{bx0, by0, bx1 - bx0, by1 - by0}};
    for (const auto& [x0, y0, x1, y1] : unique)
        out.push_back({x0, y0, x1 - x0, y1 - y0});
    return out;
}

void TileMipmaps::rebuild(QOpenGLFunctions_4_5_Core* gl, GLuint texture, int size, const std::vector<Rect>& rects)
{
    if (!gl || texture == 0 || size < 2 || rects.empty())
        return;
    ++m_rebuilds;
    if (m_read == 0) {
        GLuint names[2] = {0, 0};
        gl->glCreateFramebuffers(2, names);
        m_read = names[0];
        m_draw = names[1];
        gl->glNamedFramebufferReadBuffer(m_read, GL_COLOR_ATTACHMENT0);
        gl->glNamedFramebufferDrawBuffer(m_draw, GL_COLOR_ATTACHMENT0);
    }
    const GLboolean scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    if (scissor)
        gl->glDisable(GL_SCISSOR_TEST);
    std::vector<Rect> current = rects;
    int levelSize = size;
    for (int level = 1; levelSize > 1; ++level) {
        const int aboveSize = std::max(1, levelSize / 2);
        gl->glNamedFramebufferTexture(m_read, GL_COLOR_ATTACHMENT0, texture, level - 1);
        gl->glNamedFramebufferTexture(m_draw, GL_COLOR_ATTACHMENT0, texture, level);
        if (levelSize != 2 * aboveSize) {
            // An odd level (of a size that is no power of two) does not halve onto whole texels: the
            // level above and all further ones are made whole, as a full generation makes them. They
            // are small by then.
            current = {{0, 0, aboveSize, aboveSize}};
            gl->glBlitNamedFramebuffer(m_read, m_draw, 0, 0, levelSize, levelSize, 0, 0, aboveSize, aboveSize,
                                       GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            // Whole texels of the level beneath, on even bounds, so that each blit reads exactly the
            // 2 x 2 blocks under the texels it writes.
            std::vector<Rect> above = levelAbove(current, levelSize);
            for (const Rect& r : above) {
                gl->glBlitNamedFramebuffer(m_read, m_draw, 2 * r.x, 2 * r.y, 2 * (r.x + r.width),
                                           2 * (r.y + r.height), r.x, r.y, r.x + r.width, r.y + r.height,
                                           GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
            current = std::move(above);
        }
        levelSize = aboveSize;
    }
    // The texture stays attached to nothing of ours.
    gl->glNamedFramebufferTexture(m_read, GL_COLOR_ATTACHMENT0, 0, 0);
    gl->glNamedFramebufferTexture(m_draw, GL_COLOR_ATTACHMENT0, 0, 0);
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
}

} // namespace tsln::render
