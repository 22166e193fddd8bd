// The UV-space G-buffer cache on the real driver: every plane read back and compared texel for texel
// with the CPU raster and analyses of the same mesh; the cache contract; no GL object outliving its
// entry.
#include "render/GBufferBuilder.h"
#include "render/HalfFloatImage.h"

#include "GlTextureTestUtil.h"
#include "mesh/IslandMap.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/UvRaster.h"
#include "support/GlTestContext.h"
#include "support/HugeAllocations.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tsln::render {
namespace {

using GBufferBuilderGlTest = test::GlTest;

// ---- Reading textures back, tightly packed -------------------------------------------------------

std::vector<uint16_t> readU16(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int res, int components)
{
    const GLenum format = components == 2 ? GL_RG_INTEGER : GL_RED_INTEGER;
    const std::vector<uint8_t> bytes =
        test::readTight(gl, tex, res, res, format, GL_UNSIGNED_SHORT, 2 * components);
    std::vector<uint16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<uint8_t> readU8(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int res)
{
    return test::readTight(gl, tex, res, res, GL_RED, GL_UNSIGNED_BYTE, 1);
}

template<typename T>
std::vector<T> readBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint buffer, size_t count)
{
    std::vector<T> out(count);
    gl->glGetNamedBufferSubData(buffer, 0, GLsizeiptr(count * sizeof(T)), out.data());
    return out;
}

// A half float keeps 11 significant bits.
void expectHalfPlane(const std::vector<float>& gpu, const std::vector<float>& cpu, const char* what)
{
    ASSERT_EQ(gpu.size(), cpu.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < cpu.size() && reported < 5; ++i) {
        const float tolerance = std::max(std::abs(cpu[i]) * 1e-3f, 1e-4f);
        if (!(std::abs(gpu[i] - cpu[i]) <= tolerance)) {
            ADD_FAILURE() << what << ": value " << i << " (texel " << i / 4 << ") reads " << gpu[i]
                          << ", the CPU raster has " << cpu[i];
            ++reported;
        }
    }
}

// ---- CPU reference -----------------------------------------------------------------------------

struct CpuRaster
{
    std::vector<uint8_t> coverage, conservative;
    std::vector<float> pos, normal, tangent, color;
    std::vector<uint16_t> groups;
};

CpuRaster rasterize(const Mesh& mesh, int set, int res)
{
    CpuRaster r;
    UvRasterOutputs outputs;
    outputs.coverageMask = &r.coverage;
    outputs.conservativeMask = &r.conservative;
    outputs.worldPos = &r.pos;
    outputs.worldNormal = &r.normal;
    outputs.worldTangent = &r.tangent;
    outputs.vertexColor = &r.color;
    outputs.subMeshIds = &r.groups;
    computeUvRaster(mesh, res, set, outputs);
    return r;
}

// Varied per-corner tangents (sign -1 on every other triangle) and colours outside [0, 1], so that
// the tangent and colour planes carry more than the loader's defaults.
std::shared_ptr<Mesh> decorated(std::shared_ptr<Mesh> mesh)
{
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        Mesh::Vertex& v = mesh->vertices[i];
        const float t[3] = {1.0f + v.position[1], 0.5f - v.position[2], 0.25f + v.position[0]};
        const float len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        for (int k = 0; k < 3; ++k)
            v.tangent[k] = t[k] / len;
        v.tangent[3] = (i / 3) % 2 == 0 ? 1.0f : -1.0f;
        v.color[0] = v.position[0] * 1.5f;
        v.color[1] = v.position[1] - 0.25f;
        v.color[2] = v.uv[0] + v.uv[1];
        v.color[3] = 0.5f;
    }
    return mesh;
}

// A 2 x 1 rectangle drawn into UV [0.125, 0.875]^2, so that at 8 texels one texel step is 1/3 world
// units along u and 1/6 along v; plus a one-texel island at texel (0, 7) whose neighbours are all
// gutter.
std::shared_ptr<Mesh> makeStretchedRectWithLoneTexel()
{
    auto mesh = std::make_shared<Mesh>();
    const float origin[3] = {0, 0, 0}, axisU[3] = {2, 0, 0}, axisV[3] = {0, 1, 0};
    test::appendGrid(*mesh, origin, axisU, axisV, 1);
    for (Mesh::Vertex& v : mesh->vertices) {
        v.uv[0] = 0.125f + 0.75f * v.uv[0];
        v.uv[1] = 0.125f + 0.75f * v.uv[1];
    }
    const float p0[3] = {0.5f, 0.5f, 0}, p1[3] = {0.6f, 0.5f, 0}, p2[3] = {0.5f, 0.6f, 0};
    const float uv0[2] = {0.1f / 8, 7.1f / 8}, uv1[2] = {0.95f / 8, 7.1f / 8}, uv2[2] = {0.1f / 8, 7.95f / 8};
    test::appendTriangle(*mesh, p0, p1, p2, uv0, uv1, uv2);
    test::finishMesh(*mesh);
    return mesh;
}

// ---- Names handed out --------------------------------------------------------------------------

struct Names
{
    std::vector<GLuint> textures;
    std::vector<GLuint> buffers;
};

Names namesOf(const GBufferBuilder::View& v, const GBufferBuilder::SmoothAux& aux = {})
{
    Names n;
    for (GLuint t : {v.worldPosTex, v.worldNormalTex, v.worldTangentTex, v.colorTex, v.uvMaskTex,
                     v.uvMaskConservativeTex, v.islandTex, v.groupTex, v.seamSourceTex, aux.seamSourceTex,
                     aux.localWidthTex}) {
        if (t != 0)
            n.textures.push_back(t);
    }
    const GBufferBuilder::SurfaceGridGpu& g = aux.grid ? *aux.grid : v.grid;
    for (GLuint b : {g.occupiedCellsBuffer, g.cellStartBuffer, g.entryBuffer, g.rowStartBuffer, g.chunkBoundsBuffer}) {
        if (b != 0)
            n.buffers.push_back(b);
    }
    return n;
}

// The textures an entry holds once built: position, normal and both coverage masks (the island ids,
// the tangent, colour and group planes and the smoothing inputs come on demand).
constexpr int kEntryTextures = 4;

int liveObjects(QOpenGLFunctions_4_5_Core* gl, const Names& names)
{
    int live = 0;
    for (GLuint t : std::set<GLuint>(names.textures.begin(), names.textures.end()))
        live += gl->glIsTexture(t) ? 1 : 0;
    for (GLuint b : std::set<GLuint>(names.buffers.begin(), names.buffers.end()))
        live += gl->glIsBuffer(b) ? 1 : 0;
    return live;
}

int distinctCount(const Names& names)
{
    return int(std::set<GLuint>(names.textures.begin(), names.textures.end()).size()
               + std::set<GLuint>(names.buffers.begin(), names.buffers.end()).size());
}

void clearRgba(QOpenGLFunctions_4_5_Core* gl, GLuint tex, float value)
{
    const float texel[4] = {value, value, value, value};
    gl->glClearTexImage(tex, 0, GL_RGBA, GL_FLOAT, texel);
}

float firstTexel(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int res)
{
    return test::readFloats(gl, tex, res, 4)[0];
}

// ---- Planes ------------------------------------------------------------------------------------

