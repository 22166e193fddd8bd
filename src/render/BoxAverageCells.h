#pragma once

#include "render/PaintReach.h"

#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The box smooth's averages of a smoothing stroke's snapshot, by cells (RGBA32F, one texel per
// texel of the cell), made a block of kBlock texels at a time as dabs first draw into the block,
// and read by every later dab there. Each texel of a box smooth averages up to 17 x 17 snapshot
// texels, and a stroke's dabs overlap many times over: taken per dab, a smoothing stroke at 4096
// costs seconds of GPU time. A snapshot is known by its texture and the generation its content was
// taken at; a cell of an older generation of the same texture is never read. The cells are kept up
// to kMaxCells, the least recently read going first.
class BoxAverageCells
{
public:
    static constexpr std::size_t kMaxCells = 32;
    static constexpr int32_t kBlock = 64;

    struct Request {
        GLuint snapshotTex = 0;
        uint64_t generation = 0;
        GLuint tapMaskTex = 0; // 0: every tap counts
        int32_t radius = 1;
        int32_t layoutKind = 0;
        TexelRect cell;
    };

    explicit BoxAverageCells(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    BoxAverageCells(const BoxAverageCells&) = delete;
    BoxAverageCells& operator=(const BoxAverageCells&) = delete;

    // Builds the program ahead of the first cell (a compile costs a frame or more here).
    void initialize();
    // The cell's averages, their blocks that meet `needed` (canvas texels) made now where they are
    // not yet, `maxBlocks` of them at most (negative: all); `complete` tells whether every block
    // `needed` meets is made. 0 when they cannot be made (the caller then averages per dab). The
    // snapshot must be readable unswizzled.
    GLuint cellFor(const Request& request, const std::vector<TexelRect>& needed, int maxBlocks = -1,
                   bool* complete = nullptr);
    void release();

    // Tests lower the block side, so that a small cell holds several blocks; the kept cells go.
    void setBlockSide(int32_t side);

    std::size_t cellCount() const { return m_cells.size(); }
    int64_t cellsMade() const { return m_cellsMade; }   // every cell begun since the start (tests)
    int64_t blocksMade() const { return m_blocksMade; } // every block made since the start (tests)

private:
    struct Cell {
        Request key;
        GLuint texture = 0;
        uint64_t lastUse = 0;
        std::vector<bool> blocks; // made, row by row
    };
    static bool sameKey(const Request& a, const Request& b);
    Cell* cellOf(const Request& request);
    GLuint textureFor(const TexelRect& cell);
    void forgetOlder(const Request& request);
    bool ensureProgram();
    void dispatchBlock(const Request& key, GLuint texture, const TexelRect& block);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_program = 0;
    bool m_programTried = false;
    std::vector<Cell> m_cells;
    uint64_t m_uses = 0;
    int32_t m_block = kBlock;
    int64_t m_cellsMade = 0;
    int64_t m_blocksMade = 0;
};

} // namespace tsln::render
