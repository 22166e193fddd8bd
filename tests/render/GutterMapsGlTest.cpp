// The gutter maps kept beside the G-buffer cache: built once per set, mesh object and resolution, built
// again when the mesh or the resolution changes, and freed with the set's G-buffer entry.
#include "render/GutterMaps.h"

#include "render/GBufferBuilder.h"
#include "support/MeshFixtures.h"

#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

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

    DilationRenderer m_dilation{gl()};
    GBufferBuilder m_gbuffers{gl()};
    GutterMaps m_maps{&m_dilation, 16};
};

TEST_F(GutterMapsGlTest, AMapIsBuiltOncePerMeshAndResolutionAndFreedWithItsSet)
{
    const std::shared_ptr<const Mesh> cube = test::makeTwoMaterialCube();
    const GBufferView at64 = m_gbuffers.gbufferFor(0, cube, 64);
    ASSERT_TRUE(at64.valid);
    const GutterMaps::Held first = m_maps.mapFor(0, cube, at64);
    ASSERT_NE(first.map, nullptr);
    EXPECT_EQ(first.map->size, 64);
    EXPECT_EQ(first.map->tilesPerSide, 4);
    const GLuint name64 = first.map->map;

    // The same mesh and resolution: the same map, nothing built.
    const GutterMaps::Held again = m_maps.mapFor(0, cube, m_gbuffers.gbufferFor(0, cube, 64));
    EXPECT_EQ(again.serial, first.serial);
    EXPECT_EQ(again.map->map, name64);

    // Another resolution: a new map of that size; the old one is gone.
    const GutterMaps::Held at32 = m_maps.mapFor(0, cube, m_gbuffers.gbufferFor(0, cube, 32));
    ASSERT_NE(at32.map, nullptr);
    EXPECT_NE(at32.serial, first.serial);
    EXPECT_EQ(at32.map->size, 32);
    EXPECT_EQ(levelParam(at32.map->map, GL_TEXTURE_WIDTH), 32);
    EXPECT_FALSE(gl()->glIsTexture(name64));

    // Another mesh object with the same content (new UVs come as a new mesh): built again.
    const std::shared_ptr<const Mesh> otherCube = test::makeTwoMaterialCube();
    const GLuint name32 = at32.map->map;
    const GutterMaps::Held other = m_maps.mapFor(0, otherCube, m_gbuffers.gbufferFor(0, otherCube, 32));
    ASSERT_NE(other.map, nullptr);
    EXPECT_NE(other.serial, at32.serial);
    EXPECT_FALSE(gl()->glIsTexture(name32));

    // A second set, then the first set's entry leaves the G-buffer cache: its map is freed with it.
    ASSERT_NE(m_maps.mapFor(1, otherCube, m_gbuffers.gbufferFor(1, otherCube, 32)).map, nullptr);
    const GLuint set0 = m_maps.find(0)->map;
    m_gbuffers.invalidate(0);
    m_maps.prune(m_gbuffers.cachedSets(), otherCube);
    EXPECT_FALSE(m_maps.holds(0));
    EXPECT_FALSE(gl()->glIsTexture(set0));
    EXPECT_TRUE(m_maps.holds(1));

    // A mesh that is no longer the renderer's frees every map built for it.
    const GLuint set1 = m_maps.find(1)->map;
    m_maps.prune(m_gbuffers.cachedSets(), cube);
    EXPECT_EQ(m_maps.count(), 0u);
    EXPECT_FALSE(gl()->glIsTexture(set1));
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
