// The paint renderer keeps its depth prepass from call to call: dabs painted through kept prepasses
// against the same dabs with the prepass drawn at every call, on a mesh where what hides what
// depends on the camera. A prepass drawn only where a batch reads it paints what the whole
// prepass paints.
#include "PaintTestRig.h"

#include "render/MeshPaintBvh.h"
#include "render/PaintReach.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QImage>
#include <QMatrix4x4>
#include <QOpenGLFunctions_4_5_Core>

#include <cmath>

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

// A perspective camera close to a UV sphere, which overflows the view: dabs on the seam, at a pole,
// on the silhouette (half behind it), off the view's edge and on the far side.
std::array<float, 16> closeSphereView()
{
    QMatrix4x4 proj, view;
    proj.perspective(40.0f, 1.0f, 0.5f, 10.0f);
    view.lookAt(QVector3D(0.4f, 0.9f, 2.1f), QVector3D(0.1f, 0.0f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
    const QMatrix4x4 m = proj * view;
    std::array<float, 16> out{};
    std::copy(m.constData(), m.constData() + 16, out.begin());
    return out;
}

// Dabs on the unit sphere towards (x, y, z), each dragged a little from the one before.
std::vector<DabInstance> sphereDabs(const std::vector<std::array<float, 3>>& towards, float radius, float radiusPx)
{
    std::vector<DabInstance> dabs;
    for (const auto& t : towards) {
        const float n = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        DabInstance d;
        for (int k = 0; k < 3; ++k) {
            d.currWorldPos[k] = t[size_t(k)] / n;
            d.prevWorldPos[k] = d.currWorldPos[k] + (k == 1 ? 0.04f : 0.0f);
        }
        d.radius3D = radius;
        d.radiusUV = radius * 0.25f;
        d.radiusPx = radiusPx;
        d.opacity = 0.7f;
        d.dragDirX = 0.8f;
        d.dragDirY = -0.6f;
        d.smudgeStrength = 0.9f;
        dabs.push_back(d);
    }
    return dabs;
}

struct AreaCase
{
    const char* name;
    bool brush;
    int smudge; // -1 none, else the carry
    bool smooth;
    bool stencil;
};

struct AreaRun
{
    std::vector<Texel> target, accum, snapshot;
    int64_t texelsDrawn = 0;      // by the batches
    int64_t firstTexelsDrawn = 0; // by the first
};

// Two batches through the paint renderer: the prepass drawn whole before each (`whole`), or asked
// for and drawn by the batches where they read it, over maps that hold another camera's view.
AreaRun paintSphere(PaintRig& rig, const render::PaintReach& reach, const AreaCase& c, int size, bool whole)
{
    const int n = size;
    std::vector<Texel> start(size_t(n * n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            start[size_t(y * n + x)] = {float(x % 7) / 7.0f, float(y % 5) / 5.0f, 0.5f, float((x + y) % 3) / 2.0f};
    AreaRun out;
    const GLuint target = rig.makeTarget(kRgba8, n, start);
    const GLuint snapshot = rig.makeTarget(kRgba8, n, start);
    const GLuint accum = rig.makeTarget(kR8, n, std::vector<Texel>(size_t(n * n), Texel{}));
    if (c.stencil) {
        QImage image(8, 8, QImage::Format_RGBA8888);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixelColor(x, y, QColor(x * 30, 200 - y * 20, 90, 120 + (x * y) % 130));
        rig.paint.setStencilTexture(image);
        rig.paint.setStencilParams(100.0f, 120.0f, 1.3f, 0.4f, 150.0f, 110.0f, 256.0f, 256.0f);
    }
    // Only what is read, so that a read outside what was drawn shows.
    rig.paint.depthDrawAhead = 0;
    PaintRenderer::DepthPrepassInputs pre;
    pre.vao = rig.vao();
    pre.indexCount = rig.indexCount();
    pre.size = size;
    pre.meshGeneration = rig.meshes.meshGeneration();
    // Another camera's maps, which the batches must not read.
    pre.viewProj = orthoTopView();
    rig.paint.dispatchDepthPrepass(pre);
    pre.viewProj = closeSphereView();
    const int64_t drawnBefore = rig.paint.depthTexelsDrawn;
    // Front, seam, pole; silhouette, off the view's edge, far side; the seam again beside the
    // first (partly drawn already).
    const std::vector<std::vector<std::array<float, 3>>> batches{
        {{0.3f, 0.4f, 1.0f}, {0.33f, 0.42f, 1.0f}}, {{1.0f, 0.1f, 0.05f}}, {{0.02f, 1.0f, 0.05f}},
        {{-0.9f, 0.2f, 0.6f}}, {{0.9f, -0.7f, 0.3f}}, {{-0.2f, 0.1f, -1.0f}}, {{1.0f, 0.05f, -0.05f}},
    };
    for (const auto& towards : batches) {
        // A smudge reaches most of the view back along the drag: further than the maps are drawn
        // ahead.
        const std::vector<DabInstance> dabs = sphereDabs(towards, 0.05f, 160.0f);
        if (whole)
            rig.paint.dispatchDepthPrepass(pre);
        else
            rig.paint.requestDepthPrepass(pre);
        PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
        in.mesh = rig.mesh.get();
        in.reach = &reach;
        in.viewProj = pre.viewProj;
        in.cameraPos = {0.4f, 0.9f, 2.1f};
        in.viewportPxW = in.viewportPxH = 256;
        in.color = {0.9f, 0.2f, 0.3f, 1.0f};
        in.hardness = 0.3f;
        in.backfaceCull = in.depthOcclusion = true;
        in.doMasking = c.brush;
        in.snapshotTex = c.brush ? snapshot : 0;
        in.maskAccumTex = c.brush ? accum : 0;
        in.smudge = c.smudge >= 0;
        in.smudgeCarry = uint8_t(std::max(c.smudge, 0));
        in.smooth = c.smooth;
        in.useStencil = c.stencil;
        rig.paint.dispatchPaint(in);
        if (out.firstTexelsDrawn == 0)
            out.firstTexelsDrawn = rig.paint.depthTexelsDrawn - drawnBefore;
    }
    out.texelsDrawn = rig.paint.depthTexelsDrawn - drawnBefore;
    out.target = rig.read(kRgba8, target, n);
    out.accum = rig.read(kR8, accum, n);
    out.snapshot = rig.read(kRgba8, snapshot, n);
    return out;
}

TEST_F(PaintDepthPrepassGlTest, PrepassDrawnWhereReadPaintsAsTheWholePrepass)
{
    const AreaCase cases[] = {
        {"airbrush", false, -1, false, false},         {"airbrush through the stencil", false, -1, false, true},
        {"brush", true, -1, false, false},             {"brush through the stencil", true, -1, false, true},
        {"blend (smudge without carry)", true, 0, false, false}, {"smudge with carry", true, 1, false, false},
        {"box smooth", true, -1, true, false},
    };
    for (int size : {64, 256}) {
        for (const AreaCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            PaintRig wholeRig(gl()), areaRig(gl());
            for (PaintRig* rig : {&wholeRig, &areaRig})
                rig->setMesh(makeUvSphere(1.0f, 96, 48));
            render::MeshPaintBvh bvh;
            bvh.build(*areaRig.mesh);
            render::PaintReach wholeReach, areaReach;
            wholeReach.build(wholeRig.mesh, bvh);
            areaReach.build(areaRig.mesh, bvh);
            const AreaRun whole = paintSphere(wholeRig, wholeReach, c, size, true);
            const AreaRun area = paintSphere(areaRig, areaReach, c, size, false);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(whole.target != std::vector<Texel>(size_t(size * size), whole.target[0]));
            EXPECT_TRUE(area.target == whole.target) << "target";
            EXPECT_TRUE(area.accum == whole.accum) << "accumulation";
            EXPECT_TRUE(area.snapshot == whole.snapshot) << "snapshot";
            // The maps are 1024 texels square here: the first batch drew a part of them (at 64
            // texels a texel's reach on the sphere is most of the view, and a smudge's taps span it).
            const int64_t map = int64_t(wholeRig.paint.depthSize) * wholeRig.paint.depthSize;
            EXPECT_EQ(whole.texelsDrawn, map);
            EXPECT_GT(area.firstTexelsDrawn, 0);
            if (size >= 256 && c.smudge < 0) {
                EXPECT_LT(area.firstTexelsDrawn, map * 2 / 3);
            }
        }
    }
}

} // namespace
} // namespace tsln::test
