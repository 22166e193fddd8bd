// The masked deposits of the brush path (saturation, eraser, box smooth, reveal, blend and smudge
// with their mix modes) and the gates every deposit passes (selection, island clip, stencil),
// against CPU formulas on small targets.
#include "PaintOracle.h"
#include "PaintTestRig.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tsln::test {
namespace {

constexpr int kN = 32;
using PaintDepositsGlTest = GlTest;

DabInstance uvDab(float u, float v, float radius, float opacity)
{
    DabInstance d;
    d.prevWorldPos[0] = d.currWorldPos[0] = u;
    d.prevWorldPos[1] = d.currWorldPos[1] = v;
    d.radius3D = d.radiusUV = radius;
    d.radiusPx = radius * float(kN);
    d.uv[0] = u;
    d.uv[1] = v;
    d.opacity = opacity;
    return d;
}

std::vector<Texel> texelsOf(const std::function<Texel(int, int)>& at)
{
    std::vector<Texel> t(size_t(kN * kN));
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x)
            t[size_t(y * kN + x)] = at(x, y);
    return t;
}

Texel q8(Texel t)
{
    for (float& c : t)
        c = oracle::quantise8(c);
    return t;
}

// A brush-path batch over `start` on a fresh accumulation. It owns its dabs, which the inputs
// point to only while it paints.
struct BrushRun {
    GLuint target = 0, snapshot = 0;
    std::vector<DabInstance> dabs;
    PaintRenderer::PaintInputs in;

    void paint(PaintRig& rig)
    {
        in.dabs = dabs.data();
        in.dabCount = int32_t(dabs.size());
        rig.paint.dispatchPaint(in);
        in.dabs = nullptr;
    }
};

BrushRun brushBatch(PaintRig& rig, const TargetFormat& format, const std::vector<Texel>& start,
                    const std::vector<DabInstance>& dabs)
{
    BrushRun run;
    run.target = rig.makeTarget(format, kN, start);
    run.snapshot = rig.makeTarget(format, kN, start, false);
    run.dabs = dabs;
    run.in = rig.inputs(run.target, kN, dabs);
    run.in.dabs = nullptr;
    run.in.doMasking = true;
    run.in.snapshotTex = run.snapshot;
    run.in.maskAccumTex = rig.makeFloatTexture(GL_R16F, kN, std::vector<float>(size_t(kN * kN), 0.0f));
    run.in.useUvDistance = true;
    run.in.falloffPreset = 5; // constant: f = 1 inside the edge band
    return run;
}

// Texels whose centre is well inside (f = 1) or well outside (untouched) a UV dab.
enum class Where { Inside, Outside, Edge };
Where whereIn(const DabInstance& d, int x, int y)
{
    const float u = (float(x) + 0.5f) / float(kN), v = (float(y) + 0.5f) / float(kN);
    const float t = std::hypot(u - d.uv[0], v - d.uv[1]) / d.radiusUV;
    const float band = 2.5f / (float(kN) * d.radiusUV);
    return t < 1.0f - band ? Where::Inside : t > 1.0f + band ? Where::Outside : Where::Edge;
}

void expectTexel(const Texel& got, const Texel& want, int components, float tolerance, const char* what, int x, int y)
{
    for (int c = 0; c < components; ++c)
        EXPECT_NEAR(got[size_t(c)], want[size_t(c)], tolerance) << what << " texel " << x << ", " << y << " c" << c;
}

TEST_F(PaintDepositsGlTest, OverlappingDabsOfOneStrokeMoveATexelAtMostHalfWayAtOpacityHalf)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const Texel startTexel = q8({0.2f, 0.5f, 0.7f, 1.0f});
    std::vector<DabInstance> dabs;
    for (int i = 0; i < 12; ++i)
        dabs.push_back(uvDab(0.45f + 0.01f * float(i), 0.5f, 0.3f, 0.5f));
    BrushRun run = brushBatch(rig, kRgba8, texelsOf([&](int, int) { return startTexel; }), dabs);
    run.in.color = {0.9f, 0.1f, 0.1f, 1.0f};
    run.in.falloffPreset = 0;
    run.paint(rig);
    const std::vector<Texel> got = rig.read(kRgba8, run.target, kN);
    for (int c = 0; c < 3; ++c) {
        const float half = 0.5f * (run.in.color[size_t(c)] - startTexel[size_t(c)]);
        for (const Texel& t : got)
            EXPECT_LE(std::abs(t[size_t(c)] - startTexel[size_t(c)]), std::abs(half) + 1.5f / 255.0f);
        EXPECT_NEAR(got[size_t(kN / 2 * kN + kN / 2)][size_t(c)], startTexel[size_t(c)] + half, 1.5f / 255.0f);
    }
}

