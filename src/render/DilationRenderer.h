#pragma once

#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Carries island colours out into the UV gutters of a texture the mesh is drawn with, so that
// bilinear and trilinear sampling at an island edge reads island colours:
// - jump-flood dilation: every gutter texel takes the texel of its nearest island texel, over the
//   whole texture or inside one rectangle;
// - rim completion: texels on the half-texel conservative rim of an island take the colour of the
//   nearest texel of their own island, which the global flood cannot guarantee across a thin gutter;
// - gutter band fill: while a stroke paints, the gutter texels next to the islands inside its tiles take
//   the nearest island texel, so that filtering at an island edge reads the new paint on both sides;
// - gutter seam fill: gutter texels along a UV seam take the texel of their neighbour across the seam;
// - gather dilation: the flood and rim completion of a texture set depend only on its coverage masks,
//   so a gutter map built once (one flood) names the texel each gutter texel takes, and every later
//   dilation is one pass that copies from it, over the whole texture or a few tiles.
//
// One pair of jump-flood textures serves every flood; it follows the size of the last one.
// GUI thread only, with the owner's GL context current. GL objects are released only by shutdown.
class DilationRenderer
{
public:
    // The storage format of the dilated texture, which selects the resolve program.
    enum class JfaResolveFormat : int32_t {
        Rgba8 = 0,   // channel composites, paint working copies, merge buffers
        Rgba16f = 1, // baked position, world normal and normal maps
        R16 = 2,     // baked ambient occlusion, curvature and thickness maps
        R8 = 3,      // layer masks, the selection
    };

    // std140 block "Info" of the jump-flood programs.
    struct JfaBlock
    {
        int32_t cfg[4];  // texture size, step (passes only)
        int32_t rect[4]; // minimum (inclusive), maximum (exclusive)
    };

    // std140 block "PC" of the seam fill.
    struct PcBlock
    {
        int32_t cfg[4]; // texture size
    };

    // std140 block "PC" of rim completion and the band fill.
    struct RimBlock
    {
        int32_t cfg[4];  // texture size, search radius, band mode (1) or rim (0)
        int32_t rect[4]; // minimum (inclusive), maximum (exclusive)
    };

    // Rim texels look this far for a texel of their own island.
    static constexpr int kRimSearchRadius = 2;