TEST_F(GBufferBuilderGlTest, EveryPlaneMatchesTheCpuRasterTexelForTexel)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<Mesh>()> mesh;
        int set;
        int res; // odd sizes make rows of 8- and 16-bit planes end off a 4-byte boundary
    };
    const Case cases[] = {
        {"cube set 0 at 37", [] { return decorated(test::makeTwoMaterialCube()); }, 0, 37},
        {"cube set 1 at 16", [] { return decorated(test::makeTwoMaterialCube()); }, 1, 16},
        {"sphere at 33", [] { return decorated(test::makeUvSphere(1.5f, 12, 6)); }, 0, 33},
        {"quad at 13", [] { return test::makeQuad(0.1f, 0.2f, 0.7f, 0.9f); }, 0, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Mesh> mesh = c.mesh();
        const CpuRaster cpu = rasterize(*mesh, c.set, c.res);
        GBufferBuilder builder(gl());
        builder.initialize();
        GBufferBuilder::View view;
        {
            // Uploads must not rely on, nor disturb, whatever pixel-store state the caller left.
            test::HostilePixelStore hostile(gl());
            view = builder.gbufferFor(c.set, mesh, c.res);
            EXPECT_EQ(hostile.describe(), hostile.expected());
        }
        ASSERT_TRUE(view.valid);
        EXPECT_EQ(view.resolution, c.res);
        EXPECT_EQ(readU8(gl(), view.uvMaskTex, c.res), cpu.coverage);
        EXPECT_EQ(readU8(gl(), view.uvMaskConservativeTex, c.res), cpu.conservative);
        expectHalfPlane(test::readFloats(gl(), view.worldPosTex, c.res, 4), cpu.pos, "position");
        expectHalfPlane(test::readFloats(gl(), view.worldNormalTex, c.res, 4), cpu.normal, "normal");
        EXPECT_EQ(view.worldTangentTex, 0u) << "only bakes read the tangent plane: it is built on demand";
        expectHalfPlane(test::readFloats(gl(), builder.ensureTangentPlane(c.set), c.res, 4), cpu.tangent, "tangent");

        std::vector<uint16_t> islands;
        for (int32_t label : computeIslandMap(c.res, cpu.coverage))
            islands.push_back(label < 0 ? 65535 : uint16_t(label));
        EXPECT_EQ(view.islandTex, 0u) << "only the UV-space filters read the island ids: they are built on demand";
        EXPECT_EQ(readU16(gl(), builder.ensureIslandPlane(c.set), c.res, 1), islands);

        // The lazily built parts are absent until asked for.
        EXPECT_EQ(view.colorTex, 0u);
        EXPECT_EQ(view.groupTex, 0u);
        EXPECT_EQ(view.seamSourceTex, 0u);
        EXPECT_EQ(view.grid.entryBuffer, 0u);

        // The CPU copies are the raster itself, made only when asked for; the mask image has one
        // texel row per line.
        ASSERT_NE(view.cpuWorldPos, nullptr);
        EXPECT_TRUE(view.cpuWorldPos->empty()) << "nothing read the CPU copies yet";
        EXPECT_TRUE(view.cpuWorldNormal->empty());
        const GBufferBuilder::View surface = builder.gbufferWithCpuSurface(c.set, mesh, c.res);
        EXPECT_EQ(surface.worldPosTex, view.worldPosTex) << "asking for the copies rebuilds nothing";
        ASSERT_NE(surface.cpuWorldPos, nullptr);
        EXPECT_EQ(*surface.cpuWorldPos, cpu.pos);
        EXPECT_EQ(*surface.cpuWorldNormal, cpu.normal);
        const QImage& mask = *view.cpuUvMask;
        ASSERT_EQ(mask.format(), QImage::Format_Alpha8);
        ASSERT_EQ(mask.size(), QSize(c.res, c.res));
        for (int y = 0; y < c.res; ++y)
            EXPECT_EQ(std::memcmp(mask.constScanLine(y), cpu.coverage.data() + y * c.res, size_t(c.res)), 0)
                << "mask row " << y;

        EXPECT_TRUE(builder.ready());
        EXPECT_EQ(builder.worldPosTex(), view.worldPosTex);
        EXPECT_EQ(builder.uvMaskTex(), view.uvMaskTex);
        EXPECT_EQ(&builder.cpuWorldPos(), view.cpuWorldPos);
        EXPECT_EQ(builder.cpuWorldPosTexSize(), c.res);
        EXPECT_EQ(builder.meshBoundsMax()[0], mesh->boundsMax[0]);
        EXPECT_EQ(builder.meshBoundsMin()[1], mesh->boundsMin[1]);
        builder.shutdown();
    }
}

// Every texture of an entry as stored, bit for bit (half floats as their 16-bit patterns).
struct EntryBits
{
    std::vector<uint8_t> coverage, conservative, position, normal, mask;
    std::vector<uint16_t> islands;
    bool operator==(const EntryBits&) const = default;
};

EntryBits bitsOf(QOpenGLFunctions_4_5_Core* gl, GBufferBuilder& builder, int set, const GBufferBuilder::View& view)
{
    const int n = view.resolution;
    EntryBits bits;
    bits.coverage = readU8(gl, view.uvMaskTex, n);
    bits.conservative = readU8(gl, view.uvMaskConservativeTex, n);
    bits.position = test::readTight(gl, view.worldPosTex, n, n, GL_RGBA, GL_HALF_FLOAT, 8);
    bits.normal = test::readTight(gl, view.worldNormalTex, n, n, GL_RGBA, GL_HALF_FLOAT, 8);
    bits.islands = readU16(gl, builder.ensureIslandPlane(set), n, 1);
    for (int y = 0; y < n; ++y)
        bits.mask.insert(bits.mask.end(), view.cpuUvMask->constScanLine(y), view.cpuUvMask->constScanLine(y) + n);
    return bits;
}

// The entries the worker tests build ahead: an odd size below a tile and one of many tiles.
struct AheadCase
{
    const char* name;
    std::shared_ptr<Mesh> mesh;
    int set;
    int res;
};

std::vector<AheadCase> aheadCases()
{
    return {{"cube set 1 at 37", decorated(test::makeTwoMaterialCube()), 1, 37},
            {"sphere at 301", decorated(test::makeUvSphere(1.5f, 40, 20)), 0, 301}};
}

// The raster run ahead on the worker is the raster run in place: same textures, bit for bit. Only
// the request of the same set, mesh and resolution takes it.
TEST_F(GBufferBuilderGlTest, ARasterRunAheadOnTheWorkerMakesTheEntryBuiltInPlace)
{
    const std::vector<AheadCase> cases = aheadCases();
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        GBufferBuilder inPlace(gl());
        const EntryBits expected = bitsOf(gl(), inPlace, c.set, inPlace.gbufferFor(c.set, c.mesh, c.res));
        inPlace.shutdown();

        GBufferBuilder ahead(gl());
        ahead.prepare(c.set, c.mesh, c.res);
        EXPECT_FALSE(ahead.building()) << "canvases below " << GBufferBuilder::kBackgroundFrom << " are built in place";
        ahead.setBackgroundFrom(16);
        ahead.prepare(c.set, c.mesh, c.res);
        ahead.prepare(c.set, c.mesh, c.res); // already on its way: nothing more starts
        const GBufferBuilder::View view = ahead.gbufferFor(c.set, c.mesh, c.res);
        ASSERT_TRUE(view.valid);
        EXPECT_FALSE(ahead.building());
        EXPECT_EQ(ahead.entriesBuilt(), 1u);
        EXPECT_TRUE(bitsOf(gl(), ahead, c.set, view) == expected) << "the worker's entry differs from the one built in place";
        ahead.prepare(c.set, c.mesh, c.res); // cached: nothing starts
        EXPECT_FALSE(ahead.building());
        EXPECT_EQ(ahead.cachedView(c.set, c.mesh, c.res).worldPosTex, view.worldPosTex);
        ahead.shutdown();
    }

    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    const std::shared_ptr<Mesh> copy = std::make_shared<Mesh>(*cube);
    GBufferBuilder builder(gl());
    builder.setBackgroundFrom(1);
    // Another resolution, set or mesh object builds in place and leaves the raster waiting.
    builder.prepare(0, cube, 24);
    ASSERT_TRUE(builder.gbufferFor(0, cube, 20).valid);
    ASSERT_TRUE(builder.gbufferFor(1, cube, 24).valid);
    ASSERT_TRUE(builder.gbufferFor(0, copy, 24).valid);
    EXPECT_EQ(builder.entriesBuilt(), 3u);
    EXPECT_EQ(builder.cachedView(0, cube, 24).worldPosTex, 0u);
    // Keeping one mesh drops the entries and the raster of the others.
    builder.prepare(2, copy, 24);
    builder.keepOnly(cube);
    EXPECT_FALSE(builder.building());
    EXPECT_EQ(builder.cachedSets(), std::vector<int>{1});
    builder.shutdown();
}

