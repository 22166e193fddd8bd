// The paint renderer's contract with its callers and its shaders: block layouts as the linked
// programs see them, GL state put back from a hostile start, batches it must drop untouched, the
// camera prepass and its screen-to-UV map, back-face culling and occlusion.
#include "PaintTestRig.h"
#include "render/MeshPaintBvh.h"
#include "render/PaintReach.h"
#include "render/PaintSupport.h"

#include "support/CameraFixtures.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tsln::test {
namespace {

using PaintRendererContractGlTest = GlTest;

// Checks what the paint renderer promises its callers and shaders, by querying the linked
// programs, by comparing GL state around a dispatch and by reading painted texels back. The
// painting tests share one path: build a rig, give it a small mesh, fill a target, adjust the
// inputs from rig.inputs, dispatch, then compare. Tests with occlusion run the depth prepass
// first, because the paint pass judges visibility against what it recorded. Dabs come from one
// helper whose previous and current positions coincide, so each is a point and not a stroke.
DabInstance sphereDab(float x, float y, float z, float radius, float opacity)
{
    DabInstance d;
    d.prevWorldPos[0] = d.currWorldPos[0] = x;
    d.prevWorldPos[1] = d.currWorldPos[1] = y;
    d.prevWorldPos[2] = d.currWorldPos[2] = z;
    d.radius3D = radius;
    d.radiusUV = radius;
    d.radiusPx = radius * 32.0f;
    d.uv[0] = x;
    d.uv[1] = y;
    d.opacity = opacity;
    return d;
}

// Looks a resource up by name and reads one property of it. A name the linker dropped or that was
// misspelt fails the expectation here and returns -1, which matches none of the sizes, bindings or
// offsets the test expects, so it cannot pass by accident. EXPECT is used because ASSERT would
// need a void function.
GLint resourceValue(QOpenGLFunctions_4_5_Core* gl, GLuint program, GLenum interface, const char* name, GLenum prop)
{
    const GLuint index = gl->glGetProgramResourceIndex(program, interface, name);
    EXPECT_NE(index, GL_INVALID_INDEX) << name;
    GLint value = -1;
    if (index != GL_INVALID_INDEX)
        gl->glGetProgramResourceiv(program, interface, index, 1, &prop, 1, nullptr, &value);
    return value;
}

TEST_F(PaintRendererContractGlTest, LinkedProgramsSeeTheBlockLayoutsOfTheCpuMirrors)
{
    PaintRig rig(gl());
    const GLuint paint = rig.paint.paintProgram;
    ASSERT_NE(paint, 0u);
    ASSERT_NE(rig.paint.depthProgram, 0u);
    // The block ends right after its last member: smoothRadius sits at offset 140 and takes 4
    // bytes, giving 144. StencilUbo is likewise its last member's offset, 32, plus 16 bytes.
    EXPECT_EQ(resourceValue(gl(), paint, GL_UNIFORM_BLOCK, "PaintUbo", GL_BUFFER_DATA_SIZE), 144);
    EXPECT_EQ(resourceValue(gl(), paint, GL_UNIFORM_BLOCK, "StencilUbo", GL_BUFFER_DATA_SIZE), 48);
    EXPECT_EQ(resourceValue(gl(), paint, GL_UNIFORM_BLOCK, "PaintUbo", GL_BUFFER_BINDING), 0);
    EXPECT_EQ(resourceValue(gl(), paint, GL_UNIFORM_BLOCK, "StencilUbo", GL_BUFFER_BINDING), 1);
    // Sharing number 1 with StencilUbo is no clash, because GL keeps separate binding points for
    // uniform blocks and shader storage blocks.
    EXPECT_EQ(resourceValue(gl(), paint, GL_SHADER_STORAGE_BLOCK, "DabBuffer", GL_BUFFER_BINDING), 1);
    // 64 bytes is the room for one 4 x 4 float matrix.
    EXPECT_EQ(resourceValue(gl(), rig.paint.depthProgram, GL_UNIFORM_BLOCK, "PaintDepthPushConstants",
                            GL_BUFFER_DATA_SIZE),
              64);
    // Members are looked up by bare name, which works only while the GLSL blocks have no instance
    // name; with one, GL would report them as Block.member. Offsets restart at 0 with stA because
    // it opens the second block. cameraPos at 80 is followed by hardness at 96, so the position
    // occupies a full 16-byte slot.
    const struct {
        const char* name;
        GLint offset;
    } uniforms[] = {{"viewProj", 0},        {"color", 64},         {"cameraPos", 80},    {"hardness", 96},
                    {"flagBits", 100},      {"doMasking", 104},    {"falloffPreset", 108}, {"useIslandMask", 112},
                    {"useUvDistance", 116}, {"stampKind", 120},    {"viewportPxW", 124}, {"viewportPxH", 128},
                    {"erase", 132},         {"smoothMode", 136},   {"smoothRadius", 140}, {"stA", 0},
                    {"stB", 16},            {"stC", 32}};
    for (const auto& u : uniforms)
        EXPECT_EQ(resourceValue(gl(), paint, GL_UNIFORM, u.name, GL_OFFSET), u.offset) << u.name;
    // Each scalar fills the gap behind a three-float vector: prevWorldPos takes bytes 0 to 11 and
    // radius3D follows at 12. A CPU struct with another field order would feed the shader the
    // wrong numbers without any GL error.
    const struct {
        const char* name;
        GLint offset;
    } members[] = {{"dabs[0].prevWorldPos", 0}, {"dabs[0].radius3D", 12}, {"dabs[0].currWorldPos", 16},
                   {"dabs[0].opacity", 28},     {"dabs[0].uv", 32},       {"dabs[0].radiusUV", 40},
                   {"dabs[0].radiusPx", 44},    {"dabs[0].rotation", 48}, {"dabs[0].dragDirX", 52},
                   {"dabs[0].dragDirY", 56},    {"dabs[0].smudgeStrength", 60}};
    for (const auto& m : members)
        EXPECT_EQ(resourceValue(gl(), paint, GL_BUFFER_VARIABLE, m.name, GL_OFFSET), m.offset) << m.name;
    // The last member starts at 60 and takes 4 bytes, so dabs follow each other every 64 bytes
    // with no padding. A different stride would leave dab 0 right and shift every later one.
    EXPECT_EQ(resourceValue(gl(), paint, GL_BUFFER_VARIABLE, "dabs[0].opacity", GL_TOP_LEVEL_ARRAY_STRIDE), 64);
    EXPECT_EQ(gl()->glGetUniformLocation(paint, "dabBase"), PaintRenderer::kDabBaseLocation);
}

// Every piece of state the passes set, as the caller left it.
struct StateSnapshot {
    // Filled by snapshot in a fixed order: 5 capabilities, 4 colour mask flags, the depth mask, 10
    // single integers, then the viewport and scissor boxes, 28 values in all. Two snapshots
    // compare position by position, so the order must be the same for both.
    std::vector<GLint> values;
    // Prints the values in the order they were pushed, so the position of a differing number in a
    // failure message tells which state leaked.
    std::string describe() const
    {
        std::string s;
        for (GLint v : values)
            s += std::to_string(v) + " ";
        return s;
    }
    bool operator==(const StateSnapshot& o) const { return values == o.values; }
};

// Reads the state back from GL itself and not from any record the renderer keeps. To cover another
// piece of state, push it here; comparison and printing pick it up from the list.
StateSnapshot snapshot(QOpenGLFunctions_4_5_Core* gl)
{
    StateSnapshot s;
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_BLEND, GL_FRAMEBUFFER_SRGB, GL_SCISSOR_TEST})
        s.values.push_back(gl->glIsEnabled(cap));
    GLboolean mask[4];
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s.values.insert(s.values.end(), mask, mask + 4);
    // This query writes a single boolean, so only mask[0] is new; the other three still hold the
    // colour mask.
    gl->glGetBooleanv(GL_DEPTH_WRITEMASK, mask);
    s.values.push_back(mask[0]);
    for (GLenum name : {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
                        GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_DRAW_FRAMEBUFFER_BINDING,
                        GL_READ_FRAMEBUFFER_BINDING, GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING}) {
        GLint v = 0;
        gl->glGetIntegerv(name, &v);
        s.values.push_back(v);
    }
    GLint box[4];
    for (GLenum name : {GL_VIEWPORT, GL_SCISSOR_BOX}) {
        gl->glGetIntegerv(name, box);
        s.values.insert(s.values.end(), box, box + 4);
    }
    return s;
}

