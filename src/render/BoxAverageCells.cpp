/*
 * Keeps a bounded set of float textures, each with one cell of box averages, and fills them block
 * by block with a compute program. A request first finds its cell by key or begins a new one, then
 * dispatches just the blocks that the caller's rectangles touch and that earlier requests have not
 * made. The use stamps link the steps: each request renews its cell's stamp, a new generation of a
 * snapshot zeroes the stamps of the older ones, and the next allocation drops cells from the
 * lowest stamp up.
 */
#include "render/BoxAverageCells.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {
constexpr int kGroupSide = 16;
constexpr GLint kBlockLocation = 0;
constexpr GLint kParamsLocation = 1;
constexpr GLint kCellFirstLocation = 2;
} // namespace

bool BoxAverageCells::sameKey(const Request& a, const Request& b)
{
    return a.snapshotTex == b.snapshotTex && a.generation == b.generation && a.tapMaskTex == b.tapMaskTex &&
           a.radius == b.radius && a.layoutKind == b.layoutKind && a.cell == b.cell;
}

void BoxAverageCells::initialize()
{
    if (m_gl)
        ensureProgram();
}

// Blocks are numbered row by row from the cell's corner, and a texel of the texture holds an
// average only once its block is flagged as made.
GLuint BoxAverageCells::cellFor(const Request& request, const std::vector<TexelRect>& needed, int maxBlocks,
                                bool* complete)
{
    // Set before the first return, so that each early exit reports the cell as incomplete.
    if (complete)
        *complete = false;
    if (!m_gl || request.snapshotTex == 0 || request.generation == 0 || request.cell.empty() || !ensureProgram())
        return 0;
    Cell* cell = cellOf(request);
    if (!cell)
        return 0;
    // Incremented before it is stored, so a cell in use has a stamp of at least 1 and 0 stays free
    // to mean given up.
    cell->lastUse = ++m_uses;
    const TexelRect& c = request.cell;
    // Rounded up: a cell 100 texels wide with blocks of 64 has (100 + 63) / 64 = 2 across.
    const int across = (c.x1 - c.x0 + m_block - 1) / m_block;
    int made = 0;
    for (size_t i = 0; i < cell->blocks.size(); ++i) {
        if (cell->blocks[i])
            continue;
        // With 2 blocks across, block 3 is column 1, row 1. In that 100-wide cell its x range is
        // 64 to 128 from the corner, which the intersection cuts to 64 to 100.
        const int32_t x0 = c.x0 + int32_t(i % size_t(across)) * m_block;
        const int32_t y0 = c.y0 + int32_t(i / size_t(across)) * m_block;
        const TexelRect block = TexelRect{x0, y0, x0 + m_block, y0 + m_block}.intersected(c);
        if (std::none_of(needed.begin(), needed.end(), [&](const TexelRect& n) { return n.overlaps(block); }))
            continue;
        // Tested only when another needed block is missing, so a call that makes exactly its last
        // permitted block still ends as complete. A limit of 0 returns the texture without any
        // dispatch.
        if (maxBlocks >= 0 && made >= maxBlocks) {
            if (made > 0)
                m_gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
            return cell->texture;
        }
        dispatchBlock(cell->key, cell->texture, block);
        ++m_blocksMade;
        cell->blocks[i] = true;
        ++made;
    }
    // One barrier serves all the dispatches, since the blocks write separate texels; without it a
    // later texture fetch could miss the image writes.
    if (made > 0)
        m_gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    if (complete)
        *complete = true;
    return cell->texture;
}

// The pointer holds only until m_cells next changes: allocating for a new cell sorts, erases and
// appends.
BoxAverageCells::Cell* BoxAverageCells::cellOf(const Request& request)
{
    for (Cell& c : m_cells)
        if (sameKey(c.key, request))
            return &c;
    // Must come before textureFor, which drops the cells whose stamp is zero.
    forgetOlder(request);
    const GLuint texture = textureFor(request.cell);
    if (texture == 0)
        return nullptr;
    const TexelRect& r = request.cell;
    const size_t blocks =
        size_t((r.x1 - r.x0 + m_block - 1) / m_block) * size_t((r.y1 - r.y0 + m_block - 1) / m_block);
    ++m_cellsMade;
    m_cells.push_back(Cell{request, texture, 0, std::vector<bool>(blocks, false)});
    return &m_cells.back();
}