// Live texture names strictly between two marker names made around the work being looked at.
int liveTexturesBetween(QOpenGLFunctions_4_5_Core* gl, GLuint after, GLuint before)
{
    int live = 0;
    for (GLuint name = after + 1; name < before; ++name)
        live += gl->glIsTexture(name) ? 1 : 0;
    return live;
}

GLuint markerTexture(QOpenGLFunctions_4_5_Core* gl)
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    return tex;
}

// A builder that finished the entry itself: it counts one entry, a request finds it cached, and it
// equals `expected` bit for bit. The builder is shut down.
void expectLandedEntry(QOpenGLFunctions_4_5_Core* gl, GBufferBuilder& builder, const AheadCase& c,
                       const EntryBits& expected, const char* how)
{
    EXPECT_EQ(builder.entriesBuilt(), 1u);
    const GBufferBuilder::View view = builder.gbufferFor(c.set, c.mesh, c.res);
    EXPECT_EQ(builder.entriesBuilt(), 1u) << "the request found the entry cached";
    EXPECT_TRUE(bitsOf(gl, builder, c.set, view) == expected) << how;
    builder.shutdown();
}

// A finished raster is uploaded a part per advance (masks and islands, position, normal) and cached
// with the last; the entry equals the one built in place bit for bit, whether it was uploaded part
// by part or finished at once by a request that came after the first part. Dropping it halfway
// deletes the textures uploaded so far.
TEST_F(GBufferBuilderGlTest, AFinishedRasterIsUploadedAPartPerFrameAndARequestTakesTheRestAtOnce)
{
    const std::vector<AheadCase> cases = aheadCases();
    // Prepares the entry and waits for the worker without advancing.
    auto started = [&](GBufferBuilder& builder, const AheadCase& c) {
        builder.setBackgroundFrom(16);
        builder.prepare(c.set, c.mesh, c.res);
        while (builder.building())
            QThread::msleep(1);
        EXPECT_TRUE(builder.rasterPending()) << "a finished raster waiting for the next advance wants it";
    };
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        GBufferBuilder inPlace(gl());
        const EntryBits expected = bitsOf(gl(), inPlace, c.set, inPlace.gbufferFor(c.set, c.mesh, c.res));
        inPlace.shutdown();

        GBufferBuilder parts(gl());
        started(parts, c);
        for (int part = 1; part <= 3; ++part) {
            parts.advance();
            EXPECT_EQ(parts.building(), part < 3) << "part " << part;
            EXPECT_EQ(parts.rasterPending(), part < 3) << "part " << part;
            EXPECT_EQ(parts.cachedView(c.set, c.mesh, c.res).valid, part == 3) << "part " << part;
        }
        parts.advance(); // nothing left to do
        expectLandedEntry(gl(), parts, c, expected, "the entry uploaded part by part differs");

        GBufferBuilder request(gl());
        started(request, c);
        request.advance();
        ASSERT_TRUE(request.building());
        const GBufferBuilder::View finished = request.gbufferFor(c.set, c.mesh, c.res);
        ASSERT_TRUE(finished.valid);
        EXPECT_FALSE(request.building());
        EXPECT_EQ(request.entriesBuilt(), 1u);
        EXPECT_TRUE(bitsOf(gl(), request, c.set, finished) == expected) << "the entry finished by a request differs";
        request.shutdown();

        GBufferBuilder dropped(gl());
        started(dropped, c);
        const GLuint first = markerTexture(gl());
        dropped.advance();
        const GLuint last = markerTexture(gl());
        EXPECT_EQ(liveTexturesBetween(gl(), first, last), 2) << "both masks";
        dropped.invalidate(c.set);
        EXPECT_FALSE(dropped.building());
        EXPECT_EQ(liveTexturesBetween(gl(), first, last), 0);
        EXPECT_FALSE(dropped.cachedView(c.set, c.mesh, c.res).valid);
        gl()->glDeleteTextures(1, &first);
        gl()->glDeleteTextures(1, &last);
        dropped.shutdown();
    }
}

// With bands of a few rows, a finished raster is uploaded a band per advance (the masks in bands of
// twenty rows, each half-float plane in bands of five) and cached with the last band; with time to
// spare an advance uploads a whole part but starts no other. The entry equals the one built in
// place bit for bit, whether uploaded band by band, finished by a request halfway through a plane,
// or a part per advance.
TEST_F(GBufferBuilderGlTest, AFinishedRasterIsUploadedInBandsOfRowsThatMakeTheEntryBuiltInPlace)
{
    const std::vector<AheadCase> cases = aheadCases();
    auto started = [&](GBufferBuilder& builder, const AheadCase& c) {
        builder.setBackgroundFrom(16);
        builder.setUploadBandBytes(size_t(c.res) * 8 * 5);
        builder.prepare(c.set, c.mesh, c.res);
        while (builder.building())
            QThread::msleep(1);
    };
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        GBufferBuilder inPlace(gl());
        const EntryBits expected = bitsOf(gl(), inPlace, c.set, inPlace.gbufferFor(c.set, c.mesh, c.res));
        inPlace.shutdown();

        const int bands = (c.res + 19) / 20 + 2 * ((c.res + 4) / 5);
        GBufferBuilder banded(gl());
        started(banded, c);
        for (int band = 1; band <= bands; ++band) {
            banded.advance();
            ASSERT_EQ(banded.building(), band < bands) << "band " << band;
            ASSERT_EQ(banded.cachedView(c.set, c.mesh, c.res).valid, band == bands) << "band " << band;
        }
        expectLandedEntry(gl(), banded, c, expected, "the entry uploaded band by band differs");

        GBufferBuilder request(gl());
        started(request, c);
        for (int band = 0; band < (c.res + 19) / 20 + 3; ++band)
            request.advance(); // the masks and three bands of the position
        ASSERT_TRUE(request.building());
        const GBufferBuilder::View finished = request.gbufferFor(c.set, c.mesh, c.res);
        ASSERT_TRUE(finished.valid);
        EXPECT_FALSE(request.building());
        EXPECT_TRUE(bitsOf(gl(), request, c.set, finished) == expected) << "the entry finished by a request differs";
        request.shutdown();

        GBufferBuilder budgeted(gl());
        started(budgeted, c);
        for (int part = 1; part <= 3; ++part) {
            budgeted.advance(int64_t(3600) * 1000000000);
            EXPECT_EQ(budgeted.building(), part < 3) << "part " << part;
        }
        expectLandedEntry(gl(), budgeted, c, expected, "the entry uploaded a part per advance differs");
    }
}

TEST_F(GBufferBuilderGlTest, IslandIdsBeyondSixteenBitsShareTheLastId)
{
    // 257 x 257 one-texel islands on every other texel of a 514 canvas: labels run to 66048.
    constexpr int kRes = 514;
    constexpr int kPerRow = kRes / 2;
    auto mesh = std::make_shared<Mesh>();
    for (int r = 0; r < kPerRow; ++r) {
        for (int c = 0; c < kPerRow; ++c) {
            const float x = float(2 * c), y = float(2 * r);
            const float p0[3] = {x, y, 0}, p1[3] = {x + 0.85f, y, 0}, p2[3] = {x, y + 0.85f, 0};
            const float uv0[2] = {(x + 0.1f) / kRes, (y + 0.1f) / kRes};
            const float uv1[2] = {(x + 0.95f) / kRes, (y + 0.1f) / kRes};
            const float uv2[2] = {(x + 0.1f) / kRes, (y + 0.95f) / kRes};
            test::appendTriangle(*mesh, p0, p1, p2, uv0, uv1, uv2);
        }
    }
    test::finishMesh(*mesh);

    GBufferBuilder builder(gl());
    const GBufferBuilder::View view = builder.gbufferFor(0, mesh, kRes);
    ASSERT_TRUE(view.valid);
    const std::vector<uint16_t> ids = readU16(gl(), builder.ensureIslandPlane(0), kRes, 1);
    std::vector<uint16_t> expected(size_t(kRes) * kRes, 65535);
    for (int r = 0; r < kPerRow; ++r)
        for (int c = 0; c < kPerRow; ++c)
            expected[size_t(2 * r) * kRes + 2 * c] = uint16_t(std::min(r * kPerRow + c, 65534));
    EXPECT_EQ(ids, expected);
    builder.shutdown();
}