// A caller state that would break every pass relying on defaults.
struct HostileState {
    // Sets state under which a pass that forgets to set its own would draw nothing or draw in the
    // wrong place. The framebuffer and vertex array are the caller's own objects, so a pass that
    // puts back 0 in place of the previous binding is caught too.
    HostileState(QOpenGLFunctions_4_5_Core* g, GLuint fbo, GLuint vao) : gl(g)
    {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // Four different numbers, so a restore that swaps position with size shows up in the
        // snapshot.
        gl->glViewport(3, 4, 5, 6);
        gl->glEnable(GL_CULL_FACE);
        // Drops every triangle whichever way it winds, so a pass that leaves culling on rasterises
        // nothing.
        gl->glCullFace(GL_FRONT_AND_BACK);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_NEVER);
        gl->glEnable(GL_BLEND);
        // Source times zero plus destination times one keeps the target as it was. The MIN and MAX
        // equations below ignore these factors, so a pass has to set both factors and equations to
        // blend properly.
        gl->glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ZERO, GL_ONE);
        gl->glBlendEquationSeparate(GL_MIN, GL_MAX);
        gl->glEnable(GL_FRAMEBUFFER_SRGB);
        gl->glEnable(GL_SCISSOR_TEST);
        // Limits drawing to the single texel (0, 0), far from the centre texel that the test
        // reads.
        gl->glScissor(0, 0, 1, 1);
        gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        gl->glDepthMask(GL_FALSE);
        gl->glBindVertexArray(vao);
    }
    // Puts bindings, switches, functions and masks back to the GL defaults at the end of the
    // scope, so the readback and the textures made for the next case are not handled under closed
    // masks and a 1 x 1 scissor.
    ~HostileState()
    {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDisable(GL_CULL_FACE);
        gl->glCullFace(GL_BACK);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LESS);
        gl->glDisable(GL_BLEND);
        gl->glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        gl->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl->glDisable(GL_FRAMEBUFFER_SRGB);
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glDepthMask(GL_TRUE);
        gl->glBindVertexArray(0);
    }
    QOpenGLFunctions_4_5_Core* gl;
};

