// Whole frames of the renderer facade painting: a stroke's dabs reach the channel composite where
// they land and nowhere else, replaying the layer from its records gives back the live paint, a
// stroke across a UV seam meets itself on both sides of the seam, and a stroke leaves an open mask
// gather to the frames after it. Strokes on a constant fill layer follow its records.
#include "render/GlTextureTestUtil.h"
#include "RendererTestTarget.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include "mesh/SeamSourceMap.h"
#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "model/StrokeRecord.h"
#include "render/DirtyTileSet.h"
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/MaskEvaluationCoordinator.h"
#include "render/StrokeRecording.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace tsln::render {
namespace {

constexpr int kRes = 64;
constexpr int kView = 128;
constexpr uint32_t kLayer = 1;
constexpr int64_t kNoTimeLimitNs = int64_t(600) * 1000000000; // a frame budget floor no test reaches

// The UV sphere cut at two meridians into two islands side by side, so that its seams at longitude 0
// and 180 degrees each join two islands.
std::shared_ptr<Mesh> makeTwoIslandSphere()
{
    std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, 24, 12);
    for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
        Mesh::Vertex* corners[3] = {&mesh->vertices[mesh->indices[t]], &mesh->vertices[mesh->indices[t + 1]],
                                    &mesh->vertices[mesh->indices[t + 2]]};
        const bool east = std::max({corners[0]->uv[0], corners[1]->uv[0], corners[2]->uv[0]}) > 0.5f;
        for (Mesh::Vertex* v : corners) {
            const float u = east ? v->uv[0] - 0.5f : v->uv[0];
            v->uv[0] = (east ? 0.53f : 0.03f) + 0.88f * u;
            v->uv[1] = 0.03f + 0.94f * v->uv[1];
        }
    }
    return mesh;
}