// ---- Cache contract ----------------------------------------------------------------------------

TEST_F(GBufferBuilderGlTest, AHitBuildsNothingAndAnotherMeshObjectOrResolutionReplacesTheEntry)
{
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    GBufferBuilder builder(gl());
    const GBufferBuilder::View first = builder.gbufferFor(0, cube, 16);
    ASSERT_TRUE(first.valid);
    // A marker in the position texture survives only if nothing is uploaded again.
    clearRgba(gl(), first.worldPosTex, 7.0f);

    const GBufferBuilder::View hit = builder.gbufferFor(0, cube, 16);
    EXPECT_EQ(hit.worldPosTex, first.worldPosTex);
    const GLuint islands = builder.ensureIslandPlane(0);
    EXPECT_EQ(builder.ensureIslandPlane(0), islands) << "built once";
    EXPECT_EQ(hit.cpuWorldPos, first.cpuWorldPos);
    EXPECT_EQ(firstTexel(gl(), hit.worldPosTex, 16), 7.0f);

    struct Case
    {
        const char* name;
        std::shared_ptr<Mesh> mesh;
        int res;
    };
    const Case stale[] = {
        {"another resolution", cube, 17},
        {"an equal copy of the mesh", std::make_shared<Mesh>(*cube), 17},
    };
    GBufferBuilder::View previous = hit;
    for (const Case& c : stale) {
        SCOPED_TRACE(c.name);
        clearRgba(gl(), previous.worldPosTex, 7.0f);
        const GBufferBuilder::View next = builder.gbufferFor(0, c.mesh, c.res);
        ASSERT_TRUE(next.valid);
        EXPECT_EQ(next.resolution, c.res);
        EXPECT_NE(firstTexel(gl(), next.worldPosTex, c.res), 7.0f) << "the entry was not rebuilt";
        EXPECT_EQ(builder.cachedSets(), std::vector<int>{0});
        // Old names may be reused by the new entry, but none may stay alive beside it.
        Names both = namesOf(previous);
        const Names fresh = namesOf(next);
        both.textures.insert(both.textures.end(), fresh.textures.begin(), fresh.textures.end());
        EXPECT_EQ(liveObjects(gl(), both), distinctCount(fresh));
        EXPECT_EQ(distinctCount(fresh), kEntryTextures);
        previous = next;
    }

    // build() rebuilds the current set; with no current set it builds set 0.
    const GBufferBuilder::View set1 = builder.gbufferFor(1, cube, 8);
    ASSERT_TRUE(set1.valid);
    builder.build(cube, 12);
    EXPECT_EQ(builder.currentSet(), 1);
    EXPECT_EQ(builder.cpuWorldPosTexSize(), 12);
    builder.invalidateAll();
    builder.build(cube, 9);
    EXPECT_EQ(builder.cachedSets(), std::vector<int>{0});
    EXPECT_EQ(builder.cpuWorldPosTexSize(), 9);
    builder.shutdown();
}

// A mesh is known by the object itself, not by where it lives: the entry holds its mesh, so a caller
// dropping its last reference frees nothing, a mesh made afterwards (typically in the freed block of
// the same size) cannot sit at the old address and be served the old planes, and the planes built
// later still read the entry's own mesh.
TEST_F(GBufferBuilderGlTest, AnEntryHoldsItsMeshSoAMeshMadeLaterIsNeverTakenForIt)
{
    constexpr int kRes = 16;
    GBufferBuilder builder(gl());
    std::shared_ptr<Mesh> first = decorated(test::makeTwoMaterialCube());
    const CpuRaster firstRaster = rasterize(*first, 0, kRes);
    const std::weak_ptr<Mesh> firstAlive = first;
    const Mesh* firstAddress = first.get();
    ASSERT_TRUE(builder.gbufferFor(0, first, kRes).valid);
    first.reset();
    ASSERT_FALSE(firstAlive.expired());

    // Built after the caller let go: still from the cube.
    const GLuint color = builder.ensureColorPlane(0);
    ASSERT_NE(color, 0u);
    expectHalfPlane(test::readFloats(gl(), color, kRes, 4), firstRaster.color, "colour of the held mesh");

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::shared_ptr<Mesh> next = test::makeQuad(0.1f, 0.2f, 0.7f, 0.9f);
        EXPECT_NE(next.get(), firstAddress);
        const GBufferBuilder::View view = builder.gbufferFor(0, next, kRes);
        ASSERT_TRUE(view.valid);
        const CpuRaster expected = rasterize(*next, 0, kRes);
        EXPECT_EQ(readU8(gl(), view.uvMaskTex, kRes), expected.coverage);
        expectHalfPlane(test::readFloats(gl(), view.worldPosTex, kRes, 4), expected.pos,
                        "position of the new mesh");
        // The replaced entry let its mesh go.
        EXPECT_TRUE(firstAlive.expired());
    }
    // Nor is a null mesh a mesh.
    EXPECT_FALSE(builder.gbufferFor(1, nullptr, kRes).valid);
    builder.shutdown();
}

TEST_F(GBufferBuilderGlTest, TheLeastRecentlyUsedSetIsEvictedBeyondTheCapacity)
{
    struct Case
    {
        const char* name;
        std::vector<int> requests;
        int evicted;
        std::vector<int> order; // most recent first
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3, 4}, 0, {4, 3, 2, 1}},
        {"set 0 asked again", {0, 1, 2, 3, 0, 4}, 1, {4, 0, 3, 2}},
    };
    // Sets 2 and up have no triangles on this mesh: their entries hold empty masks.
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBufferBuilder builder(gl());
        EXPECT_EQ(builder.cacheSize(), 4);
        std::map<int, Names> names;
        for (int set : c.requests) {
            const GBufferBuilder::View v = builder.gbufferFor(set, cube, 8);
            ASSERT_TRUE(v.valid);
            names[set] = namesOf(v);
        }
        EXPECT_EQ(builder.cachedSets(), c.order);
        EXPECT_EQ(builder.currentSet(), c.requests.back());
        for (const auto& [set, n] : names)
            EXPECT_EQ(liveObjects(gl(), n), set == c.evicted ? 0 : kEntryTextures) << "set " << set;

        // Asking for the smoothing inputs of the evicted set builds nothing.
        const GBufferBuilder::SmoothAux aux = builder.ensureSmoothAux(c.evicted);
        EXPECT_EQ(aux.seamSourceTex, 0u);
        EXPECT_EQ(aux.grid, nullptr);
        EXPECT_EQ(aux.localWidthTex, 0u);
        EXPECT_EQ(builder.cachedSets(), c.order);
        builder.shutdown();
    }
}

TEST_F(GBufferBuilderGlTest, ShrinkingTheCacheKeepsTheMostRecentSets)
{
    struct Case
    {
        int size;
        int capacity;
        std::vector<int> kept;
    };
    const Case cases[] = {{0, 1, {2}}, {-3, 1, {2}}, {2, 2, {2, 1}}, {6, 6, {2, 1, 0}}};
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        GBufferBuilder builder(gl());
        std::map<int, Names> names;
        for (int set : {0, 1, 2})
            names[set] = namesOf(builder.gbufferFor(set, cube, 8));
        builder.setCacheSize(c.size);
        EXPECT_EQ(builder.cacheSize(), c.capacity);
        EXPECT_EQ(builder.cachedSets(), c.kept);
        for (const auto& [set, n] : names) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), set) != c.kept.end();
            EXPECT_EQ(liveObjects(gl(), n), kept ? kEntryTextures : 0) << "set " << set;
        }
        EXPECT_TRUE(builder.ready());
        builder.shutdown();
    }
}