// Runs four combinations of deposit path and reach. Each must give the right colour and leave the
// caller's state alone; checking only the state would let a pass succeed by drawing nothing.
TEST_F(PaintRendererContractGlTest, PassesPaintFromAHostileStateAndPutItBack)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const int n = 32;
    GLuint callerFbo = 0, callerColour = rig.makeTarget(kRgba8, 8, {});
    gl()->glCreateFramebuffers(1, &callerFbo);
    gl()->glNamedFramebufferTexture(callerFbo, GL_COLOR_ATTACHMENT0, callerColour, 0);
    GLuint otherVao = 0;
    gl()->glCreateVertexArrays(1, &otherVao);

    const std::vector<Texel> fresh(size_t(n * n), Texel{0.0f, 0.0f, 0.0f, 0.0f});
    const std::vector<DabInstance> dabs{sphereDab(0.5f, 0.5f, 0.0f, 0.25f, 1.0f)};
    render::MeshPaintBvh bvh;
    bvh.build(*rig.mesh);
    render::PaintReach reach;
    reach.build(rig.mesh, bvh);
    for (const auto& [brush, reached] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(brush ? "brush path" : "airbrush path") + (reached ? ", reached" : ", whole mesh"));
        const GLuint target = rig.makeTarget(kSrgb8Alpha8, n, fresh);
        PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
        // The reach was built from this same mesh, so mesh, set index and reach have to describe
        // the same geometry.
        in.mesh = rig.mesh.get();
        in.setIndex = 0;
        in.reach = reached ? &reach : nullptr;
        in.color = {0.5f, 0.5f, 0.5f, 1.0f};
        // Preset 5 is the flat falloff. The probed texel centre lies at 16.5 / 32 = 0.516 and not
        // at the dab's centre 0.5, so a falling profile could leave it slightly short of full
        // opacity.
        in.falloffPreset = 5;
        in.backfaceCull = true;
        in.depthOcclusion = true;
        in.restoreFbo = callerFbo;
        // The brush path lays its colour over a snapshot of the target taken before the stroke and
        // gathers opacity in a separate texture. Both therefore start out matching a fresh target:
        // same texels, zero accumulation.
        if (brush) {
            in.doMasking = true;
            in.snapshotTex = rig.makeTarget(kSrgb8Alpha8, n, fresh, false);
            in.maskAccumTex = rig.makeFloatTexture(GL_R16F, n, std::vector<float>(size_t(n * n), 0.0f));
        }
        // Declared outside the scope so that both outlive the hostile state; the comparison runs
        // after its destructor, while the snapshots were taken before it.
        StateSnapshot before, after;
        {
            HostileState hostile(gl(), callerFbo, otherVao);
            before = snapshot(gl());
            PaintRenderer::DepthPrepassInputs pre;
            pre.vao = rig.vao();
            pre.indexCount = rig.indexCount();
            pre.viewProj = orthoTopView();
            pre.restoreFbo = callerFbo;
            rig.paint.dispatchDepthPrepass(pre);
            // Compared between the two passes, so a leak is blamed on the prepass and not on the
            // paint pass that follows.
            EXPECT_EQ(snapshot(gl()), before) << "prepass: " << snapshot(gl()).describe() << "vs " << before.describe();
            rig.paint.dispatchPaint(in);
            after = snapshot(gl());
        }
        EXPECT_EQ(after, before) << after.describe() << "vs " << before.describe();
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
        // The centre is painted fully: mid-grey stored sRGB-encoded, as a fill of that grey would be.
        const Texel centre = rig.read(kSrgb8Alpha8, target, n)[size_t(n / 2 * n + n / 2)];
        // The input colour is linear. 0.5 encodes to 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, which is
        // 187.5 of 255 and is stored as 188. Alpha is not encoded and stays 1. Writing without the
        // sRGB conversion would store about 128.
        EXPECT_NEAR(centre[0], 188.0f / 255.0f, 1.0f / 255.0f);
        EXPECT_NEAR(centre[3], 1.0f, 1.0f / 255.0f);
    }
    gl()->glDeleteFramebuffers(1, &callerFbo);
    gl()->glDeleteVertexArrays(1, &otherVao);
}

