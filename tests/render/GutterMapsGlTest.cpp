// The gutter maps kept beside the G-buffer cache: built once per set, mesh object and resolution, built
// again when the mesh or the resolution changes, and freed with the set's G-buffer entry.
#include "render/GutterMaps.h"

#include "render/GBufferBuilder.h"
#include "render/GutterMapCpu.h"
#include "support/MeshFixtures.h"

#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <random>

namespace tsln::render {
namespace {

class GutterMapsGlTest : public test::GlTextureTest
{
protected:
    void SetUp() override
    {
        GlTextureTest::SetUp();
        if (HasFatalFailure())
            return;
        m_dilation.initialize();
        m_gbuffers.initialize();
    }
    void TearDown() override
    {
        m_maps.releaseAll();
        m_gbuffers.shutdown();
        m_dilation.shutdown();
        GlTextureTest::TearDown();
    }

    std::vector<uint32_t> words(const DilationRenderer::GutterMap& map)
    {
        std::vector<uint32_t> out(size_t(map.size) * size_t(map.size));
        const std::vector<uint8_t> bytes =
            test::readTight(gl(), map.map, map.size, map.size, GL_RED_INTEGER, GL_UNSIGNED_INT, 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // The pairs of a map's list (texel, word), as the gathers read them.
    std::vector<uint32_t> listWords(const DilationRenderer::GutterMap& map)
    {
        GLint64 bytes = 0;
        if (map.list != 0)
            gl()->glGetNamedBufferParameteri64v(map.list, GL_BUFFER_SIZE, &bytes);
        std::vector<uint32_t> out(size_t(bytes) / sizeof(uint32_t));
        if (!out.empty())
            gl()->glGetNamedBufferSubData(map.list, 0, GLsizeiptr(bytes), out.data());
        return out;
    }

    // Texel and words of the first texel where two maps differ (their lists, when either kept no
    // texture), or their first differing tile reach, or an empty text when they are equal.
    std::string difference(const DilationRenderer::GutterMap& a, const DilationRenderer::GutterMap& b)
    {
        if (a.size != b.size || a.tilesPerSide != b.tilesPerSide)
            return "sizes differ";
        if (a.map == 0 || b.map == 0) {
            if (a.listStart != b.listStart || a.dependentStart != b.dependentStart)
                return "list tiles differ";
            const std::vector<uint32_t> la = listWords(a), lb = listWords(b);
            if (la.empty() || la != lb)
                return "lists differ";
        } else {
            const std::vector<uint32_t> wa = words(a), wb = words(b);
            for (size_t i = 0; i < wa.size(); ++i)
                if (wa[i] != wb[i])
                    return "texel " + std::to_string(i % size_t(a.size)) + "," + std::to_string(i / size_t(a.size)) +
                           ": " + std::to_string(wa[i]) + " vs " + std::to_string(wb[i]);
        }
        for (size_t t = 0; t < a.tileReach.size(); ++t) {
            const auto& ra = a.tileReach[t];
            const auto& rb = b.tileReach[t];
            if (ra.x0 != rb.x0 || ra.y0 != rb.y0 || ra.x1 != rb.x1 || ra.y1 != rb.y1)
                return "tile " + std::to_string(t) + " reach differs";
        }
        return {};
    }

    DilationRenderer m_dilation{gl()};
    GBufferBuilder m_gbuffers{gl()};
    GutterMaps m_maps{&m_dilation, 16};
};

// A map whose flood ran on the worker with the raster equals, word for word and in every tile's
// reach, the map the GPU floods from the same G-buffer's masks; the words are let go once uploaded.
TEST_F(GutterMapsGlTest, AMapFloodedAheadOnTheWorkerEqualsTheGpuFlood)
{
    m_gbuffers.setBackgroundFrom(1);
    const std::pair<std::shared_ptr<const Mesh>, int> cases[] = {{test::makeTwoMaterialCube(), 37},
                                                                 {test::makeUvSphere(1.0f, 40, 20), 301}};
    for (const auto& [mesh, res] : cases) {
        SCOPED_TRACE(res);
        m_gbuffers.prepare(0, mesh, res);
        const GBufferView view = m_gbuffers.gbufferFor(0, mesh, res);
        ASSERT_TRUE(view.valid);
        ASSERT_TRUE(view.gutterWords && view.gutterWords->size() == size_t(res) * size_t(res));
        const GutterMaps::Held ahead = m_maps.mapFor(0, mesh, view);
        ASSERT_NE(ahead.map, nullptr);
        EXPECT_TRUE(view.gutterWords->empty());
        EXPECT_EQ(ahead.map->map, 0u) << "the kept map held on to a texture its list serves for";
        DilationRenderer::GutterMap flooded;
        ASSERT_TRUE(m_dilation.buildGutterMap(view.uvMaskTex, view.uvMaskConservativeTex, res, 16, flooded));
        EXPECT_EQ(difference(*ahead.map, flooded), "");
        m_dilation.releaseGutterMap(flooded);
    }
}

// The CPU flood against the GPU's over random scattered islands, where ties between equidistant
// island texels abound, with and without a conservative mask, at odd sizes.
TEST_F(GutterMapsGlTest, CpuWordsEqualTheGpuFloodOverRandomIslands)
{
    std::mt19937 rng(96);
    for (const int res : {1, 2, 37, 301}) {
        for (const bool rim : {false, true}) {
            SCOPED_TRACE(std::to_string(res) + (rim ? " with rim" : ""));
            std::vector<uint8_t> mask(size_t(res) * size_t(res), 0), conservative;
            // A few rectangles and single texels; the conservative mask grows them by one texel.
            for (int k = 0; k < 3 + res / 20; ++k) {
                const int x0 = int(rng() % uint32_t(res)), y0 = int(rng() % uint32_t(res));
                const int w = 1 + int(rng() % uint32_t(std::max(1, res / 8)));
                const int h = 1 + int(rng() % uint32_t(std::max(1, res / 8)));
                for (int y = y0; y < std::min(res, y0 + h); ++y)
                    for (int x = x0; x < std::min(res, x0 + w); ++x)
                        mask[size_t(y) * size_t(res) + size_t(x)] = 255;
            }
            if (rim) {
                conservative = mask;
                for (int y = 0; y < res; ++y)
                    for (int x = 0; x < res; ++x)
                        for (int d = 0; d < 4; ++d) {
                            const int nx = x + (d == 0) - (d == 1), ny = y + (d == 2) - (d == 3);
                            if (nx >= 0 && ny >= 0 && nx < res && ny < res && mask[size_t(ny) * size_t(res) + size_t(nx)])
                                conservative[size_t(y) * size_t(res) + size_t(x)] = 255;
                        }
            }
            const GLuint maskTex = texture(GL_R8, res);
            test::writeTight(gl(), maskTex, res, res, GL_RED, GL_UNSIGNED_BYTE, mask.data());
            GLuint conservativeTex = 0;
            if (rim) {
                conservativeTex = texture(GL_R8, res);
                test::writeTight(gl(), conservativeTex, res, res, GL_RED, GL_UNSIGNED_BYTE, conservative.data());
            }
            std::vector<uint32_t> cpu;
            ASSERT_TRUE(computeGutterWords(mask.data(), rim ? conservative.data() : nullptr, res, cpu));
            DilationRenderer::GutterMap fromCpu, flooded;
            ASSERT_TRUE(m_dilation.uploadGutterMap(cpu, res, 16, fromCpu));
            ASSERT_TRUE(m_dilation.buildGutterMap(maskTex, conservativeTex, res, 16, flooded));
            EXPECT_EQ(difference(fromCpu, flooded), "");
            m_dilation.releaseGutterMap(fromCpu);
            m_dilation.releaseGutterMap(flooded);
        }
    }
    std::vector<uint32_t> none = {1u};
    EXPECT_FALSE(computeGutterWords(nullptr, nullptr, 4, none));
    EXPECT_TRUE(none.empty());
    DilationRenderer::GutterMap map;
    EXPECT_FALSE(m_dilation.uploadGutterMap(std::vector<uint32_t>(15), 4, 16, map)) << "too few words";
    EXPECT_FALSE(map.valid());
}

TEST_F(GutterMapsGlTest, AMapIsBuiltOncePerMeshAndResolutionAndFreedWithItsSet)
{
    const std::shared_ptr<const Mesh> cube = test::makeTwoMaterialCube();
    const GBufferView at64 = m_gbuffers.gbufferFor(0, cube, 64);
    ASSERT_TRUE(at64.valid);
    const GutterMaps::Held first = m_maps.mapFor(0, cube, at64);
    ASSERT_NE(first.map, nullptr);
    EXPECT_EQ(first.map->size, 64);
    EXPECT_EQ(first.map->tilesPerSide, 4);
    EXPECT_EQ(first.map->map, 0u) << "the kept map held on to a texture its list serves for";
    const GLuint name64 = first.map->list;

    // The same mesh and resolution: the same map, nothing built.
    const GutterMaps::Held again = m_maps.mapFor(0, cube, m_gbuffers.gbufferFor(0, cube, 64));
    EXPECT_EQ(again.serial, first.serial);
    EXPECT_EQ(again.map->list, name64);

    // Another resolution: a new map of that size; the old one is gone.
    const GutterMaps::Held at32 = m_maps.mapFor(0, cube, m_gbuffers.gbufferFor(0, cube, 32));
    ASSERT_NE(at32.map, nullptr);
    EXPECT_NE(at32.serial, first.serial);
    EXPECT_EQ(at32.map->size, 32);
    EXPECT_EQ(at32.map->listStart.size(), size_t(2 * 2 + 1));
    EXPECT_FALSE(gl()->glIsBuffer(name64));

    // Another mesh object with the same content (new UVs come as a new mesh): built again.
    const std::shared_ptr<const Mesh> otherCube = test::makeTwoMaterialCube();
    const GLuint name32 = at32.map->list;
    const GutterMaps::Held other = m_maps.mapFor(0, otherCube, m_gbuffers.gbufferFor(0, otherCube, 32));
    ASSERT_NE(other.map, nullptr);
    EXPECT_NE(other.serial, at32.serial);
    EXPECT_FALSE(gl()->glIsBuffer(name32));

    // A second set, then the first set's entry leaves the G-buffer cache: its map is freed with it.
    ASSERT_NE(m_maps.mapFor(1, otherCube, m_gbuffers.gbufferFor(1, otherCube, 32)).map, nullptr);
    const GLuint set0 = m_maps.find(0)->list;
    m_gbuffers.invalidate(0);
    m_maps.prune(m_gbuffers.cachedSets(), otherCube);
    EXPECT_FALSE(m_maps.holds(0));
    EXPECT_FALSE(gl()->glIsBuffer(set0));
    EXPECT_TRUE(m_maps.holds(1));

    // A mesh that is no longer the renderer's frees every map built for it.
    const GLuint set1 = m_maps.find(1)->list;
    m_maps.prune(m_gbuffers.cachedSets(), cube);
    EXPECT_EQ(m_maps.count(), 0u);
    EXPECT_FALSE(gl()->glIsBuffer(set1));
}

TEST_F(GutterMapsGlTest, NoMapWithoutAMeshOrAValidView)
{
    const std::shared_ptr<const Mesh> cube = test::makeTwoMaterialCube();
    const GBufferView view = m_gbuffers.gbufferFor(0, cube, 16);
    EXPECT_EQ(m_maps.mapFor(0, nullptr, view).map, nullptr);
    EXPECT_EQ(m_maps.mapFor(0, cube, GBufferView{}).map, nullptr);
    GutterMaps unowned(nullptr, 16);
    EXPECT_EQ(unowned.mapFor(0, cube, view).map, nullptr);
    EXPECT_EQ(m_maps.count(), 0u);
}

} // namespace
} // namespace tsln::render