TEST_F(GBufferBuilderGlTest, LosingTheCurrentEntryEmptiesTheAccessors)
{
    struct Case
    {
        const char* name;
        std::function<void(GBufferBuilder&)> act;
        bool boundsCleared;
    };
    const Case cases[] = {
        {"invalidate", [](GBufferBuilder& b) { b.invalidate(1); }, false},
        {"invalidateAll", [](GBufferBuilder& b) { b.invalidateAll(); }, false},
        {"destroyResources", [](GBufferBuilder& b) { b.destroyResources(); }, true},
        {"shutdown", [](GBufferBuilder& b) { b.shutdown(); }, true},
    };
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBufferBuilder builder(gl());
        builder.initialize();
        builder.gbufferFor(0, cube, 8);
        const GBufferBuilder::View view = builder.gbufferFor(1, cube, 8);
        ASSERT_TRUE(builder.ready());
        EXPECT_EQ(builder.colorTex(), 0u);
        EXPECT_FALSE(builder.cpuUvMask().isNull());
        EXPECT_EQ(builder.worldNormalTex(), view.worldNormalTex);
        EXPECT_EQ(builder.worldTangentTex(), view.worldTangentTex);

        c.act(builder);
        EXPECT_FALSE(builder.ready());
        EXPECT_EQ(builder.currentSet(), -1);
        EXPECT_EQ(builder.worldPosTex(), 0u);
        EXPECT_EQ(builder.worldNormalTex(), 0u);
        EXPECT_EQ(builder.worldTangentTex(), 0u);
        EXPECT_EQ(builder.uvMaskTex(), 0u);
        EXPECT_TRUE(builder.cpuWorldPos().empty());
        EXPECT_EQ(builder.cpuWorldPosTexSize(), 0);
        EXPECT_TRUE(builder.cpuUvMask().isNull());
        EXPECT_EQ(liveObjects(gl(), namesOf(view)), 0);
        EXPECT_EQ(builder.meshBoundsMax()[0] == 0.0f, c.boundsCleared);
        builder.shutdown();
        EXPECT_FALSE(builder.isInitialized());
    }

    // Invalidating another set leaves the current one alone.
    GBufferBuilder builder(gl());
    builder.gbufferFor(0, cube, 8);
    builder.gbufferFor(1, cube, 8);
    builder.invalidate(0);
    EXPECT_TRUE(builder.ready());
    EXPECT_EQ(builder.cachedSets(), std::vector<int>{1});
    builder.shutdown();
}

TEST_F(GBufferBuilderGlTest, NoTextureOrBufferOutlivesItsEntry)
{
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    GBufferBuilder builder(gl());
    // Each set with every lazily built part, so that all ten textures and five buffers exist.
    auto buildAll = [&](int set) {
        builder.gbufferFor(set, cube, 16);
        EXPECT_NE(builder.ensureTangentPlane(set), 0u);
        EXPECT_NE(builder.ensureColorPlane(set), 0u);
        EXPECT_NE(builder.ensureGroupPlane(set), 0u);
        EXPECT_NE(builder.ensureIslandPlane(set), 0u);
        const GBufferBuilder::SmoothAux aux = builder.ensureSmoothAux(set);
        return namesOf(builder.gbufferFor(set, cube, 16), aux);
    };
    const Names set0 = buildAll(0);
    const Names set1 = buildAll(1);
    ASSERT_EQ(distinctCount(set0), 15);
    ASSERT_EQ(distinctCount(set1), 15);
    EXPECT_EQ(liveObjects(gl(), set0) + liveObjects(gl(), set1), 30);

    builder.invalidate(1);
    EXPECT_EQ(liveObjects(gl(), set1), 0);
    EXPECT_EQ(liveObjects(gl(), set0), 15);

    // Four more sets push set 0 out (capacity 4); its names are checked before any is reused.
    Names later;
    for (int set : {2, 3, 4, 5}) {
        const Names n = namesOf(builder.gbufferFor(set, cube, 16));
        later.textures.insert(later.textures.end(), n.textures.begin(), n.textures.end());
    }
    EXPECT_EQ(liveObjects(gl(), set0), 0);
    EXPECT_EQ(liveObjects(gl(), later), 16); // four planes each: the island ids and the tangent wait for readers

    builder.invalidateAll();
    EXPECT_EQ(liveObjects(gl(), later), 0);
    EXPECT_TRUE(builder.cachedSets().empty());
    builder.shutdown();
}

// The passes that sample these planes rely on their exact storage: integer ids read with usampler,
// half floats, nearest texel fetches and no wrap-around across the canvas edge.
TEST_F(GBufferBuilderGlTest, EveryTextureAndBufferHasItsStorageFormatAndSamplingState)
{
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    constexpr int kRes = 13;
    GBufferBuilder builder(gl());
    ASSERT_TRUE(builder.gbufferFor(0, cube, kRes).valid);
    builder.ensureTangentPlane(0);
    builder.ensureColorPlane(0);
    builder.ensureGroupPlane(0);
    builder.ensureIslandPlane(0);
    const GBufferBuilder::SmoothAux aux = builder.ensureSmoothAux(0);
    const GBufferBuilder::View view = builder.gbufferFor(0, cube, kRes);

    struct Expect
    {
        const char* name;
        GLuint tex;
        GLenum internalFormat;
    };
    const Expect textures[] = {
        {"worldPos", view.worldPosTex, GL_RGBA16F},
        {"worldNormal", view.worldNormalTex, GL_RGBA16F},
        {"worldTangent", view.worldTangentTex, GL_RGBA16F},
        {"color", view.colorTex, GL_RGBA16F},
        {"uvMask", view.uvMaskTex, GL_R8},
        {"uvMaskConservative", view.uvMaskConservativeTex, GL_R8},
        {"island", view.islandTex, GL_R16UI},
        {"group", view.groupTex, GL_R16UI},
        {"seamSource", aux.seamSourceTex, GL_RG16UI},
        {"localWidth", aux.localWidthTex, GL_R16F},
    };
    for (const Expect& e : textures) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.tex, 0u);
        GLint value = 0;
        gl()->glGetTextureLevelParameteriv(e.tex, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
        EXPECT_EQ(value, GLint(e.internalFormat));
        gl()->glGetTextureLevelParameteriv(e.tex, 0, GL_TEXTURE_WIDTH, &value);
        EXPECT_EQ(value, kRes);
        gl()->glGetTextureLevelParameteriv(e.tex, 0, GL_TEXTURE_HEIGHT, &value);
        EXPECT_EQ(value, kRes);
        gl()->glGetTextureParameteriv(e.tex, GL_TEXTURE_IMMUTABLE_FORMAT, &value);
        EXPECT_EQ(value, GL_TRUE);
        gl()->glGetTextureParameteriv(e.tex, GL_TEXTURE_IMMUTABLE_LEVELS, &value);
        EXPECT_EQ(value, 1);
        for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) {
            gl()->glGetTextureParameteriv(e.tex, filter, &value);
            EXPECT_EQ(value, GL_NEAREST);
        }
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
            gl()->glGetTextureParameteriv(e.tex, wrap, &value);
            EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
        }
    }

    // The grid: immutable storage without client access, sized exactly to the grid's arrays.
    ASSERT_NE(aux.grid, nullptr);
    const GBufferBuilder::SurfaceGridGpu& g = *aux.grid;
    ASSERT_GT(g.entryCount, 0u);
    struct Buffer
    {
        const char* name;
        GLuint id;
        GLint64 bytes;
    };
    const Buffer buffers[] = {
        {"occupiedCells", g.occupiedCellsBuffer, GLint64(g.occupiedCellCount) * 4},
        {"cellStart", g.cellStartBuffer, GLint64(g.occupiedCellCount + 1) * 4},
        {"entries", g.entryBuffer, GLint64(g.entryCount) * 16},
        {"rowStart", g.rowStartBuffer, (GLint64(g.dims[1]) * g.dims[2] + 1) * 4},
        {"chunkBounds", g.chunkBoundsBuffer, (GLint64(g.entryCount) + 15) / 16 * 32},
    };
    for (const Buffer& b : buffers) {
        SCOPED_TRACE(b.name);
        GLint64 value = -1;
        gl()->glGetNamedBufferParameteri64v(b.id, GL_BUFFER_SIZE, &value);
        EXPECT_EQ(value, b.bytes);
        gl()->glGetNamedBufferParameteri64v(b.id, GL_BUFFER_IMMUTABLE_STORAGE, &value);
        EXPECT_EQ(value, GL_TRUE);
        gl()->glGetNamedBufferParameteri64v(b.id, GL_BUFFER_STORAGE_FLAGS, &value);
        EXPECT_EQ(value, 0);
    }
    builder.shutdown();
}