TEST_F(PaintRendererContractGlTest, RefusedBatchesLeaveTargetAndStateUntouched)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const int n = 16;
    const std::vector<Texel> start(size_t(n * n), Texel{0.2f, 0.4f, 0.6f, 1.0f});
    const std::vector<DabInstance> dabs{sphereDab(0.5f, 0.5f, 0.0f, 0.4f, 1.0f)};
    // Each case takes the same inputs and changes them through one function. Lambdas without
    // captures convert to plain function pointers, which keeps the table a simple array.
    const struct {
        const char* name;
        void (*spoil)(PaintRenderer::PaintInputs&);
    } cases[] = {
        {"eraser without accumulation", [](PaintRenderer::PaintInputs& in) { in.erase = true; }},
        {"smooth without snapshot", [](PaintRenderer::PaintInputs& in) { in.smooth = true; }},
        {"smudge without masking",
         [](PaintRenderer::PaintInputs& in) {
             in.smudge = true;
             in.doMasking = false;
         }},
        {"no dabs", [](PaintRenderer::PaintInputs& in) { in.dabCount = 0; }},
        {"no indices", [](PaintRenderer::PaintInputs& in) { in.indexCount = 0; }},
    };
    for (const auto& c : cases) {
        const GLuint target = rig.makeTarget(kRgba8, n, start);
        PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
        in.color = {1.0f, 0.0f, 0.0f, 1.0f};
        in.doMasking = true;
        in.maskAccumTex = rig.makeFloatTexture(GL_R16F, n, {});
        c.spoil(in);
        // Taken after the textures are made and the inputs spoiled, so that only the dispatch
        // itself can cause a difference.
        const StateSnapshot before = snapshot(gl());
        rig.paint.dispatchPaint(in);
        EXPECT_EQ(snapshot(gl()), before) << c.name;
        const std::vector<Texel> got = rig.read(kRgba8, target, n);
        // Red paint would move the first channel from 0.2 toward 1 and the second from 0.4 toward
        // 0, so comparing these two with a tolerance of 0.01 is enough to notice it, while 8-bit
        // rounding stays below that.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), start.begin(), [](const Texel& a, const Texel& b) {
            return std::abs(a[0] - b[0]) < 0.01f && std::abs(a[1] - b[1]) < 0.01f;
        })) << c.name;
    }
}

