// The paint renderer keeps its depth prepass from call to call: dabs painted through kept prepasses
// against the same dabs with the prepass drawn at every call, on a mesh where what hides what
// depends on the camera.
#include "PaintTestRig.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QOpenGLFunctions_4_5_Core>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tsln::test {
namespace {

constexpr int kSize = 64;

using PaintDepthPrepassGlTest = GlTest;

// A floor quad (x, y in [0, 1] at z = 0, UVs the left half) under a narrower one (x in [0, 0.5] at
// z = `upperZ`, UVs the right half). From straight above, the upper quad hides the floor's left half.
std::shared_ptr<Mesh> floorAndLedge(float upperZ)
{
    auto mesh = std::make_shared<Mesh>();
    const auto quad = [&](float x1, float z, float u0) {
        const float p[4][3] = {{0, 0, z}, {x1, 0, z}, {x1, 1, z}, {0, 1, z}};
        const float uv[4][2] = {{u0, 0}, {u0 + 0.5f, 0}, {u0 + 0.5f, 1}, {u0, 1}};
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    };
    quad(1.0f, 0.0f, 0.0f);
    quad(0.5f, upperZ, 0.5f);
    finishMesh(*mesh);
    return mesh;
}

// Straight above, sheared along x by z: the upper quad (z = 0.5) shows over screen x [0.5, 1], so
// the floor's left half is in sight.
std::array<float, 16> shearedTopView()
{
    std::array<float, 16> m = orthoTopView();
    m[8] = 2.0f;
    return m;
}

DabInstance dabOnFloor(float x, float y)
{
    DabInstance d;
    d.prevWorldPos[0] = d.currWorldPos[0] = x;
    d.prevWorldPos[1] = d.currWorldPos[1] = y;
    d.radius3D = 0.12f;
    d.radiusUV = 0.06f;
    d.radiusPx = 0.06f * float(kSize);
    d.uv[0] = 0.5f * x;
    d.uv[1] = y;
    d.opacity = 1.0f;
    return d;
}

struct Call {
    const char* what;
    bool sheared;
    DabInstance dab;
    bool newMesh = false; // the mesh uploaded again first, the upper quad moved below the floor
};

struct Painted {
    std::vector<std::vector<Texel>> after; // the target after each call
    std::vector<bool> drew;                // whether the call drew its prepass
};

// Paints `calls` one prepass and one dab each; `fresh` forgets the kept prepass before every call.
Painted paintCalls(PaintRig& rig, const std::vector<Call>& calls, bool fresh)
{
    rig.setMesh(floorAndLedge(0.5f));
    const GLuint target = rig.makeTarget(kRgba8, kSize, std::vector<Texel>(size_t(kSize * kSize), Texel{}));
    Painted out;
    for (const Call& c : calls) {
        if (c.newMesh)
            rig.setMesh(floorAndLedge(-0.5f));
        if (fresh)
            rig.paint.depthDrawn.reset();
        PaintRenderer::DepthPrepassInputs pre;
        pre.vao = rig.vao();
        pre.indexCount = rig.indexCount();
        pre.viewProj = c.sheared ? shearedTopView() : orthoTopView();
        pre.size = 256;
        pre.meshGeneration = rig.meshes.meshGeneration();
        const int64_t drawn = rig.paint.depthPrepassesDrawn;
        rig.paint.dispatchDepthPrepass(pre);
        out.drew.push_back(rig.paint.depthPrepassesDrawn > drawn);
        const std::vector<DabInstance> dabs{c.dab};
        PaintRenderer::PaintInputs in = rig.inputs(target, kSize, dabs);
        in.viewProj = pre.viewProj;
        in.color = {0.9f, 0.3f, 0.1f, 1.0f};
        in.backfaceCull = in.depthOcclusion = true;
        rig.paint.dispatchPaint(in);
        out.after.push_back(rig.read(kRgba8, target, kSize));
    }
    return out;
}

int changedTexels(const std::vector<Texel>& before, const std::vector<Texel>& after)
{
    int n = 0;
    for (size_t i = 0; i < before.size(); ++i)
        n += before[i] != after[i] ? 1 : 0;
    return n;
}

TEST_F(PaintDepthPrepassGlTest, KeptPrepassPaintsAsADrawnOneAndIsDrawnAgainWhenCameraOrMeshChanges)
{
    const std::vector<Call> calls{
        {"top view, floor under the upper quad: hidden", false, dabOnFloor(0.25f, 0.5f)},
        {"top view kept, floor in sight", false, dabOnFloor(0.75f, 0.5f)},
        {"sheared view: the hidden floor shows", true, dabOnFloor(0.25f, 0.7f)},
        {"sheared view kept", true, dabOnFloor(0.25f, 0.3f)},
        {"top view again: hidden again", false, dabOnFloor(0.3f, 0.2f)},
        {"same camera, mesh uploaded again with the upper quad below: in sight", false, dabOnFloor(0.3f, 0.85f),
         true},
    };
    // Whether each call paints the floor, and whether it draws its prepass.
    const std::vector<bool> paints{false, true, true, true, false, true};
    const std::vector<bool> draws{true, false, true, false, true, true};

    PaintRig keptRig(gl());
    const Painted kept = paintCalls(keptRig, calls, false);
    PaintRig freshRig(gl());
    const Painted fresh = paintCalls(freshRig, calls, true);

    std::vector<Texel> previous(size_t(kSize * kSize), Texel{});
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].what);
        EXPECT_TRUE(kept.after[i] == fresh.after[i]) << "a kept prepass paints other bits than one drawn at the call";
        EXPECT_EQ(changedTexels(previous, fresh.after[i]) > 0, paints[i]) << "the case must show what hides the floor";
        EXPECT_EQ(kept.drew[i], draws[i]);
        previous = fresh.after[i];
    }
}

} // namespace
} // namespace tsln::test