// ---- Lazily built parts ------------------------------------------------------------------------

TEST_F(GBufferBuilderGlTest, ColourAndGroupPlanesAreBuiltOnceOnDemand)
{
    // Set 0 spread over two sub-meshes (ordinals 0 and 2), with set 1 between them.
    std::shared_ptr<Mesh> mesh = decorated(test::makeTwoMaterialCube());
    test::finishMesh(*mesh, {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1});
    constexpr int kRes = 19;
    const CpuRaster cpu = rasterize(*mesh, 0, kRes);
    ASSERT_NE(std::count(cpu.groups.begin(), cpu.groups.end(), uint16_t(2)), 0);

    GBufferBuilder builder(gl());
    EXPECT_EQ(builder.ensureColorPlane(0), 0u);
    EXPECT_EQ(builder.ensureGroupPlane(0), 0u);
    EXPECT_TRUE(builder.cachedSets().empty()) << "an on-demand plane built an entry";

    ASSERT_TRUE(builder.gbufferFor(0, mesh, kRes).valid);
    GLuint color = 0;
    GLuint group = 0;
    {
        test::HostilePixelStore hostile(gl());
        color = builder.ensureColorPlane(0);
        group = builder.ensureGroupPlane(0);
        EXPECT_EQ(hostile.describe(), hostile.expected());
    }
    ASSERT_NE(color, 0u);
    ASSERT_NE(group, 0u);
    expectHalfPlane(test::readFloats(gl(), color, kRes, 4), cpu.color, "colour");
    EXPECT_EQ(readU16(gl(), group, kRes, 1), cpu.groups);
    EXPECT_EQ(builder.colorTex(), color);

    // Marked textures survive further requests: nothing is built twice.
    clearRgba(gl(), color, 3.0f);
    const GLuint marker = 4242;
    gl()->glClearTexImage(group, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &marker);
    EXPECT_EQ(builder.ensureColorPlane(0), color);
    EXPECT_EQ(builder.ensureGroupPlane(0), group);
    EXPECT_EQ(firstTexel(gl(), color, kRes), 3.0f);
    EXPECT_EQ(readU16(gl(), group, kRes, 1)[0], 4242);

    const GBufferBuilder::View view = builder.gbufferFor(0, mesh, kRes);
    EXPECT_EQ(view.colorTex, color);
    EXPECT_EQ(view.groupTex, group);
    builder.shutdown();
}

TEST_F(GBufferBuilderGlTest, SmoothingInputsMatchTheCpuAnalysesAndAreBuiltOnce)
{
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    constexpr int kRes = 47;
    GBufferBuilder builder(gl());

    test::LogCapture log;
    const GBufferBuilder::SmoothAux none = builder.ensureSmoothAux(0);
    EXPECT_EQ(none.seamSourceTex, 0u);
    EXPECT_EQ(none.grid, nullptr);
    EXPECT_EQ(none.localWidthTex, 0u);
    EXPECT_TRUE(builder.cachedSets().empty()) << "ensureSmoothAux built an entry";
    EXPECT_TRUE(log.messages().isEmpty());

    ASSERT_TRUE(builder.gbufferFor(0, cube, kRes).valid);
    GBufferBuilder::SmoothAux aux;
    {
        test::HostilePixelStore hostile(gl());
        aux = builder.ensureSmoothAux(0);
        EXPECT_EQ(hostile.describe(), hostile.expected());
    }
    ASSERT_NE(aux.seamSourceTex, 0u);
    ASSERT_NE(aux.localWidthTex, 0u);
    ASSERT_NE(aux.grid, nullptr);

    const CpuRaster cpu = rasterize(*cube, 0, kRes);
    int band = 0;
    int matched = 0;
    const std::vector<uint32_t> partners = SeamSourceMap::compute(
        kRes, cpu.coverage, cpu.pos, cube->boundsMin, cube->boundsMax, GBufferBuilder::kSeamBand, &band, &matched);
    ASSERT_GT(matched, 0) << "the fixture has no seam partners to compare";
    std::vector<uint16_t> expectedPartners;
    for (uint32_t p : partners) {
        expectedPartners.push_back(uint16_t(p & 0xFFFF));
        expectedPartners.push_back(uint16_t(p >> 16));
    }
    EXPECT_EQ(readU16(gl(), aux.seamSourceTex, kRes, 2), expectedPartners);

    const SurfaceGrid grid = SurfaceGrid::build(kRes, cpu.coverage, cpu.pos, cube->boundsMin, cube->boundsMax);
    const GBufferBuilder::SurfaceGridGpu& g = *aux.grid;
    EXPECT_EQ(g.cellSize, grid.cellSize);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(g.origin[k], grid.origin[k]);
        EXPECT_EQ(g.dims[k], grid.dims[k]);
    }
    ASSERT_EQ(g.occupiedCellCount, grid.occupiedCells.size());
    ASSERT_EQ(g.entryCount, grid.entryData.size());
    EXPECT_EQ(readBuffer<int32_t>(gl(), g.occupiedCellsBuffer, g.occupiedCellCount), grid.occupiedCells);
    EXPECT_EQ(readBuffer<int32_t>(gl(), g.cellStartBuffer, g.occupiedCellCount + 1), grid.cellStart);
    const std::vector<uint32_t> entries = readBuffer<uint32_t>(gl(), g.entryBuffer, 4 * size_t(g.entryCount));
    EXPECT_EQ(std::memcmp(entries.data(), grid.entryData.data(), entries.size() * 4), 0);

    // The three lines as written, at information level: a successful build warns about nothing.
    uint32_t maxPerCell = 0;
    for (size_t k = 1; k < grid.cellStart.size(); ++k)
        maxPerCell = std::max(maxPerCell, uint32_t(grid.cellStart[k] - grid.cellStart[k - 1]));
    const QString seamLine = QString::asprintf("[seam-map] set 0 res 47: %d/%d band texels matched (%.1f%%)", matched,
                                               band, 100.0 * matched / band);
    const QString gridLine = QString::asprintf(
        "[surface-grid] set 0 res 47: %u texels, %u cells (%dx%dx%d), %.1f avg/cell, %u max/cell, cellSize %.4f",
        unsigned(grid.entryData.size()), unsigned(grid.occupiedCells.size()), grid.dims[0], grid.dims[1],
        grid.dims[2], double(grid.entryData.size()) / double(grid.occupiedCells.size()), maxPerCell,
        double(grid.cellSize));
    const float* lo = cube->boundsMin;
    const float* hi = cube->boundsMax;
    const double diagonal = std::sqrt(double(hi[0] - lo[0]) * (hi[0] - lo[0]) + double(hi[1] - lo[1]) * (hi[1] - lo[1])
                                      + double(hi[2] - lo[2]) * (hi[2] - lo[2]));
    const QString widthStart = QString::asprintf("[local-width] set 0 res 47: avgTexel %.6f | per-texel min ",
                                                 diagonal / kRes);
    ASSERT_EQ(log.messages().size(), 3) << log.messages().join('\n').toStdString();
    EXPECT_EQ(log.messages()[0], seamLine);
    EXPECT_EQ(log.messages()[1], gridLine);
    EXPECT_TRUE(log.messages()[2].startsWith(widthStart)) << log.messages()[2].toStdString();
    EXPECT_TRUE(log.messages()[2].endsWith(QStringLiteral(" (%1 in-island)").arg(grid.entryData.size())))
        << log.messages()[2].toStdString();
    EXPECT_TRUE(log.warnings().isEmpty());

    // Asked again: the same objects, nothing rebuilt or logged.
    log.clear();
    const GBufferBuilder::SmoothAux again = builder.ensureSmoothAux(0);
    EXPECT_EQ(again.seamSourceTex, aux.seamSourceTex);
    EXPECT_EQ(again.localWidthTex, aux.localWidthTex);
    EXPECT_EQ(again.grid, aux.grid);
    EXPECT_TRUE(log.messages().isEmpty());

    const GBufferBuilder::View view = builder.gbufferFor(0, cube, kRes);
    EXPECT_EQ(view.seamSourceTex, aux.seamSourceTex);
    EXPECT_EQ(view.grid.entryBuffer, g.entryBuffer);
    EXPECT_EQ(view.grid.entryCount, g.entryCount);
    builder.shutdown();
}