    // One texel rectangle [x0, x1) x [y0, y1).
    struct TexelRect
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };

    // What a dilation of one texture set copies into each texel: an R32UI texture of the canvas size
    // (the word layout is in gutter_map_common.glsl), and, for each tile of `tileSize` texels, the
    // rectangle a change inside the tile must dilate: the tile grown to every texel whose source lies
    // in it. Built by buildGutterMap, released by releaseGutterMap.
    //
    // Beside it, when it could be made, the gutter list (GutterList in GutterMapCpu.h): a storage
    // buffer of (texel, word) pairs of the texels a gather writes, by tile, then by the tile of their
    // source, so that gathers visit those texels alone. Without it the gathers visit every texel.
    struct GutterMap
    {
        GLuint map = 0;
        int size = 0;
        int tileSize = 0;
        int tilesPerSide = 0;
        std::vector<TexelRect> tileReach; // row-major over the tiles
        GLuint list = 0;                  // the pairs; 0 for none
        std::vector<uint32_t> listStart;      // pairs inside each tile, then the end (GutterList::tileStart)
        std::vector<uint32_t> dependentStart; // pairs whose source lies in each tile, then the end
        // A map whose list serves every gather may have let its texture go (dropTextureIfListed).
        bool valid() const { return (map != 0 || list != 0) && size > 0; }
    };

    // Which copy a gather makes: the flood's nearest island texel, or that with rim completion.
    enum class GatherSource : int32_t {
        Flood = 0,        // as dispatchJFA: layer masks
        FloodAndRim = 1,  // as dispatchJFA then dispatchRimComplete: channel composites
    };

    explicit DilationRenderer(QOpenGLFunctions_4_5_Core* gl);
    ~DilationRenderer() = default;
    DilationRenderer(const DilationRenderer&) = delete;
    DilationRenderer& operator=(const DilationRenderer&) = delete;

    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    // Makes the jump-flood pair size x size; nothing when size < 1 or the pair already has that size.
    void ensureJfaTextures(int size);

    // Whole-texture dilation of a size x size texture, island texels being those whose UV mask is above
    // one half. Nothing without the programs, the table, a positive size, the texture or the mask.
    void dispatchJFA(GLuint texture, GLuint uvMask, int size, JfaResolveFormat format);
    void dispatchJFA(GLuint texture, GLuint uvMask, int size);
    // Dilation confined to a rectangle: texels outside it are never written, and gutter texels inside
    // it take island texels inside it. A negative x counts as 0 with the whole size still available to
    // the width; any other x is clamped to the size and the width to what is left (likewise y and the
    // height). Nothing happens when the clamped width or height is below 1.
    void dispatchJFARect(GLuint texture, GLuint uvMask, int size, int x, int y, int width, int height,
                         JfaResolveFormat format);
    // Rim completion of an RGBA8 composite; runs after its dilation.
    void dispatchRimComplete(GLuint composite, GLuint uvMask, GLuint uvMaskConservative, int size);
    // Band fill of an RGBA8 composite inside a rectangle (clamped as for dispatchJFARect): each gutter
    // texel with an island texel within kRimSearchRadius takes the nearest one; nothing else changes.
    void dispatchGutterBandRect(GLuint composite, GLuint uvMask, int size, int x, int y, int width, int height);
    // Copies into every texel that the RG16UI source map names a partner for the partner's texel.
    void dispatchGutterSeamFill(GLuint texture, GLuint sourceMap, int size);

    // Builds the gutter map of a size x size canvas from its coverage (and, when not 0, its
    // conservative coverage for rim completion) with one whole-canvas flood, then frees the jump-flood
    // pair. False, with `out` empty, without the programs, the table, a size from 1 to 8192, a
    // positive tile size or the coverage, or when a texture or buffer cannot be allocated.
    bool buildGutterMap(GLuint uvMask, GLuint uvMaskConservative, int size, int tileSize, GutterMap& out);
    // Whether uploadGutterMap makes the map's texture when the list serves every gather.
    enum class MapTexture { Always, IfUnlisted };
    // The same map from words computed on the CPU (computeGutterWords over the same masks), uploaded
    // with no flood; the tile reach is found on the CPU. With IfUnlisted the texture is made only
    // when the list cannot serve every gather (as after dropTextureIfListed): at 4096 texels that
    // spares the allocation and upload of 64 MiB nothing reads. False, with `out` empty, without
    // words of the size, a positive tile size or a texture where one is needed.
    bool uploadGutterMap(const std::vector<uint32_t>& words, int size, int tileSize, GutterMap& out,
                         MapTexture texture = MapTexture::Always);
    void releaseGutterMap(GutterMap& map);
    // Deletes the map's texture when its list serves every gather (the list programs of every format
    // are built and the list covers every tile): a rectangle's gather then goes through the list of
    // the tiles it meets, clipped to it, which writes what the pass over the map's texels writes.
    // True when the texture is gone.
    bool dropTextureIfListed(GutterMap& map);
    // The list of `map` serves every gather, so that its texture is not needed.
    bool listServesEveryGather(const GutterMap& map) const;
    // The gather over the whole texture: equal, texel for texel, to dispatchJFA (Flood) or to
    // dispatchJFA followed by dispatchRimComplete (FloodAndRim) with the masks the map was built from.
    // Formats Rgba8 and R8 only; nothing without the program, the table, the texture or a map of the
    // texture's size.
    void dispatchGutterGather(GLuint texture, const GutterMap& map, GatherSource source, JfaResolveFormat format);
    // The same inside a rectangle (clamped to the texture): gutter texels outside it are not written.
    void dispatchGutterGatherRect(GLuint texture, const GutterMap& map, GatherSource source,
                                  JfaResolveFormat format, const TexelRect& rect);
    // The gutter texels inside one tile of the map (tx, ty), and no others: through the list where
    // there is one, else the pass over the tile's texels. Gathering every tile so leaves what a
    // whole-texture gather leaves, since a gather never writes the island texels it reads.
    void dispatchGutterGatherTile(GLuint texture, const GutterMap& map, GatherSource source,
                                  JfaResolveFormat format, int tx, int ty);
    // After a change confined to the given tiles of a texture that was dilated before (island and
    // gutter texels alike, as a tile composite writes them): dilates every gutter texel inside those
    // tiles and every texel whose source lies in them, which leaves the texture as a whole-texture
    // gather would. Tiles off the map are ignored.
    void dispatchGutterGatherTiles(GLuint texture, const GutterMap& map, GatherSource source,
                                   JfaResolveFormat format, const std::vector<std::pair<int, int>>& tiles);
    // The rectangle a change inside tile (tx, ty) must dilate; empty for a tile off the map.
    static TexelRect tileDilationRect(const GutterMap& map, int tx, int ty);
    // Frees the jump-flood pair; the next flood makes it again.
    void releaseJfaTextures();

    // The seeds of a whole-texture dilation, built one pass at a time into a pair of textures of
    // their own, so that the passes can be spread over several frames with other dilations in
    // between. Resolving a texture with complete seeds equals dispatchJFA with the same mask.
    struct JfaSeeds
    {
        GLuint tex[2] = {0, 0};
        GLuint uvMask = 0;
        int size = 0;
        int passes = 0; // run so far
        int total = 0;  // the passes of a complete flood
        int read = 0;   // the texture holding the seeds so far
        bool done() const { return total > 0 && passes >= total; }
    };
    // Makes the pair for the mask (size x size); false, with `seeds` empty, when it cannot be made.
    bool beginJfaSeeds(JfaSeeds& seeds, GLuint uvMask, int size);
    // Runs the next pass; true once the seeds are complete.
    bool advanceJfaSeeds(JfaSeeds& seeds);
    // Dilates a texture of the seeds' size with complete seeds; nothing otherwise.
    void resolveJfaSeeds(const JfaSeeds& seeds, GLuint texture, JfaResolveFormat format);
    void releaseJfaSeeds(JfaSeeds& seeds);

    // The jump-flood pair (0 while there is none) and its size.
    GLuint jfaTexture(int index) const { return m_jfaTex[index & 1]; }
    int jfaSize() const { return m_jfaSize; }
    GLuint jfaInitProgram() const { return m_initProgram; }
    GLuint jfaPassProgram() const { return m_passProgram; }
    GLuint jfaResolveProgram(JfaResolveFormat format) const;
    GLuint rimCompleteProgram() const { return m_rimProgram; }
    GLuint seamFillProgram() const { return m_seamProgram; }
    GLuint gatherProgram(JfaResolveFormat format) const;
    GLuint gatherListProgram(JfaResolveFormat format) const;

