// Live painting and replay with each dab drawing only what it can reach paint exactly what they
// paint with every dab drawing the whole mesh: every stroke case goes through the paint and replay
// coordinators both ways, on the cube whose faces are triangles far larger than the brush and on
// one whose painted face is half a grid of triangles smaller than the brush, with strokes that
// cross from one to the other and over the seams between faces; the layer's targets must match
// byte for byte.
#include "PaintStrokeCases.h"

#include <string>
#include <tuple>
#include <vector>

namespace tsln::test {
namespace {

enum class CubeKind { LargeFaces, FineHalfFace };

// The cube of the stroke cases, its +X face (where the strokes run) remade as a grid of 10 x 5
// cells on its lower half and two triangles on its upper half, in the same UV cell.
std::shared_ptr<Mesh> cubeWithFineHalfFace()
{
    const std::shared_ptr<Mesh> cube = makeTwoMaterialCube();
    auto mesh = std::make_shared<Mesh>();
    std::vector<uint32_t> materials;
    const float u0 = 0.02f, u1 = 1.0f / 3.0f - 0.02f, v0 = 0.02f, v1 = 0.48f;
    const auto point = [&](float s, float t, float p[3], float uv[2]) {
        p[0] = 1.0f;
        p[1] = -1.0f + 2.0f * t;
        p[2] = 1.0f - 2.0f * s;
        uv[0] = u0 + s * (u1 - u0);
        uv[1] = v0 + t * (v1 - v0);
    };
    const auto quad = [&](float s0, float t0, float s1, float t1) {
        float p[4][3], uv[4][2];
        point(s0, t0, p[0], uv[0]);
        point(s1, t0, p[1], uv[1]);
        point(s1, t1, p[2], uv[2]);
        point(s0, t1, p[3], uv[3]);
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        materials.insert(materials.end(), {0u, 0u});
    };
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 10; ++i)
            quad(float(i) / 10.0f, float(j) / 10.0f, float(i + 1) / 10.0f, float(j + 1) / 10.0f);
    quad(0.0f, 0.5f, 1.0f, 1.0f);
    // Every other face as the cube has it; its first two triangles are the +X face.
    for (size_t t = 2; t < cube->indices.size() / 3; ++t) {
        const Mesh::Vertex* v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = &cube->vertices[cube->indices[3 * t + size_t(c)]];
        appendTriangle(*mesh, v[0]->position, v[1]->position, v[2]->position, v[0]->uv, v[1]->uv, v[2]->uv);
        const uint32_t first = cube->indices[3 * t];
        materials.push_back(first >= cube->subMeshes[1].firstIndex ? 1u : 0u);
    }
    mesh->materialNames = cube->materialNames;
    finishMesh(*mesh, materials);
    return mesh;
}

class PaintReachStrokesGlTest : public PaintStrokeCaseTest,
                                public ::testing::WithParamInterface<std::tuple<StrokeCase, CubeKind>>
{
protected:
    std::shared_ptr<Mesh> makeMesh() const override
    {
        return std::get<1>(GetParam()) == CubeKind::LargeFaces ? makeTwoMaterialCube() : cubeWithFineHalfFace();
    }

    // Every target the strokes paint exists and holds what a rebuild of the layer starts from, and
    // the layer has no records.
    void resetLayer(const std::vector<LiveStroke>& strokes)
    {
        for (const LiveStroke& s : strokes)
            for (const PaintOperation& op : s.ops)
                targetOf(op);
        layer().strokes.clear();
        replay->rasterizeLayer(0, kLayer, frame, &project, 0, render::RecipeReplayCoordinator::Clock::time_point::max());
    }

    struct Painted
    {
        std::map<std::string, std::vector<float>> live, replayed;
    };

    Painted paintBothWays(const std::vector<LiveStroke>& strokes)
    {
        Painted out;
        resetLayer(strokes);
        for (const LiveStroke& s : strokes) {
            paintLive(s);
            if (HasFatalFailure())
                return out;
        }
        out.live = readLayer();
        scribble();
        EXPECT_TRUE(replayLayer());
        out.replayed = readLayer();
        return out;
    }

    // The coordinators with or without the reach.
    void useReach(bool reached)
    {
        live = std::make_unique<render::PaintCoordinator>(services(reached), &bvh);
        replay = std::make_unique<render::RecipeReplayCoordinator>(services(reached));
    }
};

TEST_P(PaintReachStrokesGlTest, LiveAndReplayPaintWhatTheWholeMeshPaints)
{
    const std::vector<LiveStroke> strokes = std::get<0>(GetParam()).strokes(*this);
    ASSERT_FALSE(reach.empty());

    useReach(false);
    const Painted whole = paintBothWays(strokes);
    ASSERT_FALSE(HasFatalFailure());
    bool somethingPainted = false;
    for (const auto& [name, texels] : whole.live)
        somethingPainted = somethingPainted || anyNonZero(texels);
    ASSERT_TRUE(somethingPainted) << "the strokes left every target empty";

    useReach(true);
    const Painted reached = paintBothWays(strokes);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [name, texels] : whole.live)
        EXPECT_EQ(firstDifference(texels, reached.live.at(name)), "") << "live, " << name;
    for (const auto& [name, texels] : whole.replayed)
        EXPECT_EQ(firstDifference(texels, reached.replayed.at(name)), "") << "replay, " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaintReachStrokesGlTest,
    ::testing::Combine(::testing::ValuesIn(strokeCases()),
                       ::testing::Values(CubeKind::LargeFaces, CubeKind::FineHalfFace)),
    [](const ::testing::TestParamInfo<std::tuple<StrokeCase, CubeKind>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == CubeKind::LargeFaces ? "_LargeFaces" : "_FineHalfFace");
    });

} // namespace
} // namespace tsln::test