// The smoothing inputs as stored, bit for bit (the widths as their half-float patterns).
struct SmoothAuxBits
{
    std::vector<uint16_t> partners, widths;
    std::vector<int32_t> occupied, cellStart;
    std::vector<uint32_t> entries;
    std::array<float, 4> origin{};
    std::array<int, 3> dims{};
    bool operator==(const SmoothAuxBits&) const = default;
};

SmoothAuxBits bitsOf(QOpenGLFunctions_4_5_Core* gl, const GBufferBuilder::SmoothAux& aux, int res)
{
    SmoothAuxBits bits;
    bits.partners = readU16(gl, aux.seamSourceTex, res, 2);
    const std::vector<uint8_t> widths = test::readTight(gl, aux.localWidthTex, res, res, GL_RED, GL_HALF_FLOAT, 2);
    bits.widths.resize(widths.size() / 2);
    std::memcpy(bits.widths.data(), widths.data(), widths.size());
    const GBufferBuilder::SurfaceGridGpu& g = *aux.grid;
    bits.occupied = readBuffer<int32_t>(gl, g.occupiedCellsBuffer, g.occupiedCellCount);
    bits.cellStart = readBuffer<int32_t>(gl, g.cellStartBuffer, g.occupiedCellCount + 1);
    bits.entries = readBuffer<uint32_t>(gl, g.entryBuffer, 4 * size_t(g.entryCount));
    bits.origin = {g.origin[0], g.origin[1], g.origin[2], g.cellSize};
    bits.dims = {g.dims[0], g.dims[1], g.dims[2]};
    return bits;
}

// A large entry's smoothing inputs are built on the worker: the first request returns at once with
// nothing, a later one gets what building them in place (from the entry's CPU positions) gives,
// bit for bit. ensureSmoothAux waits for the worker's build; a dropped entry drops its build.
TEST_F(GBufferBuilderGlTest, SmoothingInputsBuiltOnTheWorkerEqualThoseBuiltInPlace)
{
    for (const AheadCase& c : aheadCases()) {
        SCOPED_TRACE(c.name);
        GBufferBuilder inPlace(gl());
        ASSERT_TRUE(inPlace.gbufferWithCpuSurface(c.set, c.mesh, c.res).valid);
        const std::optional<GBufferBuilder::SmoothAux> small = inPlace.requestSmoothAux(c.set);
        ASSERT_TRUE(small.has_value()) << "canvases below " << GBufferBuilder::kBackgroundFrom << " are built at once";
        ASSERT_NE(small->grid, nullptr);
        ASSERT_NE(small->grid->entryBuffer, 0u);
        const SmoothAuxBits expected = bitsOf(gl(), *small, c.res);
        inPlace.shutdown();

        GBufferBuilder worker(gl());
        worker.setBackgroundFrom(16);
        ASSERT_TRUE(worker.gbufferFor(c.set, c.mesh, c.res).valid);
        EXPECT_FALSE(worker.requestSmoothAux(c.set).has_value());
        EXPECT_TRUE(worker.smoothAuxBuilding(c.set));
        std::optional<GBufferBuilder::SmoothAux> aux;
        QElapsedTimer bound;
        bound.start();
        while (!(aux = worker.requestSmoothAux(c.set)) && bound.elapsed() < 120000)
            QThread::msleep(1);
        ASSERT_TRUE(aux.has_value());
        EXPECT_FALSE(worker.smoothAuxBuilding(c.set));
        EXPECT_TRUE(bitsOf(gl(), *aux, c.res) == expected) << "the worker's inputs differ from those built in place";
        const GBufferBuilder::SmoothAux again = worker.ensureSmoothAux(c.set);
        EXPECT_EQ(again.seamSourceTex, aux->seamSourceTex) << "built twice";

        // Dropped while the worker runs: the build is forgotten, and the next entry's waited for.
        worker.invalidate(c.set);
        ASSERT_TRUE(worker.gbufferFor(c.set, c.mesh, c.res).valid);
        EXPECT_FALSE(worker.requestSmoothAux(c.set).has_value());
        worker.invalidate(c.set);
        EXPECT_FALSE(worker.smoothAuxBuilding(c.set));
        ASSERT_TRUE(worker.gbufferFor(c.set, c.mesh, c.res).valid);
        EXPECT_FALSE(worker.requestSmoothAux(c.set).has_value());
        const GBufferBuilder::SmoothAux waited = worker.ensureSmoothAux(c.set);
        EXPECT_FALSE(worker.smoothAuxBuilding(c.set));
        EXPECT_TRUE(bitsOf(gl(), waited, c.res) == expected);
        worker.shutdown();
    }
}

TEST_F(GBufferBuilderGlTest, LocalWidthIsTheMedianSpacingToSameIslandNeighbours)
{
    const std::shared_ptr<Mesh> mesh = makeStretchedRectWithLoneTexel();
    constexpr int kRes = 8;
    const float avgTexel = std::sqrt(5.0f) / kRes; // bounds 2 x 1 x 0
    const float h = 1.0f / 3.0f;                   // one texel along u
    const float v = 1.0f / 6.0f;                   // one texel along v

    std::vector<float> expected(kRes * kRes, avgTexel);
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 6; ++c) {
            const bool sideU = c == 1 || c == 6; // lacks one neighbour along u
            const bool sideV = r == 1 || r == 6; // lacks one neighbour along v
            float width = 0.5f * (h + v);        // interior and corners: mean of the middle two
            if (sideU && !sideV)
                width = v; // one u and two v distances
            else if (sideV && !sideU)
                width = h; // two u and one v distance
            expected[r * kRes + c] = width;
        }
    }
    // The lone texel (0, 7) has no same-island neighbour: it keeps the average texel width.

    GBufferBuilder builder(gl());
    ASSERT_TRUE(builder.gbufferFor(0, mesh, kRes).valid);
    test::LogCapture log;
    const GBufferBuilder::SmoothAux aux = builder.ensureSmoothAux(0);
    ASSERT_NE(aux.localWidthTex, 0u);
    const std::vector<float> widths = test::readFloats(gl(), aux.localWidthTex, kRes, 1);
    for (int i = 0; i < kRes * kRes; ++i)
        EXPECT_NEAR(widths[i], expected[i], expected[i] * 1e-3f) << "texel " << i % kRes << ", " << i / kRes;
    // Statistics over the covered texels of the table above.
    const CpuRaster cpu = rasterize(*mesh, 0, kRes);
    double sum = 0.0;
    int covered = 0;
    for (int i = 0; i < kRes * kRes; ++i) {
        if (cpu.coverage[i] >= 128) {
            sum += expected[i];
            ++covered;
        }
    }
    ASSERT_EQ(covered, 37);
    const QString line = QString::asprintf(
        "[local-width] set 0 res 8: avgTexel %.6f | per-texel min %.6f max %.6f mean %.6f (%d in-island)",
        double(avgTexel), double(v), double(h), sum / covered, covered);
    EXPECT_EQ(log.messages().filter(QStringLiteral("[local-width]")), QStringList{line});
    builder.shutdown();
}