// The eraser lowers coverage and keeps colour; a value-only target has no coverage to lower.
TEST_F(PaintDepositsGlTest, EraserLowersCoverageInEveryLayout)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const DabInstance dab = uvDab(0.5f, 0.5f, 0.3f, 0.75f);
    const struct {
        TargetFormat format;
        Texel start, inside;
    } cases[] = {
        {kRgba8, q8({0.2f, 0.5f, 0.7f, 0.8f}), {0.2f, 0.5f, 0.7f, 0.2f}},
        {kSrgb8Alpha8, q8({0.2f, 0.5f, 0.7f, 1.0f}), {0.2f, 0.5f, 0.7f, 0.25f}},
        {kRg8, q8({0.6f, 1.0f, 0.0f, 1.0f}), {0.6f, 0.25f, 0.0f, 1.0f}},
        {kRg16f, {0.6f, 0.5f, 0.0f, 1.0f}, {0.6f, 0.125f, 0.0f, 1.0f}},
        {kR8, q8({0.6f, 0.0f, 0.0f, 1.0f}), {0.6f, 0.0f, 0.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        BrushRun run = brushBatch(rig, c.format, texelsOf([&](int, int) { return c.start; }), {dab});
        run.in.erase = true;
        run.in.color = {1.0f, 0.0f, 0.0f, 1.0f};
        run.paint(rig);
        const std::vector<Texel> got = rig.read(c.format, run.target, kN);
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x) {
                const Where w = whereIn(dab, x, y);
                if (w != Where::Edge)
                    expectTexel(got[size_t(y * kN + x)], w == Where::Inside ? c.inside : c.start, c.format.components,
                                1.6f / 255.0f, c.format.name, x, y);
            }
    }
}

// Box smooth and reveal mix the snapshot with a blurred version of it, colours weighted by
// coverage; a texel whose whole box is transparent keeps its value.
TEST_F(PaintDepositsGlTest, SmoothAndRevealMatchTheirCpuFormulas)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    // Columns of colour; the left quarter is fresh, the next quarter half covered.
    const std::vector<Texel> start = texelsOf([](int x, int y) {
        const float a = x < kN / 4 ? 0.0f : x < kN / 2 ? 0.5f : 1.0f;
        return a == 0.0f ? Texel{0.0f, 0.0f, 0.0f, 0.0f}
                         : q8({float(x % 3) / 2.0f, float(y % 4) / 3.0f, 0.3f, a});
    });
    const std::vector<Texel> blurred = texelsOf([](int x, int y) {
        return q8({0.8f, float(x) / float(kN), float(y) / float(kN), x < kN / 4 ? 0.0f : 0.6f});
    });
    const DabInstance dab = uvDab(0.5f, 0.5f, 0.45f, 0.7f);
    auto snapshotAt = [&](int x, int y) {
        return oracle::decode(kRgba8, start[size_t(std::clamp(y, 0, kN - 1) * kN + std::clamp(x, 0, kN - 1))]);
    };
    for (const bool reveal : {false, true}) {
        SCOPED_TRACE(reveal ? "reveal" : "box smooth");
        BrushRun run = brushBatch(rig, kRgba8, start, {dab});
        run.in.smooth = true;
        run.in.smoothRadius = 2;
        if (reveal) {
            run.in.useBlurredSnapshot = true;
            run.in.blurredSnapshotTex = rig.makeTarget(kRgba8, kN, blurred);
        }
        run.paint(rig);
        const std::vector<Texel> got = rig.read(kRgba8, run.target, kN);
        int checked = 0;
        for (int y = 0; y < kN; ++y) {
            for (int x = 0; x < kN; ++x) {
                if (whereIn(dab, x, y) != Where::Inside)
                    continue;
                const oracle::Straight s = snapshotAt(x, y);
                oracle::Straight b = s;
                if (reveal) {
                    b = oracle::decode(kRgba8, blurred[size_t(y * kN + x)]);
                } else {
                    float r = 0, g = 0, bl = 0, a = 0, count = 0;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const oracle::Straight t = snapshotAt(x + dx, y + dy);
                            r += t.a * t.r;
                            g += t.a * t.g;
                            bl += t.a * t.b;
                            a += t.a;
                            count += 1;
                        }
                    if (a > 1e-6f)
                        b = {r / a, g / a, bl / a, a / count};
                }
                const Texel want = oracle::encode(kRgba8, oracle::coverageMix(s, b, 0.7f));
                expectTexel(got[size_t(y * kN + x)], want, 4, 2.0f / 255.0f, "", x, y);
                ++checked;
            }
        }
        EXPECT_GT(checked, 400);
    }
}

