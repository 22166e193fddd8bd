// Bakes from a high-poly mesh through the renderer's frames: a bake asked for in the same breath as
// the high-poly mesh (built on a worker) traces that mesh, never a missing or an earlier one.
#include "RendererTestTarget.h"
#include "render/GlTextureTestUtil.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"

#include "model/Project.h"
#include "renderer/Renderer.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace tsln::render {
namespace {

using Normal3 = std::array<float, 3>; // a unit normal or its encoding

constexpr int kBakeRes = 32;
constexpr float kTiltDegrees = 4.0f;

// A flat unit square at z = 0 facing +Z, UV = (x, y), with the tangent frame a loader gives it
// (tangent +X, bitangent +Y), in one part "plane_low".
std::shared_ptr<const Mesh> makeLowPlane()
{
    auto mesh = std::make_shared<Mesh>();
    const float origin[3] = {0, 0, 0}, u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    test::appendGrid(*mesh, origin, u, v, 2);
    test::assignTriangleTangents(*mesh);
    test::finishMesh(*mesh);
    mesh->subMeshes[0].name = "plane_low";
    return mesh;
}

// A square twice the low plane's size through its centre (0.5, 0.5, 0), tilted by `degrees` about
// the X axis (about Y with `aboutY`), wound to face up, in one part named `name`; its normal is the
// returned unit vector.
std::shared_ptr<const Mesh> makeTiltedPlane(float degrees, bool aboutY, const char* name, Normal3& normal)
{
    const float a = degrees * 3.14159265358979f / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    Normal3 u = {2, 0, 0}, v = {0, 2, 0};
    if (aboutY)
        u = {2 * c, 0, -2 * s};
    else
        v = {0, 2 * c, 2 * s};
    normal = aboutY ? Normal3{s, 0, c} : Normal3{0, -s, c};
    const float origin[3] = {0.5f - 0.5f * (u[0] + v[0]), 0.5f - 0.5f * (u[1] + v[1]), -0.5f * (u[2] + v[2])};
    auto mesh = std::make_shared<Mesh>();
    test::appendGrid(*mesh, origin, u.data(), v.data(), 3);
    test::finishMesh(*mesh);
    mesh->subMeshes[0].name = name;
    return mesh;
}

class RendererHighPolyBakeGlTest : public test::RendererFrameTest
{
protected:
    std::vector<float> readMap(BakedMap map)
    {
        const GLuint tex = test::RendererProbe(*m_renderer).layerTextures().bakeTex(0, map);
        EXPECT_NE(tex, 0u);
        if (tex == 0)
            return {};
        const std::vector<uint8_t> bytes =
            test::readTight(gl(), tex, kBakeRes, kBakeRes, GL_RGBA, GL_FLOAT, 16);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
};

// Every case hands its high poly (and its settings) and asks for the bake before the next frame.
// The ray hierarchies are held on their worker for the first frames, as a large mesh's would be:
// the run draws nothing meanwhile, and then traces the new mesh. The tilt changes from case to
// case, so a map drawn from the low poly (flat) or from the previous case's mesh fails.
TEST_F(RendererHighPolyBakeGlTest, ABakeAskedForWithTheHighPolyWaitsForItsHierarchyAndTracesIt)
{
    struct Case
    {
        const char* what;
        float degrees;
        bool aboutY;
        uint8_t yConvention; // 0 OpenGL, 1 DirectX
        uint8_t ignoreBackfaces;
        uint8_t matchByName;
        const char* highName;
        bool flat; // no high part may be traced: the low normal everywhere
    };
    const Case cases[] = {
        {"about x, OpenGL", kTiltDegrees, false, 0, 0, 0, "plane_high", false},
        {"about x the other way, DirectX", -kTiltDegrees, false, 1, 0, 0, "plane_high", false},
        {"about x, OpenGL, ignoring backfaces", kTiltDegrees, false, 0, 1, 0, "plane_high", false},
        {"about x the other way, DirectX, ignoring backfaces", -kTiltDegrees, false, 1, 1, 0, "plane_high",
         false},
        {"about y, OpenGL", kTiltDegrees, true, 0, 0, 0, "plane_high", false},
        {"about x, DirectX, matched by name", kTiltDegrees, false, 1, 0, 1, "plane_high", false},
        {"about x, matched by name to no part", -kTiltDegrees, false, 0, 0, 1, "rock_high", true},
    };

    m_renderer->initialize();
    auto project = std::make_unique<Project>();
    project->textureSets = {TextureSet::makeDefault("A", kBakeRes)};
    project->activeTextureSetIndex = 0;
    // The first bake is asked for before the first frame, with the low poly's hierarchy to build too.
    m_renderer->setMesh(makeLowPlane());
    m_renderer->setProject(project.get());

    constexpr uint32_t kNormal = 1u << int(BakedMap::Normal);
    constexpr uint32_t kWorldNormal = 1u << int(BakedMap::WorldNormal);
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    BakeRenderer& bake = test::RendererProbe(*m_renderer).bakeRenderer();
    QSemaphore held; // outlives every build the hook holds
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        bake.setBuildStartHook([&held] { held.tryAcquire(1, 10000); });
        Normal3 h{};
        m_renderer->setHighPolyMesh(makeTiltedPlane(cs.degrees, cs.aboutY, cs.highName, h));
        BakeSettings settings = m_renderer->bakeSettings();
        settings.normalYConvention = cs.yConvention;
        settings.normalIgnoreBackfaces = cs.ignoreBackfaces;
        settings.matchByMeshName = cs.matchByName;
        m_renderer->setBakeSettings(settings);
        m_renderer->enqueueBake(0, kNormal | kWorldNormal);
        const uint64_t slices = f.work.bakeSlices;
        const int builds = bake.hierarchyUploads();
        for (int i = 0; i < 3; ++i)
            frame();
        ASSERT_TRUE(bake.hierarchiesBuilding());
        EXPECT_TRUE(f.bakeRunning);
        EXPECT_EQ(f.work.bakeSlices, slices) << "a map was drawn before its hierarchies were there";
        EXPECT_EQ(f.bakeMapsDone, 0);
        EXPECT_TRUE(m_renderer->bakeProgress().preparing);
        bake.setBuildStartHook(nullptr);
        held.release(bake.hierarchyUploads() - builds); // the low poly's build too, in the first case
        for (int i = 0; i < 2000 && (f.bakeRunning || !f.bakeQueue.empty()); ++i)
            frame();
        ASSERT_FALSE(f.bakeRunning);
        EXPECT_FALSE(m_renderer->bakeProgress().preparing);
        ASSERT_EQ(m_renderer->drainCompletedBakes(), (std::map<int, uint32_t>{{0, kNormal | kWorldNormal}}));

        if (cs.flat)
            h = {0, 0, 1};
        // The low plane's frame is the world axes: the tangent-space normal is the high normal.
        const float green = cs.yConvention == 0 ? h[1] * 0.5f + 0.5f : 0.5f - h[1] * 0.5f;
        const Normal3 tangentSpace = {h[0] * 0.5f + 0.5f, green, h[2] * 0.5f + 0.5f};
        const Normal3 world = {h[0] * 0.5f + 0.5f, h[1] * 0.5f + 0.5f, h[2] * 0.5f + 0.5f};
        const std::vector<float> normal = readMap(BakedMap::Normal);
        const std::vector<float> worldNormal = readMap(BakedMap::WorldNormal);
        ASSERT_EQ(normal.size(), size_t(kBakeRes) * kBakeRes * 4);
        ASSERT_EQ(worldNormal.size(), size_t(kBakeRes) * kBakeRes * 4);
        // The plane fills UV space, so every texel is covered (or filled from a covered neighbour).
        for (int i = 0; i < kBakeRes * kBakeRes; ++i) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(normal[size_t(i) * 4 + k], tangentSpace[size_t(k)], 3e-3f)
                    << "normal map, texel " << i << " channel " << k;
                ASSERT_NEAR(worldNormal[size_t(i) * 4 + k], world[size_t(k)], 3e-3f)
                    << "world-normal map, texel " << i << " channel " << k;
            }
        }
    }
}

} // namespace
} // namespace tsln::render