TEST_F(GBufferBuilderGlTest, BoundsWithoutExtentKeepSeamAndWidthButNoGrid)
{
    // Every corner at one point: the bounding box has no extent, so no grid can be laid out.
    auto mesh = std::make_shared<Mesh>();
    const float p[3] = {0.5f, 0.5f, 0.5f};
    const float uv[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
    test::appendTriangle(*mesh, p, p, p, uv[0], uv[1], uv[2]);
    test::appendTriangle(*mesh, p, p, p, uv[0], uv[2], uv[3]);
    test::finishMesh(*mesh);
    constexpr int kRes = 8;
    const CpuRaster cpu = rasterize(*mesh, 0, kRes);

    GBufferBuilder builder(gl());
    ASSERT_TRUE(builder.gbufferFor(0, mesh, kRes).valid);
    test::LogCapture log;
    const GBufferBuilder::SmoothAux aux = builder.ensureSmoothAux(0);
    EXPECT_EQ(log.warningCount(QStringLiteral("[surface-grid] set 0 res 8: build failed (degenerate bounds?)")), 1);
    ASSERT_NE(aux.grid, nullptr);
    EXPECT_EQ(aux.grid->entryBuffer, 0u);
    EXPECT_EQ(aux.grid->cellSize, 0.0f);
    EXPECT_EQ(aux.grid->entryCount, 0u);
    ASSERT_NE(aux.seamSourceTex, 0u);
    ASSERT_NE(aux.localWidthTex, 0u);

    const std::vector<uint16_t> partners = readU16(gl(), aux.seamSourceTex, kRes, 2);
    EXPECT_TRUE(std::all_of(partners.begin(), partners.end(), [](uint16_t x) { return x == 65535; }));
    const std::vector<float> widths = test::readFloats(gl(), aux.localWidthTex, kRes, 1);
    for (int i = 0; i < kRes * kRes; ++i)
        EXPECT_EQ(widths[i], cpu.coverage[i] ? 0.0f : 1.0f) << "texel " << i;

    // A failed grid does not make the build run again.
    log.clear();
    const GBufferBuilder::SmoothAux again = builder.ensureSmoothAux(0);
    EXPECT_EQ(again.seamSourceTex, aux.seamSourceTex);
    EXPECT_TRUE(log.messages().isEmpty());
    builder.shutdown();
}

// ---- Empty results -----------------------------------------------------------------------------

TEST_F(GBufferBuilderGlTest, RequestsThatCannotBeServedGiveEmptyResults)
{
    const std::shared_ptr<Mesh> cube = test::makeTwoMaterialCube();
    GBufferBuilder builder(gl());
    // 2^30 texels a side cannot be allocated on any machine: the raster's failure comes back empty.
    std::vector<std::pair<int, int>> requests = {{0, 0}, {0, -4}, {-1, 8}};
    if (test::kHugeAllocationsThrow)
        requests.emplace_back(0, 1 << 30);
    for (auto [set, res] : requests) {
        const GBufferBuilder::View v = builder.gbufferFor(set, cube, res);
        EXPECT_FALSE(v.valid) << set << " at " << res;
        EXPECT_EQ(v.worldPosTex, 0u);
        EXPECT_EQ(v.cpuWorldPos, nullptr);
    }
    EXPECT_TRUE(builder.cachedSets().empty());
    EXPECT_FALSE(builder.ready());

    // Without a GL table nothing is built and nothing is released.
    GBufferBuilder headless(nullptr);
    EXPECT_FALSE(headless.gbufferFor(0, cube, 8).valid);
    EXPECT_EQ(headless.ensureColorPlane(0), 0u);
    EXPECT_EQ(headless.ensureGroupPlane(0), 0u);
    EXPECT_EQ(headless.ensureSmoothAux(0).grid, nullptr);
    EXPECT_EQ(headless.createImageR8(8), 0u);
    headless.setCacheSize(0);
    EXPECT_EQ(headless.cacheSize(), 1);
    headless.shutdown();
}

// The half float nearest to a finite float, ties to the even one, found the slow obvious way: a
// search over the finite halves ordered by value. Past the largest finite half the next step is
// 2^16, which is infinity.
uint16_t nearestHalfTiesToEven(float value)
{
    const double magnitude = std::fabs(double(value));
    const auto halfValue = [](uint16_t h) { return h == 0x7C00u ? 65536.0 : double(halfToFloat(h)); };
    uint16_t low = 0, high = 0x7C00u; // halfValue(low) <= magnitude < halfValue(high), or magnitude is past both
    if (magnitude >= halfValue(high)) {
        low = high;
    } else {
        while (high - low > 1) {
            const auto mid = uint16_t((low + high) / 2);
            (halfValue(mid) <= magnitude ? low : high) = mid;
        }
    }
    uint16_t nearest = low;
    if (low != high) {
        const double below = magnitude - halfValue(low), above = halfValue(high) - magnitude;
        nearest = above < below || (above == below && (high & 1u) == 0) ? high : low;
    }
    return uint16_t(nearest | (std::signbit(value) ? 0x8000u : 0u));
}

TEST_F(GBufferBuilderGlTest, HalfFloatUploadsHoldTheNearestHalfOfEachFloat)
{
    // The builder converts floats to half floats itself; the oracle is the nearest half, ties to
    // even. Odd sizes, several bands, and values at the edges of the half range: subnormals, a tie,
    // the largest finite half, the overflow threshold and past it.
    const float edges[] = {0.0f,      -0.0f,    1.0f / 3.0f, -2.5f,    65504.0f, 65519.99f, 65520.0f,
                           70000.0f,  -1e9f,    6.1e-5f,     3e-6f,    1e-9f,    0.1f,      1024.75f,
                           1.00048828125f, 1.00146484375f, 2.98023224e-8f, 5.96046448e-8f};
    ASSERT_EQ(nearestHalfTiesToEven(65519.99f), 0x7BFFu);
    ASSERT_EQ(nearestHalfTiesToEven(65520.0f), 0x7C00u);
    ASSERT_EQ(nearestHalfTiesToEven(1.00048828125f), 0x3C00u) << "a tie goes to the even half";
    ASSERT_EQ(nearestHalfTiesToEven(1.00146484375f), 0x3C02u) << "a tie goes to the even half";
    GBufferBuilder builder(gl());
    for (const int res : {1, 7, 33, 601}) {
        for (const int components : {1, 4}) {
            SCOPED_TRACE(testing::Message() << res << " texels, " << components << " components");
            std::vector<float> values(size_t(res) * size_t(res) * size_t(components));
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = i < std::size(edges) ? edges[i] : std::sin(float(i) * 0.37f) * float(i % 97) * 3.1f;
            const GLenum format = components == 4 ? GL_RGBA : GL_RED;
            const GLuint ours = components == 4 ? builder.createImageRGBA16F(res) : builder.createImageR16F(res);
            {
                test::HostilePixelStore hostile(gl());
                if (components == 4)
                    builder.uploadRGBA16FfromFloats(ours, res, values.data());
                else
                    builder.uploadR16FfromFloats(ours, res, values.data());
            }
            const auto bytes = test::readTight(gl(), ours, res, res, format, GL_HALF_FLOAT, 2 * components);
            std::vector<uint16_t> halves(bytes.size() / 2);
            std::memcpy(halves.data(), bytes.data(), halves.size() * 2);
            ASSERT_EQ(halves.size(), values.size());
            size_t wrong = 0;
            for (size_t i = 0; i < values.size(); ++i) {
                const uint16_t expected = nearestHalfTiesToEven(values[i]);
                if (halves[i] != expected && ++wrong <= 8)
                    ADD_FAILURE() << "value " << i << " (" << values[i] << "): " << halves[i] << " against " << expected;
            }
            EXPECT_EQ(wrong, 0u);
            gl()->glDeleteTextures(1, &ours);
        }
    }
}

} // namespace
} // namespace tsln::render