// The camera sees the quad shifted by half a prepass pixel, so that every texel centre falls on a
// prepass pixel centre and the screen-to-UV map returns texel centres exactly.
std::array<float, 16> halfPixelShiftedTopView(int prepassSize)
{
    std::array<float, 16> m = orthoTopView();
    m[12] += 1.0f / float(prepassSize);
    m[13] += 1.0f / float(prepassSize);
    return m;
}

// Blend and smudge gather seven texels behind each texel along the drag (one texel apart here)
// and mix them in by the mode; with carry the snapshot follows every dab, without it stays.
TEST_F(PaintDepositsGlTest, BlendAndSmudgeGatherAlongTheDragAndMixByMode)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    PaintRenderer::DepthPrepassInputs pre;
    pre.vao = rig.vao();
    pre.indexCount = rig.indexCount();
    pre.viewProj = halfPixelShiftedTopView(1024);
    pre.size = 1024;
    rig.paint.dispatchDepthPrepass(pre);

    DabInstance dab = uvDab(0.5f, 0.5f, 0.35f, 0.8f);
    dab.radiusPx = 6.0f; // with a 32-pixel view: seven taps one texel apart
    dab.dragDirX = 1.0f;
    dab.smudgeStrength = 0.9f;
    const struct {
        const char* name;
        TargetFormat format;
        uint8_t carry;
        int mixMode;
    } cases[] = {
        {"blend none", kRgba8, 0, 0},         {"smudge none", kRgba8, 1, 0},
        {"blend additive", kRgba8, 0, 1},     {"smudge subtractive", kRgba8, 1, 2},
        {"blend perceptual", kRgba8, 0, 3},   {"smudge perceptual srgb", kSrgb8Alpha8, 1, 3},
        {"blend value coverage", kRg8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Texel> start = texelsOf([&](int x, int y) {
            if (c.format.components == 2)
                return q8({float(x % 5) / 4.0f, x % 7 == 0 ? 0.0f : 1.0f, 0.0f, 1.0f});
            return q8({float(x % 5) / 4.0f, float((x * 3 + y) % 7) / 6.0f, 0.4f, x % 7 == 0 ? 0.0f : 1.0f});
        });
        BrushRun run = brushBatch(rig, c.format, start, {dab});
        run.in.viewProj = pre.viewProj;
        run.in.smudge = true;
        run.in.smudgeCarry = c.carry;
        run.in.smudgeMixMode = c.mixMode;
        run.paint(rig);
        const std::vector<Texel> got = rig.read(c.format, run.target, kN);

        int checked = 0;
        for (int y = 0; y < kN; ++y) {
            for (int x = 0; x < kN; ++x) {
                if (whereIn(dab, x, y) != Where::Inside)
                    continue;
                const oracle::Straight s = oracle::decode(c.format, start[size_t(y * kN + x)]);
                float sr = 0, sg = 0, sb = 0, sa = 0, sw = 0;
                for (int i = 0; i <= 6; ++i) {
                    if (x - i < 0)
                        continue;
                    const float w = float(i + 1) / 28.0f;
                    const oracle::Straight t = oracle::decode(c.format, start[size_t(y * kN + x - i)]);
                    sr += w * t.a * t.r;
                    sg += w * t.a * t.g;
                    sb += w * t.a * t.b;
                    sa += w * t.a;
                    sw += w;
                }
                const oracle::Straight m = sa > 1e-6f ? oracle::Straight{sr / sa, sg / sa, sb / sa, sa / sw} : s;
                // Smudge takes f (1 inside) times the strength, blend the accumulation (the opacity).
                const float k = (c.carry ? 1.0f : dab.opacity) * dab.smudgeStrength;
                const float ka = c.carry ? k * 0.4f : k;
                const float kw = (s.a * (1 - k) + m.a * k) > 0 ? m.a * k / (s.a * (1 - k) + m.a * k) : 0.0f;
                oracle::Straight out{0, 0, 0, s.a + (m.a - s.a) * ka};
                if (c.mixMode == 3) {
                    // Stored values are the sRGB-encoded ones the mix is defined on, for both targets.
                    const Texel sx = start[size_t(y * kN + x)];
                    const Texel mx = oracle::encode(c.format, m);
                    const auto p = oracle::perceptualMix({sx[0], sx[1], sx[2]}, {mx[0], mx[1], mx[2]}, kw);
                    const Texel want{p[0], p[1], p[2], out.a};
                    expectTexel(got[size_t(y * kN + x)], want, 4, 3.0f / 255.0f, c.name, x, y);
                    ++checked;
                    continue;
                }
                const float srgbS[3] = {s.r, s.g, s.b}, srgbM[3] = {m.r, m.g, m.b};
                float rgb[3];
                for (int ch = 0; ch < 3; ++ch) {
                    float combined = srgbM[ch];
                    if (c.mixMode == 1)
                        combined = 1 - (1 - srgbS[ch]) * (1 - srgbM[ch]);
                    else if (c.mixMode == 2)
                        combined = srgbS[ch] * srgbM[ch];
                    rgb[ch] = srgbS[ch] + (combined - srgbS[ch]) * kw;
                }
                out.r = rgb[0];
                out.g = rgb[1];
                out.b = rgb[2];
                expectTexel(got[size_t(y * kN + x)], oracle::encode(c.format, out), c.format.components,
                            2.5f / 255.0f, c.name, x, y);
                ++checked;
            }
        }
        EXPECT_GT(checked, 200);

        // With carry the snapshot is the target after the dab; without, it is the pre-stroke image.
        const std::vector<Texel> snapshot = rig.read(c.format, run.snapshot, kN);
        const std::vector<Texel>& wantSnapshot = c.carry ? got : start;
        for (size_t i = 0; i < snapshot.size(); i += 37)
            expectTexel(snapshot[i], wantSnapshot[i], c.format.components, 1.0f / 255.0f, "snapshot", int(i % kN),
                        int(i / kN));
    }
}