// A dab whose numbers are damaged paints nothing on either path, rather than undefined texels.
TEST_F(PaintRendererContractGlTest, DamagedDabsPaintNothing)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const int n = 16;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Texel> start(size_t(n * n), Texel{0.2f, 0.4f, 0.6f, 0.8f});
    const struct {
        const char* name;
        // Chooses the distance measure the shader uses, so that the damaged field is one that
        // takes part: world centre and radius3D when false, uv and radiusUV when true.
        bool uvSpace;
        void (*damage)(DabInstance&, float);
    } cases[] = {
        {"radius", false, [](DabInstance& d, float bad) { d.radius3D = bad; }},
        {"centre", false, [](DabInstance& d, float bad) { d.currWorldPos[0] = bad; }},
        {"opacity", false, [](DabInstance& d, float bad) { d.opacity = bad; }},
        {"uv radius", true, [](DabInstance& d, float bad) { d.radiusUV = bad; }},
        {"uv centre", true, [](DabInstance& d, float bad) { d.uv[1] = bad; }},
    };
    for (const auto& c : cases) {
        for (const bool brush : {false, true}) {
            // Built afresh for each path, so that just one field is NaN and nothing carries over
            // from the previous case.
            DabInstance dab = sphereDab(0.5f, 0.5f, 0.0f, 0.3f, 1.0f);
            c.damage(dab, nan);
            const std::vector<DabInstance> dabs{dab};
            const GLuint target = rig.makeTarget(kRgba8, n, start);
            PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
            in.color = {1.0f, 0.0f, 0.0f, 1.0f};
            in.useUvDistance = c.uvSpace;
            if (brush) {
                in.doMasking = true;
                in.snapshotTex = rig.makeTarget(kRgba8, n, start, false);
                in.maskAccumTex = rig.makeFloatTexture(GL_R16F, n, std::vector<float>(size_t(n * n), 0.0f));
            }
            rig.paint.dispatchPaint(in);
            const std::vector<Texel> got = rig.read(kRgba8, target, n);
            // Checks all four channels of every texel, alpha included, since a NaN that reached
            // the blend could damage any of them. ASSERT stops at the first bad texel and avoids a
            // flood of messages.
            for (size_t i = 0; i < got.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(got[i][size_t(ch)], start[i][size_t(ch)], 1.0f / 255.0f)
                        << c.name << (brush ? " brush" : " airbrush") << " texel " << i;
        }
    }
}

// With the sub-mesh table only the painted texture set's faces are rasterised.
TEST_F(PaintRendererContractGlTest, SetIndexDrawsOnlyThatMaterialsSubMeshes)
{
    PaintRig rig(gl());
    rig.setMesh(makeTwoMaterialCube());
    const int n = 24;
    // Radius 2 around the middle of UV space covers the whole atlas, whose corners are only 0.71
    // away. The falloff is flat and distance is measured in UV, so a face left unpainted was not
    // drawn, and not merely out of reach.
    DabInstance dab = sphereDab(0.5f, 0.5f, 0.0f, 2.0f, 1.0f);
    const std::vector<DabInstance> dabs{dab};
    // Face f of the cube lies in atlas cell (f % 3, f / 3); faces 4 and 5 are material 1.
    const struct {
        // -1 paints the whole mesh regardless of material. 5 matches no sub-mesh, which must draw
        // nothing and still restore the state.
        int32_t setIndex;
        bool painted[6];
    } cases[] = {{-1, {true, true, true, true, true, true}},
                 {0, {true, true, true, true, false, false}},
                 {1, {false, false, false, false, true, true}},
                 {5, {false, false, false, false, false, false}}};
    for (const auto& c : cases) {
        const GLuint target = rig.makeTarget(kR8, n, std::vector<Texel>(size_t(n * n), Texel{}));
        PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
        in.mesh = rig.mesh.get();
        in.setIndex = c.setIndex;
        in.useUvDistance = true;
        in.falloffPreset = 5;
        in.color = {1.0f, 1.0f, 0.0f, 1.0f};
        const StateSnapshot before = snapshot(gl());
        rig.paint.dispatchPaint(in);
        EXPECT_EQ(snapshot(gl()), before);
        const std::vector<Texel> got = rig.read(kR8, target, n);
        for (int f = 0; f < 6; ++f) {
            // Middle of the face's atlas cell. With 24 texels a cell is 8 wide and 12 high, so
            // face 4 is in column 1, row 1 and is probed at (12, 18).
            const int x = 4 + 8 * (f % 3), y = 6 + 12 * (f / 3);
            EXPECT_NEAR(got[size_t(y * n + x)][0], c.painted[f] ? 1.0f : 0.0f, 1e-3f)
                << "set " << c.setIndex << " face " << f;
        }
    }
}