private:
    bool jfaProgramsReady() const;
    // An immutable R32UI texture of the size, or 0 (with a warning) when it cannot be allocated.
    GLuint createGutterMapTexture(int size);
    // Fills the map's size, tiles and reach from the raw reach (four ints per tile, as the reach pass writes).
    static void setTileReach(const std::vector<int32_t>& reach, int size, int tileSize, GutterMap& out);
    // Lists the texels the words write into a buffer of the map; leaves the map without a list (and
    // says why) when the list or its buffer cannot be made.
    void attachGutterList(const std::vector<uint32_t>& words, GutterMap& out);
    // The list gather over pairs [first, end) of the map's list, writing only texels inside `clip`
    // (null: the whole texture).
    void gatherListRange(GLuint texture, const GutterMap& map, GatherSource source, int slot, uint32_t first,
                         uint32_t end, const TexelRect* clip = nullptr);
    // Seeds and floods [x0, x1) x [y0, y1); the jump-flood texture holding the final seeds, or 0.
    GLuint runJfaSeeds(GLuint uvMask, int size, int x0, int y0, int x1, int y1, int firstStep);
    void runJfa(GLuint texture, GLuint uvMask, int size, int x0, int y0, int x1, int y1, int firstStep,
                JfaResolveFormat format);
    // The passes of a flood over the block's rectangle.
    void jfaInitPass(GLuint seeds, GLuint uvMask, const JfaBlock& rect);
    void jfaFloodPass(GLuint write, GLuint read, int step, JfaBlock rect);
    void jfaResolvePass(GLuint texture, GLuint seeds, GLuint uvMask, const JfaBlock& rect, JfaResolveFormat format);
    void runRim(GLuint composite, GLuint uvMask, GLuint uvMaskConservative, int size, int x0, int y0, int x1,
                int y1);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_initProgram = 0;
    GLuint m_passProgram = 0;
    GLuint m_resolveProgram[4] = {0, 0, 0, 0}; // by JfaResolveFormat
    GLuint m_initBuffer = 0;
    GLuint m_passBuffer = 0;
    GLuint m_resolveBuffer = 0;
    GLuint m_rimProgram = 0;
    GLuint m_rimBuffer = 0;
    GLuint m_seamProgram = 0;
    GLuint m_seamBuffer = 0;
    GLuint m_mapBuildProgram = 0;
    GLuint m_mapReachProgram = 0;
    GLuint m_gatherProgram[2] = {0, 0};     // RGBA8, R8
    GLuint m_gatherListProgram[2] = {0, 0}; // RGBA8, R8
    GLuint m_mapBuffer = 0;             // block of the map build, reach and gather passes
    GLuint m_jfaTex[2] = {0, 0}; // ping, pong
    int m_jfaSize = 0;
    bool m_initialized = false;
};

static_assert(sizeof(DilationRenderer::JfaBlock) == 32);
// The gutter map stores rim sources as offsets of at most two texels.
static_assert(DilationRenderer::kRimSearchRadius <= 2);
static_assert(offsetof(DilationRenderer::JfaBlock, rect) == 16);
static_assert(sizeof(DilationRenderer::PcBlock) == 16);
static_assert(sizeof(DilationRenderer::RimBlock) == 32);
static_assert(offsetof(DilationRenderer::RimBlock, rect) == 16);

} // namespace tsln::render