// Selection and island clip scale every deposit; a texel outside the island is never touched.
TEST_F(PaintDepositsGlTest, SelectionAndIslandMaskScaleTheDeposit)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    const std::vector<DabInstance> dabs{uvDab(0.5f, 0.5f, 0.45f, 1.0f)};
    const struct {
        float selection, island;
        bool brush;
    } cases[] = {{0.25f, 1.0f, false}, {1.0f, 0.5f, false}, {0.25f, 0.5f, true}, {1.0f, 0.0f, true},
                 {0.0f, 1.0f, false}};
    for (const auto& c : cases) {
        const std::vector<Texel> start(size_t(kN * kN), Texel{0.2f, 0.0f, 0.0f, 1.0f});
        BrushRun run = brushBatch(rig, kR8, start, dabs);
        run.in.doMasking = c.brush;
        run.in.color = {1.0f, 1.0f, 0.0f, 1.0f};
        run.in.useSelection = true;
        run.in.selectionTex = rig.makeFloatTexture(GL_R8, kN, std::vector<float>(size_t(kN * kN), c.selection));
        run.in.useIslandMask = true;
        run.in.islandMaskTex = rig.makeFloatTexture(GL_R8, kN, std::vector<float>(size_t(kN * kN), c.island));
        run.paint(rig);
        const float k = oracle::quantise8(c.selection) * oracle::quantise8(c.island);
        const float want = oracle::quantise8(0.2f) + (1.0f - oracle::quantise8(0.2f)) * k;
        EXPECT_NEAR(rig.read(kR8, run.target, kN)[size_t(kN / 2 * kN + kN / 2)][0], want, 1.6f / 255.0f)
            << "selection " << c.selection << " island " << c.island << " brush " << c.brush;
    }
}