class RendererPaintGlTest : public test::GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_target.create(gl(), kView);
        open(test::makeTwoMaterialCube(), QVector3D(3.2f, 2.4f, 4.0f));
    }

    // A fresh renderer over the mesh, seen from `eye`, with one set of `res` texels and `kinds`
    // holding the paint layer.
    void open(std::shared_ptr<const Mesh> mesh, QVector3D eye, int res = kRes,
              const std::vector<ChannelKind>& kinds = {ChannelKind::BaseColor, ChannelKind::Roughness})
    {
        if (m_renderer)
            m_renderer->shutdown();
        m_res = res;
        TextureSet set = TextureSet::makeWithChannels("Set", res, kinds);
        set.layerStack.layers.clear();
        Layer layer;
        layer.id = kLayer;
        layer.kind = LayerKind::Paint;
        layer.channelStates.resize(kinds.size());
        set.layerStack.layers.push_back(layer);
        set.layerStack.activeLayerId = kLayer;
        set.layerStack.recomputeNextIdAfterLoad();
        m_project.textureSets = {set};
        m_project.activeTextureSetIndex = 0;

        m_mesh = std::move(mesh);
        m_renderer = std::make_unique<Renderer>(gl());
        m_renderer->initialize();
        m_renderer->setMesh(m_mesh);
        m_renderer->setProject(&m_project);
        // A frame paints every dab it can however slow the machine: what these tests hold back is
        // what must wait (the surface, the smoothing inputs), never a batch cut by time, unless a
        // test sets a budget of its own.
        test::RendererProbe(*m_renderer).frameBudget().setFloor(kNoTimeLimitNs);

        QMatrix4x4 proj;
        proj.perspective(45.0f, 1.0f, 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(eye, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        m_inputs.viewProj = proj * view;
        m_inputs.invViewProj = m_inputs.viewProj.inverted();
        m_inputs.cameraPos = eye;
        m_inputs.targetFramebuffer = m_target.fbo;
        m_inputs.viewportWidth = kView;
        m_inputs.viewportHeight = kView;
        m_inputs.viewportLogicalWidth = float(kView);
        m_inputs.viewportLogicalHeight = float(kView);
        m_inputs.viewProj.copyDataTo(m_camera.viewProj.data());
        m_camera.position = {eye.x(), eye.y(), eye.z()};
        m_camera.viewportPxW = kView;
        m_camera.viewportPxH = kView;
    }

    void TearDown() override
    {
        if (m_renderer)
            m_renderer->shutdown();
        m_renderer.reset();
        m_target.destroy();
        GlTest::TearDown();
    }

    void frame() { m_renderer->render(m_inputs); }

    // Brush dabs of stroke 1 on the paint layer at the path's points for i = 0 .. count - 1, each
    // joined to the one before.
    static std::vector<PaintOperation> dabsAlong(int count, const std::function<std::array<float, 3>(int)>& path,
                                                 float radius, float hardness, float opacity)
    {
        std::vector<PaintOperation> ops;
        for (int i = 0; i < count; ++i) {
            PaintOperation op;
            op.layerId = kLayer;
            op.channel = 0;
            op.worldPos = path(i);
            if (i > 0) {
                op.hasPrevWorldPos = true;
                op.prevWorldPos = ops.back().worldPos;
            }
            op.radius3D = radius;
            op.radiusPx = 12.0f;
            op.radiusUV = 0.04f;
            op.color = {0.9f, 0.2f, 0.1f, 1.0f};
            op.hardness = hardness;
            op.opacity = opacity;
            op.doMasking = true;
            op.strokeId = 1;
            ops.push_back(op);
        }
        return ops;
    }

    // A short brush line on the +X face, which the camera sees.
    static std::vector<PaintOperation> strokeOps()
    {
        return dabsAlong(
            6, [](int i) { return std::array<float, 3>{1.0f, -0.4f + 0.12f * float(i), -0.3f + 0.1f * float(i)}; },
            0.2f, 0.5f, 0.8f);
    }

    void beginStroke()
    {
        StrokeContext context;
        context.doMasking = true;
        context.maskedTextures = {
            test::RendererProbe(*m_renderer).layerTextures().ensurePaintTex(0, kLayer, 0)};
        context.resolution = m_res;
        m_renderer->beginStroke(std::move(context));
    }

    // Paints the stroke three dabs a frame through the renderer, recording it as the viewport does.
    void paintStroke(const std::vector<PaintOperation>& ops = strokeOps())
    {
        beginStroke();
        RecordedTargets recorded;
        StrokeRecordingInputs in;
        in.camera = &m_camera;
        in.tipId = m_renderer->strokeBrush().stampRef;
        for (size_t first = 0; first < ops.size(); first += 3) {
            const std::vector<PaintOperation> chunk(ops.begin() + long(first), ops.begin() + long(first + 3));
            m_renderer->enqueuePaintOperations(chunk);
            recordPaintOperations(&m_project, chunk, in, recorded);
            if (first + 3 >= ops.size())
                m_renderer->endStroke();
            frame();
        }
        // With no time left in a frame the stroke's dabs go on over later frames.
        frame();
        for (int i = 0; i < 100 && m_renderer->moreFramesWanted(); ++i)
            frame();
    }

    std::vector<uint8_t> composite()
    {
        return test::readTight(gl(), test::RendererProbe(*m_renderer).layerTextures().compositeTex(0, 0),
                               m_res, m_res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }
    std::vector<uint8_t> paint()
    {
        return test::readTight(gl(), test::RendererProbe(*m_renderer).layerTextures().paintTex(0, kLayer, 0),
                               m_res, m_res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }
    // Every mip level of every channel composite, one after the other.
    std::vector<uint8_t> compositeLevels()
    {
        std::vector<uint8_t> out;
        for (int channel = 0; channel < 2; ++channel) {
            const GLuint tex = test::RendererProbe(*m_renderer).layerTextures().compositeTex(0, channel);
            gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
            for (int level = 0, size = m_res; size >= 1; ++level, size /= 2) {
                std::vector<uint8_t> texels(size_t(size) * size_t(size) * 4);
                gl()->glGetTextureImage(tex, level, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
                out.insert(out.end(), texels.begin(), texels.end());
            }
            gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        }
        return out;
    }

    // For every gutter texel beside an island edge whose seam partner lies across the seam, where the
    // stroke covers the partner and the island texels around the gutter texel fully: the composite
    // there must hold the partner's colour, which is what filtering past the edge reads. Returns how
    // many texels were compared.
    int expectSidesMeet(const char* when)
    {
        const GBufferBuilder::View g = m_renderer->activeGbufferSurfaceView();
        EXPECT_TRUE(g.valid && g.cpuUvMask && g.cpuWorldPos);
        if (!g.valid || !g.cpuUvMask || !g.cpuWorldPos)
            return 0;
        std::vector<uint8_t> mask(size_t(kRes) * kRes);
        for (int y = 0; y < kRes; ++y)
            std::copy_n(g.cpuUvMask->constScanLine(y), kRes, mask.begin() + ptrdiff_t(y) * kRes);
        const std::vector<uint32_t> partners =
            SeamSourceMap::compute(kRes, mask, *g.cpuWorldPos, m_mesh->boundsMin, m_mesh->boundsMax, 1);
        const std::vector<uint8_t> colours = composite(), painted = paint();
        auto fullyPainted = [&](size_t i) { return painted[i * 4 + 3] == 255; };

        int compared = 0;
        for (int y = 0; y < kRes; ++y) {
            for (int x = 0; x < kRes; ++x) {
                const size_t i = size_t(y) * kRes + size_t(x);
                if (partners[i] == SeamSourceMap::kNoPartner)
                    continue;
                const size_t p = size_t(partners[i] >> 16) * kRes + (partners[i] & 0xFFFFu);
                bool inside = fullyPainted(p);
                for (int dy = -1; dy <= 1 && inside; ++dy)
                    for (int dx = -1; dx <= 1 && inside; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < kRes && ny < kRes && mask[size_t(ny) * kRes + size_t(nx)] >= 128)
                            inside = fullyPainted(size_t(ny) * kRes + size_t(nx));
                    }
                if (!inside)
                    continue;
                ++compared;
                int worst = 0;
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::abs(int(colours[i * 4 + k]) - int(colours[p * 4 + k])));
                EXPECT_LE(worst, 2) << when << ": gutter texel " << x << "," << y << " against its partner "
                                    << (partners[i] & 0xFFFFu) << "," << (partners[i] >> 16);
            }
        }
        return compared;
    }

    test::RendererTestTarget m_target;
    int m_res = kRes;
    Project m_project;
    std::shared_ptr<const Mesh> m_mesh;
    std::unique_ptr<Renderer> m_renderer;
    Renderer::FrameInputs m_inputs;
    RecordCamera m_camera;
};

TEST_F(RendererPaintGlTest, AStrokeShowsInTheCompositeWhereItsDabsLandAndReplayRebuildsIt)
{
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    const std::vector<uint8_t> before = composite();

    paintStroke();
    EXPECT_TRUE(test::RendererProbe(*m_renderer).frameState().paintOps.empty());
    EXPECT_TRUE(m_renderer->resyncSettled());
    const std::vector<uint8_t> livePaint = paint();
    const std::vector<uint8_t> liveComposite = composite();

    // Inside the islands the composite changed exactly where the layer holds paint.
    const GBufferBuilder::View gbuffer = m_renderer->activeGbufferView();
    ASSERT_TRUE(gbuffer.valid && gbuffer.cpuUvMask);
    const QImage& island = *gbuffer.cpuUvMask;
    ASSERT_EQ(island.depth(), 8);
    int painted = 0;
    for (int y = 0; y < kRes; ++y) {
        for (int x = 0; x < kRes; ++x) {
            if (island.constScanLine(y)[x] < 128) // one byte per texel
                continue;
            const size_t i = (size_t(y) * kRes + size_t(x)) * 4;
            const uint8_t coverage = livePaint[i + 3];
            const bool changed = !std::equal(&before[i], &before[i] + 4, &liveComposite[i]);
            if (coverage >= 2) {
                ++painted;
                EXPECT_TRUE(changed) << "texel " << x << "," << y << " painted but not composited";
            } else if (coverage == 0) {
                EXPECT_FALSE(changed) << "texel " << x << "," << y << " composited without paint";
            }
        }
    }
    EXPECT_GT(painted, 20);

    QImage shaded(kView, kView, QImage::Format_RGBA8888);
    gl()->glGetTextureImage(m_target.color, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(shaded.sizeInBytes()), shaded.bits());
    shaded.mirrored().save(QDir(test::testOutputDir()).filePath("renderer_painted_cube.png"));

    // Scribble over the layer, then rebuild it from its records.
    const float scribble[4] = {0.25f, 0.75f, 0.5f, 0.5f};
    gl()->glClearTexImage(test::RendererProbe(*m_renderer).layerTextures().paintTex(0, kLayer, 0), 0, GL_RGBA,
                          GL_FLOAT, scribble);
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    f.replayRequested = true;
    f.replayLayers.insert({0, kLayer});
    const uint64_t counter = f.changeCounters[0];
    for (int i = 0; i < 10 && f.replayRequested; ++i)
        frame();
    EXPECT_FALSE(f.replayRequested);
    EXPECT_TRUE(f.replayLayers.empty());
    EXPECT_EQ(f.changeCounters[0], counter + 1);
    EXPECT_EQ(paint(), livePaint);
    EXPECT_EQ(composite(), liveComposite);
}

// A layer redrawn after an undo spends each frame's budget, a batch of dabs a frame, and keeps its old
// composite until it is whole; a read-back and a stroke mid-way finish it first, and an undo mid-way
// starts it over: each ends in the pixels of the redraw in one go.
TEST_F(RendererPaintGlTest, ALayerRedrawRunsOverFramesBehindItsOldCompositeAndReadersFinishIt)
{
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    // Four overlapping strokes of their own colours, so that their order shows.
    const auto stroke = [](uint32_t id) {
        std::vector<PaintOperation> ops = strokeOps();
        for (PaintOperation& op : ops) {
            op.strokeId = id;
            op.worldPos[2] += 0.06f * float(id);
            op.prevWorldPos[2] += 0.06f * float(id);
            op.color = {0.2f * float(id), 1.0f - 0.2f * float(id), 0.5f, 1.0f};
        }
        return ops;
    };
    for (uint32_t id = 1; id <= 4; ++id)
        paintStroke(stroke(id));
    std::vector<StrokeRecord>& records = m_project.textureSets[0].layerStack.findLayer(kLayer)->strokes;
    const std::vector<StrokeRecord> four = records;
    std::vector<StrokeRecord> three;
    std::copy_if(four.begin(), four.end(), std::back_inserter(three),
                 [](const StrokeRecord& r) { return r.strokeId <= 3; });
    const DocTextureKey key = DocTextureKey::layerPaint(0, kLayer, 0);
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    // The redraw in one go: a read-back finishes it in the call.
    const auto oneGo = [&](const std::vector<StrokeRecord>& recipe) {
        records = recipe;
        m_renderer->replayLayerNow(0, kLayer);
        m_renderer->readTexture(key);
        EXPECT_FALSE(f.replayRequested);
        frame();
        for (int i = 0; i < 10 && m_renderer->moreFramesWanted(); ++i)
            frame();
        return std::pair(paint(), composite());
    };
    const auto threeStrokes = oneGo(three);
    const auto fourStrokes = oneGo(four);
    const std::vector<uint8_t>& fourPaint = fourStrokes.first;
    ASSERT_NE(threeStrokes.first, fourPaint);
    const auto expectPixels = [&](const std::pair<std::vector<uint8_t>, std::vector<uint8_t>>& expected) {
        EXPECT_EQ(paint(), expected.first);
        EXPECT_EQ(composite(), expected.second);
    };

    // No time left in a frame: the replay moves on by a batch a frame (each stroke is two).
    test::RendererProbe(*m_renderer).frameBudget().setFloor(1);
    test::RendererProbe(*m_renderer).frameBudget().setClock([] { return int64_t(1); });
    m_renderer->replayLayerNow(0, kLayer);
    EXPECT_EQ(paint(), fourPaint) << "taken up, not drawn";
    int frames = 0;
    while (f.replayRequested && frames < 20) {
        frame();
        ++frames;
        if (f.replayRequested) {
            EXPECT_NE(paint(), fourPaint) << "frame " << frames << " redrew the layer whole";
            EXPECT_EQ(composite(), fourStrokes.second) << "frame " << frames << " composited a half-drawn layer";
            EXPECT_TRUE(m_renderer->moreFramesWanted());
        }
    }
    EXPECT_EQ(frames, 8);
    expectPixels(fourStrokes);

    // A read-back mid-way reads the whole layer.
    m_renderer->replayLayerNow(0, kLayer);
    frame();
    ASSERT_TRUE(f.replayRequested);
    const QImage read = m_renderer->readTexture(key);
    EXPECT_FALSE(f.replayRequested);
    ASSERT_EQ(read.sizeInBytes(), qsizetype(fourPaint.size()));
    EXPECT_TRUE(std::equal(fourPaint.begin(), fourPaint.end(), read.constBits()));

    // An undo mid-way (its records go, the layer is asked for again) ends as the three strokes' redraw.
    m_renderer->replayLayerNow(0, kLayer);
    frame();
    frame();
    records = three;
    m_renderer->requestLayerReplay(0, kLayer);
    m_renderer->replayLayerNow(0, kLayer);
    for (frames = 0; f.replayRequested && frames < 20; ++frames)
        frame();
    EXPECT_EQ(frames, 6);
    expectPixels(threeStrokes);

    // A stroke mid-way paints over the finished layer: it ends as the redraw of all four strokes.
    m_renderer->replayLayerNow(0, kLayer);
    frame();
    ASSERT_TRUE(f.replayRequested);
    paintStroke(stroke(4));
    EXPECT_FALSE(f.replayRequested);
    expectPixels(fourStrokes);

    test::RendererProbe(*m_renderer).frameBudget().setClock(nullptr);
    test::RendererProbe(*m_renderer).frameBudget().setFloor(0);
}

// A stroke across a UV seam, beside every seam edge, shows on the gutter texel that filtering reads past
// the island edge what the surface holds across the seam: the two sides meet on the model while the
// stroke paints and after it ends.
TEST_F(RendererPaintGlTest, AStrokeAcrossASeamMeetsItselfOnBothSidesWhilePaintingAndAfter)
{
    struct Case
    {
        const char* what;
        std::function<std::shared_ptr<Mesh>()> mesh;
        QVector3D eye;
        std::function<std::array<float, 3>(float t)> path; // on the surface, t in 0..1, across a seam
    };
    const Case cases[] = {
        {"cube, from the +X face over its edge onto +Y", test::makeTwoMaterialCube, QVector3D(3.2f, 2.4f, 4.0f),
         [](float t) {
             return t < 0.5f ? std::array<float, 3>{1.0f, 0.3f + 1.4f * t, 0.1f}
                             : std::array<float, 3>{1.0f - 1.4f * (t - 0.5f), 1.0f, 0.1f};
         }},
        {"sphere, across the meridian where its two islands meet", makeTwoIslandSphere, QVector3D(4.0f, 0.6f, 0.0f),
         [](float t) {
             const float phi = -0.6f + 1.2f * t, y = 0.25f - 0.3f * t;
             const float r = std::sqrt(1.0f - y * y);
             return std::array<float, 3>{r * std::cos(phi), y, -r * std::sin(phi)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.mesh(), c.eye);
        frame();
        beginStroke();
        m_renderer->enqueuePaintOperations(
            dabsAlong(41, [&](int i) { return c.path(float(i) / 40.0f); }, 0.4f, 0.9f, 1.0f));
        frame();
        EXPECT_GE(expectSidesMeet("while the stroke paints"), 8);

        m_renderer->endStroke();
        frame();
        EXPECT_GE(expectSidesMeet("after the stroke ended"), 8);
    }
}

// The end of a stroke composites and dilates the stroke's tiles only, and leaves every channel at
// every mip level as a full composite and dilation of the whole canvas would: the second stroke's
// release leaves a texel of a tile it did not touch as it was.
TEST_F(RendererPaintGlTest, AStrokeEndCompositesItsTilesAsAFullCompositeWould)
{
    constexpr int kBig = 768; // 3 x 3 tiles
    open(makeTwoIslandSphere(), QVector3D(3.2f, 2.4f, 4.0f), kBig);
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    // The first composite of a canvas this large runs over frames; a stroke leaves it to them.
    for (int frames = 0; frames < 500 && m_renderer->moreFramesWanted(); ++frames)
        frame();

    paintStroke();
    const std::vector<uint8_t> afterStroke = compositeLevels();
    f.compositeDirty = true;
    f.dirtySets = {0};
    f.allCachesStale = true;
    frame();
    // A full composite of a canvas this large runs over frames.
    for (int frames = 0; frames < 500 && m_renderer->moreFramesWanted(); ++frames)
        frame();
    EXPECT_TRUE(afterStroke == compositeLevels()) << "the stroke end differs from a full composite";

    // Second stroke, in UV distance around one point so that it touches one tile: a texel of an
    // untouched tile, inside an island, marked in the composite.
    std::vector<PaintOperation> ops = strokeOps();
    for (PaintOperation& op : ops) {
        op.useUvDistance = 1;
        op.uv = {0.1f, 0.1f};
    }
    beginStroke();
    m_renderer->enqueuePaintOperations(ops);
    frame();
    ASSERT_FALSE(f.dirtyTiles.empty());
    const std::vector<tiles::TileKey> touched = f.dirtyTiles.tiles();
    const GBufferBuilder::View g = m_renderer->activeGbufferView();
    ASSERT_TRUE(g.valid && g.cpuUvMask);
    int sx = -1, sy = -1;
    for (int y = 0; y < kBig && sx < 0; y += 7)
        for (int x = 0; x < kBig && sx < 0; x += 7) {
            const bool inTouched = std::any_of(touched.begin(), touched.end(), [&](const tiles::TileKey& k) {
                return k.x == x / 256 && k.y == y / 256;
            });
            if (!inTouched && g.cpuUvMask->constScanLine(y)[x] >= 128)
                sx = x, sy = y;
        }
    ASSERT_GE(sx, 0) << "no island texel outside the stroke's tiles";
    const GLuint composite0 = test::RendererProbe(*m_renderer).layerTextures().compositeTex(0, 0);
    const uint8_t sentinel[4] = {1, 2, 3, 4};
    gl()->glClearTexSubImage(composite0, 0, sx, sy, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sentinel);
    m_renderer->endStroke();
    frame();
    frame();
    const std::vector<uint8_t> after = composite();
    const size_t i = (size_t(sy) * kBig + size_t(sx)) * 4;
    EXPECT_TRUE(std::equal(sentinel, sentinel + 4, &after[i])) << "the stroke end composited texel " << sx << ","
                                                                 << sy << " outside its tiles";
}

// A release leaves its stroke's last dabs to the next frame; an undo that comes before it (with the
// context current, as the session asks for the layer's redraw, or left to the frame) paints them
// before the redraw, which then restores the layer's bits from before the stroke; the redo's redraw
// gives the stroke's bits as painted live.
// The textures a stroke keeps for the next one fit this project's canvases: another project
// (Create, Open) lets them go instead of holding them until its own first stroke.
TEST_F(RendererPaintGlTest, AnotherProjectLetsGoOfTheTexturesKeptForTheNextStroke)
{
    frame();
    paintStroke();
    for (int i = 0; i < 200 && m_renderer->moreFramesWanted(); ++i)
        frame();
    test::RendererProbe probe(*m_renderer);
    ASSERT_GT(probe.paintCoordinator().keptTextureCount(), 0u);

    m_renderer->setProject(&m_project); // the same project keeps them
    frame();
    EXPECT_GT(probe.paintCoordinator().keptTextureCount(), 0u);

    Project other;
    other.textureSets = m_project.textureSets;
    m_renderer->setProject(&other);
    frame();
    EXPECT_EQ(probe.paintCoordinator().keptTextureCount(), 0u);
    m_renderer->setProject(&m_project);
}

TEST_F(RendererPaintGlTest, AStrokeUndoneBeforeTheFrameAfterItsReleaseRestoresThePreStrokeBits)
{
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    const auto settle = [&] {
        for (int i = 0; i < 200 && (m_renderer->moreFramesWanted() || !m_renderer->resyncSettled()); ++i)
            frame();
        frame();
        ASSERT_TRUE(test::RendererProbe(*m_renderer).frameState().paintOps.empty());
    };
    std::vector<StrokeRecord>& records = m_project.textureSets[0].layerStack.findLayer(kLayer)->strokes;
    const size_t baseRecords = records.size();
    // A layer without records has no paint texture: it reads as no paint.
    const auto paint = [&] {
        return test::RendererProbe(*m_renderer).layerTextures().paintTex(0, kLayer, 0) != 0
            ? this->paint()
            : std::vector<uint8_t>(size_t(kRes) * kRes * 4, 0);
    };
    const std::vector<uint8_t> before = paint();
    paintStroke();
    const std::vector<uint8_t> live = paint();
    ASSERT_NE(live, before);
    const std::vector<StrokeRecord> strokeRecords = records;
    records.resize(baseRecords);
    m_renderer->replayLayerNow(0, kLayer);
    settle();
    ASSERT_EQ(paint(), before);

    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "redraw taken up at the undo" : "redraw left to the frame");
        // The stroke handed over and released, no frame after it.
        beginStroke();
        RecordedTargets recorded;
        StrokeRecordingInputs in;
        in.camera = &m_camera;
        in.tipId = m_renderer->strokeBrush().stampRef;
        const std::vector<PaintOperation> ops = strokeOps();
        m_renderer->enqueuePaintOperations(ops, &m_camera);
        recordPaintOperations(&m_project, ops, in, recorded);
        m_renderer->endStroke();
        ASSERT_FALSE(test::RendererProbe(*m_renderer).frameState().paintOps.empty());

        records.resize(baseRecords);
        if (atOnce)
            m_renderer->replayLayerNow(0, kLayer);
        else
            m_renderer->requestLayerReplay(0, kLayer);
        settle();
        EXPECT_EQ(paint(), before) << "the undone stroke's last dabs were painted over its undo";

        records = strokeRecords;
        m_renderer->replayLayerNow(0, kLayer);
        settle();
        EXPECT_EQ(paint(), live) << "the redo does not give the stroke";
        records.resize(baseRecords);
        m_renderer->replayLayerNow(0, kLayer);
        settle();
        ASSERT_EQ(paint(), before);
    }
}

// A stroke that starts while a full composite of a large canvas is open composites its own tiles and
// runs no step of the open work, in its frames or at its end; the frames after it finish the open work,
// which ends where a full composite of the painted layer ends, in every level.
TEST_F(RendererPaintGlTest, AStrokeWhileACompositeIsOpenCompositesOnlyItsTiles)
{
    constexpr int kBig = 768; // 3 x 3 tiles
    open(makeTwoIslandSphere(), QVector3D(3.2f, 2.4f, 4.0f), kBig);
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    test::RendererProbe probe(*m_renderer);
    FrameState& f = probe.frameState();
    CompositeCoordinator& composites = probe.compositeCoordinator();
    auto askFullComposite = [&] {
        f.compositeDirty = true;
        f.dirtySets = {0};
        f.allCachesStale = true;
    };
    composites.setFixedSliceWork(2);
    askFullComposite();
    frame();
    ASSERT_TRUE(composites.hasOpenWork());

    const uint64_t steps = composites.slicedSteps();
    beginStroke();
    m_renderer->enqueuePaintOperations(strokeOps());
    frame();
    EXPECT_FALSE(f.dirtyTiles.empty());
    EXPECT_TRUE(composites.hasOpenWork());
    EXPECT_EQ(composites.slicedSteps(), steps) << "the stroke frame ran steps of the open work";
    m_renderer->endStroke();
    frame();
    EXPECT_EQ(composites.slicedSteps(), steps) << "the stroke's end ran steps of the open work";
    int frames = 0;
    for (; frames < 500 && m_renderer->moreFramesWanted(); ++frames)
        frame();
    EXPECT_FALSE(composites.hasOpenWork());
    EXPECT_GT(frames, 1);
    const std::vector<uint8_t> afterStroke = compositeLevels();

    askFullComposite();
    frame();
    for (frames = 0; frames < 500 && m_renderer->moreFramesWanted(); ++frames)
        frame();
    EXPECT_TRUE(afterStroke == compositeLevels()) << "the open work after the stroke differs from a full composite";
}

// A stroke on a set whose mask has a surface blur still being gathered in slices leaves the gather
// open: the stroke composites its tiles with the mask as it is, the gather goes on in the frames
// after it, and its landing composites the set, so that the mask and every level of the composites
// end as an evaluation and composite of one go.
TEST_F(RendererPaintGlTest, AStrokeLeavesAnOpenSurfaceGatherToTheFramesAfterIt)
{
    test::RendererProbe probe(*m_renderer);
    FrameState& f = probe.frameState();
    MaskEvaluationCoordinator& masks = probe.maskEvaluationCoordinator();
    LayerMask mask;
    MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
    levels.id = 1;
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    blur.id = 2;
    std::get<FilterBlurParams>(blur.params).radiusPx = 75.0f; // about 7 local texels
    mask.stack = {levels, blur};
    mask.nextEntryId = 3;
    m_project.textureSets[0].layerStack.findLayer(kLayer)->mask = mask;
    FrameDirtyMarks marks;
    marks.layersDirty = true;
    marks.composite = true;
    marks.allSets = true;
    m_renderer->applyDirtyMarks(marks);
    frame();
    const GLuint base = m_renderer->strokeTargetTexture(0, kLayer, true, 0, 0);
    ASSERT_NE(base, 0u);
    std::mt19937 rng(97);
    std::vector<uint8_t> grey(size_t(kRes) * kRes);
    for (uint8_t& v : grey)
        v = uint8_t(rng() & 0xFF);
    test::writeTight(gl(), base, kRes, kRes, GL_RED, GL_UNSIGNED_BYTE, grey.data());
    auto settle = [&] {
        for (int i = 0; i < 500 && m_renderer->moreFramesWanted(); ++i)
            frame();
        ASSERT_FALSE(m_renderer->moreFramesWanted());
    };
    // New mask pixels, evaluated and composited again: the gather runs anew.
    auto reevaluate = [&] {
        ++f.changeCounters[0];
        FrameDirtyMarks again;
        again.composite = true;
        again.allSets = true;
        m_renderer->applyDirtyMarks(again);
        frame();
    };
    reevaluate();
    settle();
    const GLuint maskTex = probe.layerTextures().maskTex(0, kLayer);
    auto evaluated = [&] { return test::readTight(gl(), maskTex, kRes, kRes, GL_RED, GL_UNSIGNED_BYTE, 1); };
    const std::vector<uint8_t> before = evaluated();

    masks.setFixedSliceWork(1);
    masks.setFixedGatherBlocks(5); // of 64
    std::get<FilterLevelsParams>(m_project.textureSets[0].layerStack.findLayer(kLayer)->mask->stack[0].params)
        .outHigh = 0.6f;
    reevaluate();
    ASSERT_TRUE(masks.gatherInProgress());
    beginStroke();
    m_renderer->enqueuePaintOperations(strokeOps());
    frame();
    EXPECT_FALSE(f.dirtyTiles.empty());
    EXPECT_TRUE(masks.gatherInProgress()) << "the stroke finished the gather";
    EXPECT_TRUE(evaluated() == before) << "the mask changed before its gather was done";
    m_renderer->endStroke();
    frame();
    EXPECT_TRUE(masks.gatherInProgress()) << "the stroke's end finished the gather";
    settle();
    EXPECT_FALSE(masks.hasOpenWork());
    const std::vector<uint8_t> slicedMask = evaluated();
    const std::vector<uint8_t> slicedLevels = compositeLevels();
    EXPECT_FALSE(slicedMask == before);

    masks.setFixedSliceWork(0);
    masks.setFixedGatherBlocks(0);
    reevaluate();
    settle();
    EXPECT_TRUE(slicedMask == evaluated()) << "the mask differs from one go";
    EXPECT_TRUE(slicedLevels == compositeLevels()) << "the composites differ from one go";
}

// Dabs handed over while the surface is rasterised on its worker wait for a later frame, and the view
// turns and resizes meanwhile: they are painted with the camera they were handed over with, which
// their records keep, so replaying the layer gives back the live paint texel for texel.
TEST_F(RendererPaintGlTest, DabsWaitingForTheSurfacePaintWithTheirHandOverCamera)
{
    test::RendererProbe probe(*m_renderer);
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    // The alpha stamp is laid in the screen plane, so a dab painted from another camera differs.
    m_project.brush.stampRef = "alpha/dirt_01";
    const auto cameraFrom = [](QVector3D eye, int width, int height) {
        QMatrix4x4 proj;
        proj.perspective(45.0f, float(width) / float(height), 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(eye, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        RecordCamera camera;
        (proj * view).copyDataTo(camera.viewProj.data());
        camera.position = {eye.x(), eye.y(), eye.z()};
        camera.viewportPxW = width;
        camera.viewportPxH = height;
        return camera;
    };
    const auto viewFrom = [&](const RecordCamera& camera) {
        QMatrix4x4 viewProj;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                viewProj(row, col) = camera.viewProj[size_t(row * 4 + col)];
        m_inputs.viewProj = viewProj;
        m_inputs.invViewProj = viewProj.inverted();
        m_inputs.cameraPos = QVector3D(camera.position[0], camera.position[1], camera.position[2]);
        m_inputs.viewportWidth = camera.viewportPxW;
        m_inputs.viewportHeight = camera.viewportPxH;
    };
    const RecordCamera a = cameraFrom(QVector3D(3.2f, 2.4f, 4.0f), kView, kView);
    const RecordCamera b = cameraFrom(QVector3D(4.6f, 0.8f, -1.4f), kView + 40, kView);
    const RecordCamera c = cameraFrom(QVector3D(3.8f, -1.6f, 2.2f), kView, kView - 30);

    const std::vector<PaintOperation> ops = strokeOps();
    beginStroke();
    RecordedTargets recorded;
    StrokeRecordingInputs in;
    in.tipId = m_renderer->strokeBrush().stampRef;
    const auto handOver = [&](size_t first, size_t count, const RecordCamera& camera) {
        const std::vector<PaintOperation> group(ops.begin() + long(first), ops.begin() + long(first + count));
        in.camera = &camera;
        recordPaintOperations(&m_project, group, in, recorded);
        m_renderer->enqueuePaintOperations(group, &camera);
    };
    viewFrom(a);
    handOver(0, 2, a);
    frame();

    // The surface is rasterised again on its worker: the next frames draw and paint nothing.
    GBufferBuilder& gbuffers = probe.gbufferBuilder();
    gbuffers.setBackgroundFrom(1);
    gbuffers.invalidateAll();
    probe.frameState().gbufferRebuildPending = true;
    handOver(2, 2, a);
    viewFrom(b);
    frame();
    ASSERT_TRUE(gbuffers.building());
    handOver(4, 2, b);
    m_renderer->endStroke();
    viewFrom(c);
    frame();
    ASSERT_EQ(probe.frameState().paintOps.size(), 4u) << "the dabs did not wait for the surface";
    const QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!deadline.hasExpired() && (m_renderer->moreFramesWanted() || !m_renderer->resyncSettled())) {
        if (gbuffers.building())
            QThread::msleep(1);
        frame();
    }
    ASSERT_TRUE(probe.frameState().paintOps.empty());
    const std::vector<uint8_t> livePaint = paint();
    ASSERT_TRUE(std::any_of(livePaint.begin(), livePaint.end(), [](uint8_t v) { return v != 0; }));

    const float scribble[4] = {0.25f, 0.75f, 0.5f, 0.5f};
    gl()->glClearTexImage(probe.layerTextures().paintTex(0, kLayer, 0), 0, GL_RGBA, GL_FLOAT, scribble);
    FrameState& f = probe.frameState();
    f.replayRequested = true;
    f.replayLayers.insert({0, kLayer});
    for (int i = 0; i < 10 && f.replayRequested; ++i)
        frame();
    ASSERT_FALSE(f.replayRequested);
    const std::vector<uint8_t> replayed = paint();
    size_t differing = 0;
    for (size_t i = 0; i < livePaint.size(); ++i)
        differing += livePaint[i] != replayed[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "of " << livePaint.size() << " texel components";
}

// A smoothing stroke whose dabs wait for the smoothing inputs, built on the G-buffer builder's worker,
// meets what must not wait for them. A reader of the layer sees every dab, painted as with the inputs
// built in place; a stroke undone meanwhile leaves nothing over the redraw of the layer's other
// strokes.
TEST_F(RendererPaintGlTest, DabsWaitingForSmoothingInputsArePaintedForReadersAndNotOverAnUndo)
{
    // On the scalar channel, whose smoothing source is pre-blurred.
    constexpr int kChannel = 1;
    const DocTextureKey key = DocTextureKey::layerPaint(0, kLayer, kChannel);
    const auto roughness = [&] {
        return test::readTight(gl(), test::RendererProbe(*m_renderer).layerTextures().paintTex(0, kLayer, kChannel),
                               m_res, m_res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    };
    std::vector<uint8_t> base;
    size_t baseRecords = 0;
    // A fresh renderer with an airbrush stroke, then a smoothing stroke over it handed over in one
    // frame, its inputs left to the worker and its source made `blurBlocks` blocks a frame (0: as
    // the frame's budget buys) when `worker`.
    const auto paintBothStrokes = [&](bool worker, int blurBlocks = 0) {
        open(test::makeTwoMaterialCube(), QVector3D(3.2f, 2.4f, 4.0f));
        test::RendererProbe probe(*m_renderer);
        frame();
        ASSERT_TRUE(m_renderer->resyncSettled());
        std::vector<PaintOperation> ops = strokeOps();
        for (PaintOperation& op : ops) {
            op.channel = kChannel;
            op.doMasking = false; // the stroke helper masks channel 0 only
        }
        paintStroke(ops);
        base = roughness();
        baseRecords = m_project.textureSets[0].layerStack.findLayer(kLayer)->strokes.size();

        if (worker)
            probe.gbufferBuilder().setBackgroundFrom(m_res);
        probe.paintCoordinator().setFixedBlurBlocks(blurBlocks);
        for (PaintOperation& op : ops) {
            op.strokeId = 2;
            op.doMasking = true;
            op.smooth = true;
            op.smoothRadius = 3;
            op.worldPos[2] += 0.1f;
        }
        StrokeContext context;
        context.doMasking = true;
        context.maskedTextures = {probe.layerTextures().ensurePaintTex(0, kLayer, kChannel)};
        context.resolution = m_res;
        m_renderer->beginStroke(std::move(context));
        RecordedTargets recorded;
        StrokeRecordingInputs in;
        in.camera = &m_camera;
        in.tipId = m_renderer->strokeBrush().stampRef;
        m_renderer->enqueuePaintOperations(ops, &m_camera);
        recordPaintOperations(&m_project, ops, in, recorded);
        m_renderer->endStroke();
        frame();
        ASSERT_EQ(probe.frameState().paintOpsWaiting, worker) << "the dabs did not wait for the smoothing inputs";
        EXPECT_EQ(m_renderer->moreFramesWanted(), worker);
    };
    const auto settle = [&] {
        const QDeadlineTimer deadline(std::chrono::seconds(120));
        while (!deadline.hasExpired() && (m_renderer->moreFramesWanted() || !m_renderer->resyncSettled())) {
            if (test::RendererProbe(*m_renderer).gbufferBuilder().smoothAuxBuilding(0))
                QThread::msleep(1);
            frame();
        }
        ASSERT_TRUE(test::RendererProbe(*m_renderer).frameState().paintOps.empty());
    };

    paintBothStrokes(false);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> inPlace = roughness();
    ASSERT_NE(inPlace, base);

    // A reader takes the texture while the dabs wait.
    paintBothStrokes(true);
    ASSERT_FALSE(HasFatalFailure());
    const QImage read = m_renderer->readTexture(key);
    EXPECT_FALSE(test::RendererProbe(*m_renderer).frameState().paintOpsWaiting);
    EXPECT_EQ(roughness(), inPlace) << "the reader did not see the waiting dabs painted";
    EXPECT_FALSE(read.isNull());
    settle();
    EXPECT_EQ(roughness(), inPlace);

    // Frames alone: once the inputs are there, the source takes a frame for each 5 of the canvas's
    // 8 x 8 blocks, the frames keep coming meanwhile, and the stroke ends as painted in place.
    paintBothStrokes(true, 5);
    ASSERT_FALSE(HasFatalFailure());
    int sourceFrames = 0;
    const QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!deadline.hasExpired() && m_renderer->moreFramesWanted()) {
        test::RendererProbe probe(*m_renderer);
        if (probe.gbufferBuilder().smoothAuxBuilding(0))
            QThread::msleep(1);
        else if (probe.frameState().paintOpsWaiting)
            ++sourceFrames;
        frame();
    }
    settle();
    const int blocks = (m_res / 8) * (m_res / 8);
    EXPECT_GE(sourceFrames, blocks / 5) << "the source was not made over the renderer's frames";
    EXPECT_EQ(roughness(), inPlace);

    // Undone while the source is made: the layer's redraw waits for the stroke's dabs, the source
    // going on in slices rather than being finished in the undo's frame, and then leaves the layer
    // as it was before the stroke.
    paintBothStrokes(true, 5);
    ASSERT_FALSE(HasFatalFailure());
    {
        test::RendererProbe probe(*m_renderer);
        for (int i = 0; i < 100000 && probe.gbufferBuilder().smoothAuxBuilding(0); ++i) {
            QThread::msleep(1);
            frame();
        }
        frame();
        ASSERT_TRUE(probe.frameState().paintOpsWaiting) << "the source is not being made in slices";
        m_project.textureSets[0].layerStack.findLayer(kLayer)->strokes.resize(baseRecords);
        m_renderer->requestLayerReplay(0, kLayer);
        frame();
        EXPECT_TRUE(probe.frameState().paintOpsWaiting) << "the undo's frame finished the source at once";
        settle();
        EXPECT_EQ(roughness(), base) << "the undone stroke's dabs were painted over the layer's redraw";
    }

    // Undone as the undo command undoes it, outside a frame that could paint them: the records go
    // and the layer's redraw is taken up, then finished by the frames, or first by a reader.
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "frames");
        paintBothStrokes(true);
        ASSERT_FALSE(HasFatalFailure());
        m_project.textureSets[0].layerStack.findLayer(kLayer)->strokes.resize(baseRecords);
        m_renderer->requestLayerReplay(0, kLayer);
        m_renderer->replayLayerNow(0, kLayer);
        if (reader) {
            m_renderer->readTexture(key);
            EXPECT_EQ(roughness(), base) << "the reader saw the undone stroke's dabs over the layer's redraw";
        }
        settle();
        EXPECT_EQ(roughness(), base) << "the undone stroke's dabs were painted over the layer's redraw";
    }
}

// A stroke that smooths two scalar channels makes a source for each, one after the other; the
// progress of "Preparing the smoothing source" counts both as one piece of work, so it never goes
// back when the second channel's source begins.
TEST_F(RendererPaintGlTest, TheSmoothingSourcesProgressCountsEveryChannelOfTheStrokeAndNeverGoesBack)
{
    open(test::makeTwoMaterialCube(), QVector3D(3.2f, 2.4f, 4.0f), kRes,
         {ChannelKind::Roughness, ChannelKind::Metallic});
    test::RendererProbe probe(*m_renderer);
    frame();
    ASSERT_TRUE(m_renderer->resyncSettled());
    probe.gbufferBuilder().setBackgroundFrom(m_res);
    probe.paintCoordinator().setFixedBlurBlocks(5);
    std::vector<PaintOperation> ops;
    for (const int channel : {0, 1}) {
        for (PaintOperation op : strokeOps()) {
            op.channel = channel;
            op.strokeId = 2;
            op.doMasking = true;
            op.smooth = true;
            op.smoothRadius = 3;
            ops.push_back(op);
        }
    }
    StrokeContext context;
    context.doMasking = true;
    context.maskedTextures = {probe.layerTextures().ensurePaintTex(0, kLayer, 0),
                              probe.layerTextures().ensurePaintTex(0, kLayer, 1)};
    context.resolution = m_res;
    m_renderer->beginStroke(std::move(context));
    m_renderer->enqueuePaintOperations(ops, &m_camera);
    m_renderer->endStroke();

    using Kind = Renderer::WorkProgress::Kind;
    int64_t done = 0, total = 0;
    int reports = 0;
    const QDeadlineTimer deadline(std::chrono::seconds(120));
    for (frame(); !deadline.hasExpired() && m_renderer->moreFramesWanted(); frame()) {
        if (probe.gbufferBuilder().smoothAuxBuilding(0)) {
            QThread::msleep(1);
            continue;
        }
        const Renderer::WorkProgress p = m_renderer->workProgress();
        if (p.kind != Kind::SmoothingSource || p.total == 0)
            continue;
        ++reports;
        EXPECT_GE(p.done, done) << "the progress went back at report " << reports;
        if (total != 0)
            EXPECT_EQ(p.total, total) << "report " << reports;
        done = p.done;
        total = p.total;
    }
    const int64_t blocks = (m_res / 8) * (m_res / 8);
    EXPECT_EQ(total, 2 * blocks) << "the progress did not count both channels' sources";
    EXPECT_GT(done, blocks) << "the second channel's source was not counted";
    EXPECT_GE(reports, int(2 * blocks / 5) - 2) << "the sources were not made over many frames";
    EXPECT_TRUE(probe.frameState().paintOps.empty());
}

// Strokes painted into a constant fill layer's channel (its effect target) are the fill value with
// the layer's records painted over it, whatever happens next: a full replay, here or in a store that
// starts empty as after opening, gives the live texels, undo takes them away and redo brings them
// back, a reconciliation for another layer keeps them, and a new fill value gets them painted over
// it again.
TEST_F(RendererPaintGlTest, StrokesOnAConstantFillLayerAreItsValueWithItsRecordsOver)
{
    auto fillLayer = [&] { return m_project.textureSets[0].layerStack.findLayer(kLayer); };
    fillLayer()->kind = LayerKind::Fill;
    fillLayer()->channelFills = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}};
    m_renderer->markLayersDirty();
    frame();
    const std::vector<uint8_t> plain = paint();
    paintStroke();
    const std::vector<uint8_t> live = paint();
    ASSERT_NE(live, plain);
    const std::vector<StrokeRecord> records = fillLayer()->strokes;
    ASSERT_FALSE(records.empty());

    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    auto settle = [&](const char* what) {
        frame();
        for (int i = 0; i < 20 && f.replayRequested; ++i)
            frame();
        EXPECT_FALSE(f.replayRequested) << what;
    };
    // The copy as opening the project makes it: the records replayed into an empty store. The live
    // store is then rebuilt the same way.
    auto reopened = [&] {
        Project copy;
        copy.textureSets = m_project.textureSets;
        copy.activeTextureSetIndex = m_project.activeTextureSetIndex;
        m_renderer->setProject(&copy);
        m_renderer->requestFullReplay();
        settle("opening a copy");
        const std::vector<uint8_t> out = paint();
        m_renderer->setProject(&m_project);
        m_renderer->requestFullReplay();
        settle("opening the project again");
        return out;
    };

    m_renderer->requestFullReplay();
    settle("a full replay");
    EXPECT_EQ(paint(), live) << "a full replay";
    EXPECT_EQ(reopened(), live) << "opened";

    fillLayer()->strokes.clear();
    m_renderer->requestLayerReplay(0, kLayer);
    settle("undo");
    EXPECT_EQ(paint(), plain) << "undo";
    fillLayer()->strokes = records;
    m_renderer->requestLayerReplay(0, kLayer);
    settle("redo");
    EXPECT_EQ(paint(), live) << "redo";

    Layer above;
    above.id = 2;
    above.kind = LayerKind::Paint;
    above.channelStates.resize(2);
    above.channelFills.resize(2);
    m_project.textureSets[0].layerStack.layers.push_back(above);
    m_project.textureSets[0].layerStack.recomputeNextIdAfterLoad();
    m_renderer->markLayersDirty();
    settle("a layer added above");
    EXPECT_EQ(paint(), live) << "a layer added above";

    fillLayer()->channelFills[0] = {0.6f, 0.2f, 0.4f, 1.0f};
    m_renderer->markLayersDirty();
    settle("a new fill value");
    const std::vector<uint8_t> refilled = paint();
    const uint8_t value[4] = {153, 51, 102, 255};
    int untouched = 0, away = 0, painted = 0;
    for (size_t i = 0; i < refilled.size(); i += 4) {
        const bool isValue = std::equal(value, value + 4, &refilled[i]);
        if (std::equal(&live[i], &live[i] + 4, &plain[i])) {
            ++untouched;
            away += isValue ? 1 : 0;
        } else {
            painted += isValue ? 0 : 1;
        }
    }
    EXPECT_EQ(away, untouched) << "the new value beside the strokes";
    EXPECT_GT(painted, 20) << "the strokes over the new value";
    EXPECT_EQ(reopened(), refilled) << "opened after the new fill value";
}

} // namespace
} // namespace tsln::render