TEST_F(PaintRendererContractGlTest, PrepassMapsScreenPixelsToTheFrontSurfaceUv)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    // The size already stands at 1024 before any prepass has run.
    EXPECT_EQ(rig.paint.depthSize, 1024);
    // Zoomed out: the unit quad fills the middle half of the view.
    PaintRenderer::DepthPrepassInputs in;
    in.vao = rig.vao();
    in.indexCount = rig.indexCount();
    // Column-major: the last four numbers are the translation, so x and y become x - 0.5 and y -
    // 0.5. The quad spans -0.5 to 0.5 in clip space, which is pixels 256 to 768 of 1024.
    in.viewProj = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -0.5f, -0.5f, 0.0f, 1.0f};
    // Below the minimum, so it is raised to 1024 and the pixel positions below refer to that size.
    in.size = 512;
    rig.paint.dispatchDepthPrepass(in);
    ASSERT_EQ(rig.paint.depthSize, 1024);
    const GLuint depthTex = rig.paint.depthTex, uvTex = rig.paint.screenUvTex;

    const int n = rig.paint.depthSize;
    std::vector<float> uv(size_t(n) * size_t(n) * 2);
    gl()->glGetTextureImage(uvTex, 0, GL_RG, GL_FLOAT, GLsizei(uv.size() * sizeof(float)), uv.data());
    // A covered pixel holds u = (x + 0.5 - 256) / 512, and v likewise from y. For x = 300 that is
    // 0.087, within the tolerance of 2e-3, about one pixel's worth of UV. The last two pixels miss
    // the quad and must hold -1, a value no surface UV here can take.
    const struct {
        int x, y;
        float u, v;
    } pixels[] = {{512, 512, 0.5f, 0.5f}, {300, 700, 0.0879f, 0.8691f}, {767, 256, 0.999f, 0.0f},
                  {100, 100, -1.0f, -1.0f}, {900, 500, -1.0f, -1.0f}};
    for (const auto& p : pixels) {
        const size_t i = (size_t(p.y) * size_t(n) + size_t(p.x)) * 2;
        EXPECT_NEAR(uv[i], p.u, 2e-3f) << p.x << ", " << p.y;
        EXPECT_NEAR(uv[i + 1], p.v, 2e-3f) << p.x << ", " << p.y;
    }

    // Same clamped size: the same textures; a larger request is clamped to the maximum.
    in.size = 1000;
    rig.paint.dispatchDepthPrepass(in);
    EXPECT_EQ(rig.paint.depthTex, depthTex);
    EXPECT_EQ(rig.paint.screenUvTex, uvTex);
    in.size = 8192;
    rig.paint.dispatchDepthPrepass(in);
    EXPECT_EQ(rig.paint.depthSize, 4096);
}

// Three faces in their own UV islands under the top camera: a front face, a face hidden `gap` behind
// it and a face turned away, nearer to the camera than both.
std::shared_ptr<Mesh> makeLayeredFaces(float gap = 0.5f)
{
    auto mesh = std::make_shared<Mesh>();
    // Adds a unit square at height z, mapped to a UV square with sides of 0.3. For a face turned
    // away only the corner order changes while each corner keeps its UV, so its winding is
    // reversed in UV space as well as in the world.
    auto quad = [&](float z, bool towardCamera, float u0, float v0) {
        const float p[4][3] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
        const float uv[4][2] = {{u0, v0}, {u0 + 0.3f, v0}, {u0 + 0.3f, v0 + 0.3f}, {u0, v0 + 0.3f}};
        if (towardCamera) {
            appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
            appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        } else {
            appendTriangle(*mesh, p[0], p[2], p[1], uv[0], uv[2], uv[1]);
            appendTriangle(*mesh, p[0], p[3], p[2], uv[0], uv[3], uv[2]);
        }
    };
    quad(0.0f, true, 0.05f, 0.05f);  // front
    quad(-gap, true, 0.6f, 0.05f);   // hidden
    quad(0.5f, false, 0.05f, 0.6f);  // turned away
    finishMesh(*mesh);
    return mesh;
}