// The stencil's image gives the deposit colour and scales coverage by its alpha: its bytes come
// back unchanged on an sRGB colour target and on a linear one, and on a value-and-coverage target
// its colour never lands in the coverage.
TEST_F(PaintDepositsGlTest, StencilImageReproducesItsColoursAndKeepsCoverageClean)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    QImage image(2, 1, QImage::Format_RGBA8888);
    image.setPixel(0, 0, qRgba(200, 30, 60, 255));
    image.setPixel(1, 0, qRgba(20, 180, 90, 128));
    rig.paint.setStencilTexture(image);
    // Centred on a 32-pixel view, one view wide: stencil coordinates equal the texel's UV.
    rig.paint.setStencilParams(16.0f, 16.0f, 1.0f, 0.0f, 32.0f, 32.0f, 32.0f, 32.0f);
    const std::vector<DabInstance> dabs{uvDab(0.5f, 0.5f, 0.6f, 1.0f)};
    const int left = 16 * kN + 3, right = 16 * kN + 28;
    for (const TargetFormat& format : {kSrgb8Alpha8, kRgba8, kRg8}) {
        SCOPED_TRACE(format.name);
        for (const bool brush : {false, true}) {
            BrushRun run = brushBatch(rig, format, std::vector<Texel>(size_t(kN * kN), Texel{}), dabs);
            run.in.doMasking = brush;
            run.in.color = {1.0f, 1.0f, 1.0f, 1.0f};
            run.in.useStencil = true;
            run.paint(rig);
            const std::vector<Texel> got = rig.read(format, run.target, kN);
            if (format.components == 4) {
                expectTexel(got[size_t(left)], {200 / 255.0f, 30 / 255.0f, 60 / 255.0f, 1.0f}, 4, 1.0f / 255.0f,
                            "left", 3, 16);
                expectTexel(got[size_t(right)], {20 / 255.0f, 180 / 255.0f, 90 / 255.0f, 128 / 255.0f}, 4,
                            1.0f / 255.0f, "right", 28, 16);
            } else {
                expectTexel(got[size_t(left)], {200 / 255.0f, 1.0f, 0.0f, 1.0f}, 2, 1.0f / 255.0f, "left", 3, 16);
                expectTexel(got[size_t(right)], {20 / 255.0f, 128 / 255.0f, 0.0f, 1.0f}, 2, 1.0f / 255.0f, "right",
                            28, 16);
            }
        }
    }
    // An image wider than GL can hold is scaled down to the limit, keeping its aspect ratio.
    GLint maxSide = 0;
    gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    QImage wide(maxSide + 1, 2, QImage::Format_RGBA8888);
    wide.fill(Qt::white);
    rig.paint.setStencilTexture(wide);
    EXPECT_EQ(rig.paint.stencilWidth, maxSide);
    EXPECT_EQ(rig.paint.stencilHeight, 2);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));

    rig.paint.setStencilTexture(QImage());
    EXPECT_EQ(rig.paint.stencilTex, 0u);
}

// The screen-to-UV debug image is written only when the switch is in the environment, into the
// working folder. The parent run checks that nothing appears; it then runs itself again with the
// switch in a temporary folder, where the image must appear with the documented colours.
TEST_F(PaintDepositsGlTest, ScreenUvDebugImageFollowsTheEnvironmentSwitch)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    PaintRenderer::DepthPrepassInputs in;
    in.vao = rig.vao();
    in.indexCount = rig.indexCount();
    in.viewProj = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -0.5f, -0.5f, 0.0f, 1.0f};
    rig.paint.dispatchDepthPrepass(in);
    const QString written = QDir::current().absoluteFilePath(QStringLiteral("screenuv_debug.png"));
    if (!qEnvironmentVariableIsSet("TSLN_VIZ_SCREENUV")) {
        EXPECT_FALSE(QFileInfo::exists(written));
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TSLN_VIZ_SCREENUV"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(folder.path());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PaintDepositsGlTest.ScreenUvDebugImageFollowsTheEnvironmentSwitch")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("screenuv_debug.png"))));
        return;
    }
    const QImage image(written);
    ASSERT_EQ(image.size(), QSize(1024, 1024));
    EXPECT_EQ(image.pixel(50, 50), qRgb(0, 0, 40));
    // Screen pixel p sees the quad at (p + 0.5) / 512 - 0.5; the image's rows are flipped.
    auto channel = [](int p) { return int(((double(p) + 0.5) / 512.0 - 0.5) * 255.0 + 0.5); };
    const QRgb lowLeft = image.pixel(300, 1023 - 700);
    EXPECT_NEAR(qRed(lowLeft), channel(300), 1);
    EXPECT_NEAR(qGreen(lowLeft), channel(700), 1);
    EXPECT_EQ(qBlue(lowLeft), 0);
}

} // namespace
} // namespace tsln::test