// A failed build is not repeated for each dab; release() clears the flag and so allows another
// try.
bool BoxAverageCells::ensureProgram()
{
    if (!m_programTried) {
        m_programTried = true;
        m_program = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/paint_box_average.comp"),
                                                "paint box average");
    }
    return m_program != 0;
}

void BoxAverageCells::dispatchBlock(const Request& key, GLuint texture, const TexelRect& block)
{
    const int width = block.x1 - block.x0;
    const int height = block.y1 - block.y0;
    GLint previous = 0;
    m_gl->glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    m_gl->glUseProgram(m_program);
    m_gl->glProgramUniform4i(m_program, kBlockLocation, block.x0, block.y0, width, height);
    m_gl->glProgramUniform3i(m_program, kParamsLocation, key.radius, key.layoutKind, key.tapMaskTex != 0 ? 1 : 0);
    m_gl->glProgramUniform2i(m_program, kCellFirstLocation, key.cell.x0, key.cell.y0);
    m_gl->glBindTextureUnit(0, key.snapshotTex);
    m_gl->glBindTextureUnit(1, key.tapMaskTex);
    computepass::bindImage(m_gl, 0, texture, GL_WRITE_ONLY, GL_RGBA32F);
    // Rounded up to whole work groups: a block 36 texels wide takes (36 + 15) / 16 = 3 groups.
    m_gl->glDispatchCompute(GLuint((width + kGroupSide - 1) / kGroupSide),
                            GLuint((height + kGroupSide - 1) / kGroupSide), 1);
    computepass::bindImage(m_gl, 0, 0, GL_WRITE_ONLY, GL_RGBA32F);
    m_gl->glBindTextureUnit(0, 0);
    m_gl->glBindTextureUnit(1, 0);
    glutil::restoreProgram(m_gl, GLuint(previous));
}

// A new content of a snapshot makes every cell of its older ones useless.
void BoxAverageCells::forgetOlder(const Request& request)
{
    // Only marked here; textureFor does the dropping, so that it can take over a texture of the
    // right size.
    for (Cell& c : m_cells)
        if (c.key.snapshotTex == request.snapshotTex && c.key.generation != request.generation)
            c.lastUse = 0;
}

// A texture for a new cell: the cells of older snapshots go, and the least recently read one when
// the cells are at their limit; one of them of the cell's size is used again.
GLuint BoxAverageCells::textureFor(const TexelRect& cell)
{
    const int width = cell.x1 - cell.x0;
    const int height = cell.y1 - cell.y0;
    // Given-up cells come first, then the least recently used, so the front is the next to go.
    std::sort(m_cells.begin(), m_cells.end(), [](const Cell& a, const Cell& b) { return a.lastUse < b.lastUse; });
    GLuint texture = 0;
    const auto drop = [&] {
        Cell& c = m_cells.front();
        if (texture == 0 && c.key.cell.x1 - c.key.cell.x0 == width && c.key.cell.y1 - c.key.cell.y0 == height)
            texture = c.texture;
        else
            m_gl->glDeleteTextures(1, &c.texture);
        m_cells.erase(m_cells.begin());
    };
    while (!m_cells.empty() && m_cells.front().lastUse == 0)
        drop();
    // One drop is enough, because each call makes room for a single cell.
    if (m_cells.size() >= kMaxCells)
        drop();
    // A reused texture still holds its former averages; the new cell's cleared block flags keep
    // them from counting as made.
    if (texture != 0)
        return texture;
    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    if (texture == 0)
        return 0;
    m_gl->glTextureStorage2D(texture, 1, GL_RGBA32F, width, height);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// The block flags of kept cells are counted in the old side, so the cells must go before it
// changes. The lower bound of 1 keeps the divisions by the side valid.
void BoxAverageCells::setBlockSide(int32_t side)
{
    release();
    m_block = std::max(side, 1);
}

void BoxAverageCells::release()
{
    if (m_gl) {
        for (Cell& c : m_cells)
            m_gl->glDeleteTextures(1, &c.texture);
        computepass::deleteProgram(m_gl, m_program);
    }
    m_cells.clear();
    m_programTried = false;
}

} // namespace tsln::render