TEST_F(PaintRendererContractGlTest, CullingAndOcclusionKeepPaintOnTheVisibleSurface)
{
    PaintRig rig(gl());
    rig.setMesh(makeLayeredFaces());
    rig.prepass();
    const int n = 32;
    // Radius 2 reaches every corner of all three faces, the farthest being 0.87 away, so a face
    // that stays bare was rejected by culling or occlusion and not by distance.
    const std::vector<DabInstance> dabs{sphereDab(0.5f, 0.5f, 0.0f, 2.0f, 1.0f)};
    // Texels at the middle of the front, hidden and turned-away islands.
    const int probes[3] = {(6 * n + 6), (6 * n + 24), (24 * n + 6)};
    // Occlusion alone still paints the front face although the turned-away one lies between it and
    // the camera, so the prepass must not let faces turned away count as occluders. Culling alone
    // keeps the hidden face, because that one does look at the camera.
    const struct {
        bool cull, occlusion;
        bool painted[3];
    } cases[] = {{false, false, {true, true, true}},
                 {true, false, {true, true, false}},
                 {false, true, {true, false, true}},
                 {true, true, {true, false, false}}};
    for (const auto& c : cases) {
        const GLuint target = rig.makeTarget(kR8, n, std::vector<Texel>(size_t(n * n), Texel{}));
        PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
        in.color = {1.0f, 1.0f, 0.0f, 1.0f};
        in.falloffPreset = 5;
        in.backfaceCull = c.cull;
        in.depthOcclusion = c.occlusion;
        rig.paint.dispatchPaint(in);
        const std::vector<Texel> got = rig.read(kR8, target, n);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[size_t(probes[i])][0], c.painted[i] ? 1.0f : 0.0f, 1e-3f)
                << "cull " << c.cull << " occlusion " << c.occlusion << " face " << i;
    }
}

TEST_F(PaintRendererContractGlTest, OcclusionSparesAFaceJustBehindTheFrontUnderBothProjections)
{
    const int n = 32;
    const std::vector<DabInstance> dabs{sphereDab(0.5f, 0.5f, 0.0f, 2.0f, 1.0f)};
    const int front = 6 * n + 6;
    const int hidden = 6 * n + 24;
    const QVector3D eye(0.5f, 0.5f, 2.5f);
    // The smallest gap limits the depth tolerance: a bias worth more than 0.02 would let paint
    // through to the hidden face, while one that is too small would make the front face reject
    // itself.
    for (const float gap : {0.02f, 0.1f, 0.5f, 1.0f}) {
        PaintRig rig(gl());
        rig.setMesh(makeLayeredFaces(gap));
        for (const bool orthographic : {true, false}) {
            SCOPED_TRACE(testing::Message() << (orthographic ? "orthographic" : "perspective") << ", gap " << gap);
            // Used by both the prepass and the paint pass. The two have to agree, or the surface
            // would be compared with depths recorded from another view. Perspective depth is not
            // linear in distance, which is why both projections are tried.
            const std::array<float, 16> camera =
                render::columnMajor(viewportCamera(orthographic, eye, QVector3D(0.5f, 0.5f, 0.0f)));
            PaintRenderer::DepthPrepassInputs pre;
            pre.vao = rig.vao();
            pre.indexCount = rig.indexCount();
            pre.viewProj = camera;
            // The smallest allowed depth map has the largest pixels, the harder case for telling
            // close surfaces apart.
            pre.size = PaintRenderer::kDepthSizeMin;
            rig.paint.dispatchDepthPrepass(pre);
            // The run without occlusion proves that the dab reaches the hidden face; only then
            // does its absence in the second run say something about occlusion.
            for (const bool occlusion : {false, true}) {
                const GLuint target = rig.makeTarget(kR8, n, std::vector<Texel>(size_t(n * n), Texel{}));
                PaintRenderer::PaintInputs in = rig.inputs(target, n, dabs);
                in.viewProj = camera;
                in.cameraPos = {eye.x(), eye.y(), eye.z()};
                in.color = {1.0f, 1.0f, 0.0f, 1.0f};
                in.falloffPreset = 5;
                in.backfaceCull = in.depthOcclusion = occlusion;
                rig.paint.dispatchPaint(in);
                const std::vector<Texel> got = rig.read(kR8, target, n);
                EXPECT_NEAR(got[size_t(front)][0], 1.0f, 1e-3f) << "front, occlusion " << occlusion;
                EXPECT_NEAR(got[size_t(hidden)][0], occlusion ? 0.0f : 1.0f, 1e-3f) << "hidden, occlusion " << occlusion;
            }
        }
    }
}

} // namespace
} // namespace tsln::test
