// The 3D viewport as a real GL widget under X: frames are driven by synchronous repaints and
// posted signals by flushing the event queue, never by sleeping.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"
#include "renderer/Renderer.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "session/DocumentSession.h"
#include "viewport/GlGuard.h"
#include "viewport/ScreenRays.h"
#include "viewport/ViewportTestEvents.h"
#include "viewport/ViewportToolContext.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tsln {
namespace {

// Canvas and bake resolution of the fixture's texture set. Texel expectations below are worked out
// from it: UV 0.5 lands on texel 8, and a full single-byte image has 256 texels.
constexpr int kViewRes = 16;

// Gives each colour channel its own formula, so swapped channels, flipped rows or another seed
// show up in an exact comparison. Texel (1, 2) with seed 3 is (20, 67, 5). Alpha stays 255, so the
// colours cannot be changed by premultiplication.
QImage rgbaPattern(int n, int seed)
{
    QImage image(n, n, QImage::Format_RGBA8888);
    for (int y = 0; y < n; ++y) {
        // RGBA8888 keeps its bytes in R, G, B, A order in memory on every platform, which is what
        // lets the offsets 0 to 3 be written directly.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < n; ++x) {
            line[4 * x + 0] = uchar((x * 17 + seed) & 255);
            line[4 * x + 1] = uchar((y * 29 + 3 * seed) & 255);
            line[4 * x + 2] = uchar((x * y + seed) & 255);
            line[4 * x + 3] = 255;
        }
    }
    return image;
}

// Equal red, green and blue let a map that stores a single value still be compared through its red
// channel. Texel (2, 3) with seed 5 is 18 + 15 + 5 = 38.
QImage greyRgba(int n, int seed)
{
    QImage image(n, n, QImage::Format_RGBA8888);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int g = (x * 9 + y * 5 + seed) & 255;
            image.setPixelColor(x, y, QColor(g, g, g, 255));
        }
    return image;
}

// Each test builds its own viewport on the stack, while the project belongs to the fixture. The
// session is handed a raw project pointer, so the project has to outlive the viewport, and it does
// because fixture members go after the test body's locals.
class Viewport3DGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = makeProject();
        m_layer = m_project->textureSets[0].layerStack.activeLayerId;
    }

    // Static, so that a test can build a second project whose layer ids match the first one's. The
    // active layer is given a mask here because the mask tests reach straight through layer->mask
    // to its stack.
    static std::unique_ptr<Project> makeProject()
    {
        auto project = std::make_unique<Project>();
        project->textureSets = {TextureSet::makeWithChannels("Set", kViewRes, {ChannelKind::BaseColor, ChannelKind::Roughness})};
        project->textureSets[0].bakeResolution = kViewRes;
        project->textureSets[0].layerStack.activeLayer()->mask = LayerMask{};
        return project;
    }

    // Shows the viewport with the fixture's project and the mesh, and runs its first frame.
    void open(Viewport3D& v, std::shared_ptr<const Mesh> mesh = test::makeQuad())
    {
        // The project and mesh are in place before the widget is shown, so the first frame already
        // has a texture set to work on. Work queued by a test before this call survives, since
        // setting the same project again keeps the queues.
        v.session().setProject(m_project.get());
        v.setMesh(std::move(mesh));
        v.resize(64, 48);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        frame(v);
        ASSERT_TRUE(v.isGlInitialised()) << "no OpenGL 4.5 core context for the viewport";
        ASSERT_NE(v.session().renderer(), nullptr);
        // Delivers whatever the first frame posted, so that signal spies attached after open()
        // count only what the test itself causes.
        deliverPosted();
    }

    // One frame, synchronously: paintGL has returned when this does; then the step of the work it
    // asked for.
    static void frame(Viewport3D& v)
    {
        // grabFramebuffer renders at once, where update() would only schedule a repaint. Requiring
        // a step of exactly one catches both a paint that was skipped and an extra one, either of
        // which would upset tests that count frames.
        const std::uint32_t before = v.frameCounter();
        v.grabFramebuffer();
        EXPECT_EQ(v.frameCounter(), before + 1) << "the repaint ran no frame";
        test::events::workStep(v);
    }

    // Only events already posted are dispatched; nothing is waited for. A signal posted by a frame
    // reaches its spies here and not before, which lets tests check the state between the two.
    static void deliverPosted() { QCoreApplication::sendPostedEvents(); }

    // Reads the renderer's own counter for the set, so it needs a viewport that has been through
    // open(); before that there is no renderer to dereference.
    static std::uint64_t counter(Viewport3D& v, int set)
    {
        return test::RendererProbe(*v.session().renderer()).frameState().changeCounters[set];
    }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_layer = 0;
};

TEST_F(Viewport3DGlWidgetTest, MarksBecomeTheRenderersFrameState)
{
    // The flags are the expected frame state: everySet for allCachesStale, skipMasks for
    // skipMaskEvaluation and reuse for lightDirtyMarks. An empty sets with everySet true means
    // that a mark for every set lists none of them by number.
    struct Case
    {
        const char* what;
        std::function<void(Viewport3D&)> mark;
        bool everySet, skipMasks, reuse;
        std::set<int> sets;
    };
    // The arguments of compositeOf are the set, whether masks are dirty and whether content is
    // dirty. Masks are skipped when the second is false, and the light path is taken only when
    // both are false. Set -1 stands for every set.
    const Case cases[] = {
        {"every set", [](Viewport3D& v) { v.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true)); }, true, false, false, {}},
        {"masks dirty", [](Viewport3D& v) { v.session().mark(render::FrameDirtyMarks::compositeOf(1, true, true)); }, false, false, false, {1}},
        {"content dirty", [](Viewport3D& v) { v.session().mark(render::FrameDirtyMarks::compositeOf(1, false, true)); }, false, true, false, {1}},
        {"neither", [](Viewport3D& v) { v.session().mark(render::FrameDirtyMarks::compositeOf(1, false, false)); }, false, true, true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks accumulate in a session, so each case gets a fresh one. The viewport is never
        // shown, so no frame consumes the marks and they can be applied to a frame state by hand.
        Viewport3D v;
        QSignalSpy mutated(&v.session(), &DocumentSession::projectMutated);
        c.mark(v);
        EXPECT_EQ(mutated.count(), 1);
        render::FrameState frame;
        // Starting both counters at 5 makes an unwanted advance visible as 6.
        frame.changeCounters = {{0, 5}, {1, 5}};
        render::applyFrameDirtyMarks(frame, test::SessionProbe(v.session()).changeMarks());
        EXPECT_TRUE(frame.compositeDirty);
        EXPECT_EQ(frame.dirtySets, c.sets);
        EXPECT_EQ(frame.allCachesStale, c.everySet);
        EXPECT_EQ(frame.skipMaskEvaluation, c.skipMasks);
        EXPECT_EQ(frame.lightDirtyMarks, c.reuse);
        // Marks say what to evaluate again; painted mask pixels and bakes advance the counters.
        EXPECT_EQ(frame.changeCounters[1], 5u);
    }

    // A negative set after a listed one still names every set; suppression silences the notice.
    Viewport3D v;
    // Suppression silences only the signal. The three marks below must still be merged into the
    // session, which the checks on allSets and layersDirty confirm.
    v.session().setSuppressMutationSignal(true);
    QSignalSpy mutated(&v.session(), &DocumentSession::projectMutated);
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, false, false));
    v.session().mark(render::FrameDirtyMarks::compositeOf(-1, false, false));
    v.session().mark(render::FrameDirtyMarks::layers());
    EXPECT_EQ(mutated.count(), 0);
    const render::FrameDirtyMarks& marks = test::SessionProbe(v.session()).changeMarks();
    EXPECT_TRUE(marks.allSets);
    EXPECT_TRUE(marks.layersDirty);
}

TEST_F(Viewport3DGlWidgetTest, WorkQueuedBeforeInitialisationIsAppliedByTheFirstFrame)
{
    Viewport3D v;
    EXPECT_EQ(v.session().renderer(), nullptr);
    v.session().setProject(m_project.get());
    const QImage paint = rgbaPattern(kViewRes, 3);
    v.session().mark(render::FrameDirtyMarks::layers());
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    // The default dab is there to show that the queue is emptied. It must not disturb the upload
    // beside it, as the final comparison wants every pixel of the pattern back.
    v.session().enqueueDab(PaintOperation{});
    EXPECT_TRUE(v.session().readbacks.readLayerPaint == nullptr);
    open(v);
    EXPECT_TRUE(v.session().pendingUploads().empty());
    EXPECT_TRUE(v.session().pendingDabs().empty());
    // The first frame must consume the marks as well as the queues; marks left standing would make
    // later frames repeat the work.
    EXPECT_FALSE(test::SessionProbe(v.session()).changeMarks().composite);
    EXPECT_FALSE(test::SessionProbe(v.session()).changeMarks().layersDirty);
    ASSERT_TRUE(v.session().readbacks.readLayerPaint != nullptr);
    EXPECT_EQ(v.session().readbacks.readLayerPaint(0, m_layer, 0), paint);
}

TEST_F(Viewport3DGlWidgetTest, QueuedDabsAreRecordedOnTheirLayerAndPaintedByTheNextFrame)
{
    Viewport3D v;
    open(v);
    PaintOperation dab;
    dab.layerId = m_layer;
    dab.channel = 0;
    dab.useUvDistance = 1; // coverage by UV distance: no camera involved
    // The radius of 0.25 covers four texels around the middle. Texel (8, 8) has its centre at UV
    // 0.53125, about 0.04 from the dab, while texel (0, 0) is about 0.66 away and must stay
    // transparent.
    dab.uv = {0.5f, 0.5f};
    dab.radiusUV = 0.25f;
    dab.worldPos = {0.5f, 0.5f, 0.0f};
    dab.radius3D = 0.25f;
    dab.color = {1.0f, 0.0f, 0.0f, 1.0f};
    dab.hardness = 1.0f;
    dab.strokeId = 77;
    // Both dabs carry the same stroke id and position, yet each must leave its own stroke record:
    // they are not merged on the way from the queue to the layer.
    v.session().enqueueDab(dab);
    v.session().enqueueDab(dab);
    EXPECT_EQ(v.session().pendingDabs().size(), 2u);
    frame(v);
    EXPECT_TRUE(v.session().pendingDabs().empty());
    const Layer* layer = m_project->textureSets[0].layerStack.findLayer(m_layer);
    EXPECT_EQ(layer->strokes.size(), 2u) << "one record per queued dab";
    const QImage paint = v.session().readbacks.readLayerPaint(0, m_layer, 0);
    ASSERT_FALSE(paint.isNull());
    const QColor centre = paint.pixelColor(kViewRes / 2, kViewRes / 2);
    EXPECT_GT(centre.alpha(), 200);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 50);
    EXPECT_EQ(paint.pixelColor(0, 0).alpha(), 0) << "outside the dab";
}

TEST_F(Viewport3DGlWidgetTest, StrokeEndAfterABlendEditEvaluatesMasks)
{
    Viewport3D v;
    open(v);
    const QImage before = v.session().renderer()->readLayerMaskEvaluated(0, m_layer);
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(qGray(before.pixel(8, 8)), 255);

    // A fill generator at 0.2 on the mask: only an evaluation can show it.
    Layer* layer = m_project->textureSets[0].layerStack.findLayer(m_layer);
    // The edit changes the document only. The renderer's evaluated mask stays white until a mark
    // tells a frame to evaluate it again, and the two halves of this test tell those cases apart.
    const std::uint32_t entry = m_project->textureSets[0].layerStack.addMaskGenerator(m_layer, GeneratorType::Fill);
    for (MaskEntry& e : layer->mask->stack)
        if (e.id == entry)
            std::get<GenFillParams>(e.params).value = 0.2f;

    const std::uint64_t start = counter(v, 0);
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, false, false)); // a blend-mode edit alone reuses the evaluated masks
    frame(v);
    // The mask is read through the renderer itself here, and its GL calls need the widget's
    // context to be current on this thread.
    v.makeCurrent();
    EXPECT_EQ(qGray(v.session().renderer()->readLayerMaskEvaluated(0, m_layer).pixel(8, 8)), 255);
    EXPECT_EQ(counter(v, 0), start);

    // The light mark comes first on purpose of the merge: it must not win over the later one that
    // asks for masks. The generator's 0.2 then reads back as 0.2 * 255 = 51.
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, false, false));
    v.session().mark(render::FrameDirtyMarks::layers()); // the stroke end's marks
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    frame(v);
    v.makeCurrent();
    EXPECT_NEAR(qGray(v.session().renderer()->readLayerMaskEvaluated(0, m_layer).pixel(8, 8)), 51, 1);
    EXPECT_EQ(counter(v, 0), start) << "marks evaluate masks again; only written mask pixels or bakes advance it";

    // Uploads of mask bases and mask-entry paint advance the counter inside the renderer's upload,
    // once per upload; the viewport adds no advance of its own.
    const std::uint32_t paintEntry = m_project->textureSets[0].layerStack.addMaskPaint(m_layer);
    // The new paint entry has to be known to the renderer before pixels are uploaded for it. The
    // base count is taken after this frame, so the two uploads alone account for the difference of
    // 2.
    v.session().mark(render::FrameDirtyMarks::layers());
    frame(v);
    const std::uint64_t beforeUploads = counter(v, 0);
    // QImage equality includes the format, so the mask read-backs must return Grayscale8 as well
    // as the value 90 in each texel.
    QImage grey(kViewRes, kViewRes, QImage::Format_Grayscale8);
    grey.fill(90);
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerMask(0, m_layer), grey));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::maskEntryPaint(0, m_layer, paintEntry), grey));
    frame(v);
    EXPECT_EQ(counter(v, 0), beforeUploads + 2);
    EXPECT_EQ(v.session().readbacks.readLayerMask(0, m_layer), grey);
    EXPECT_EQ(v.session().readbacks.readMaskEntryPaint(0, m_layer, paintEntry), grey);
}

TEST_F(Viewport3DGlWidgetTest, MeshMapUploadsFallBackToTheImageAndReportTheirMapsAfterTheFrame)
{
    Viewport3D v;
    open(v);
    QSignalSpy finished(&v.session(), &DocumentSession::bakeFinished);
    // Two bytes per texel is the stored size of this map, 512 bytes in all, so the raw data can be
    // taken as it is. No image accompanies it, leaving the bytes as the only source.
    QByteArray aoRaw(kViewRes * kViewRes * 2, '\0');
    for (int i = 0; i < aoRaw.size(); ++i)
        aoRaw[i] = char((i * 37) & 255);
    const QImage curvature = greyRgba(kViewRes, 5);
    // The second upload's raw data is three bytes long and cannot fill the map, so its image has
    // to be used instead. The first has the right size and must come back byte for byte.
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::AO)), QImage(), aoRaw));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::Curvature)), curvature,
                                              QByteArray("bad")));
    frame(v);
    EXPECT_EQ(finished.count(), 0) << "posted, so not delivered inside the frame";
    deliverPosted();
    ASSERT_EQ(finished.count(), 1);
    // Both maps arrive in one signal, as bits of a single mask, rather than in one signal per map.
    EXPECT_EQ(finished.at(0).at(0).toUInt(), (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Curvature)));

    EXPECT_EQ(v.session().readbacks.readBakeOutputRaw(0, int(BakedMap::AO)), aoRaw);
    const QImage read = v.session().readbacks.readBakeOutput(0, int(BakedMap::Curvature));
    // This map went through an 8-bit image and the store's own format, so one step of rounding is
    // allowed, unlike the exact match of the raw bytes above.
    ASSERT_EQ(read.size(), curvature.size());
    for (int y = 0; y < kViewRes; ++y)
        for (int x = 0; x < kViewRes; ++x)
            ASSERT_NEAR(qRed(read.pixel(x, y)), qRed(curvature.pixel(x, y)), 1) << x << "," << y;
}

TEST_F(Viewport3DGlWidgetTest, BakedLayerUploadQueuedWithANewMeshReadsBackExactly)
{
    m_project->textureSets[0].layerStack.findLayer(m_layer)->baked = true;
    Viewport3D v;
    open(v);
    const QImage paint = rgbaPattern(kViewRes, 11);
    // The mesh change and the upload are pending together. The second frame checks that the
    // uploaded pixels last beyond the frame that applied them and are not replaced because the
    // mesh is new.
    v.setMesh(test::makePlaneGrid(4));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    frame(v);
    frame(v);
    EXPECT_EQ(v.session().readbacks.readLayerPaint(0, m_layer, 0), paint);
}

TEST_F(Viewport3DGlWidgetTest, CommandsReadAndCopyAStoreBroughtUpToDateWithoutAFrame)
{
    Viewport3D v;
    open(v);
    const QImage paint = rgbaPattern(kViewRes, 4);
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    // The session's own read differs from the readbacks hook in that it brings the store up to
    // date first; no frame runs anywhere in this test after open().
    EXPECT_EQ(v.session().readLayerPaint(0, m_layer, 0), paint) << "the queued upload is applied before the read";

    // A layer added to the document and only marked: the copy onto it needs it in the store first.
    LayerStack& stack = m_project->textureSets[0].layerStack;
    const std::uint32_t added = stack.addPaintLayer("Copy", int(m_project->textureSets[0].channels.size()));
    ASSERT_NE(added, 0u);
    v.session().mark(render::FrameDirtyMarks::layers());
    v.session().duplicateLayerTextures(0, m_layer, added);
    EXPECT_EQ(v.session().readLayerPaint(0, added, 0), paint);
}

TEST_F(Viewport3DGlWidgetTest, AMergeReadsTheSourceMaskAsMarkedBeforeAnyFrame)
{
    Viewport3D v;
    open(v);
    TextureSet& ts = m_project->textureSets[0];
    const std::uint32_t below = ts.layerStack.addPaintLayer("Below", int(ts.channels.size()));
    // Keeps the upper layer active, whatever adding the second one did to the selection.
    ts.layerStack.activeLayerId = m_layer;
    v.session().mark(render::FrameDirtyMarks::layers());
    QImage black(kViewRes, kViewRes, QImage::Format_RGBA8888);
    black.fill(QColor(0, 0, 0, 255));
    // The source is opaque and coloured, (3, 9, 3) at texel (0, 0) for instance, over plain black.
    // If the merge used the white mask from the last frame, the difference would show in the
    // comparison at the end.
    v.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), rgbaPattern(kViewRes, 3)));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, below, 0), black));
    frame(v);

    // The source's mask becomes a fill of 0, marked as a mask edit marks it, and merged before any
    // frame has drawn it: nothing of the source may come through.
    Layer* layer = ts.layerStack.findLayer(m_layer);
    const std::uint32_t entry = ts.layerStack.addMaskGenerator(m_layer, GeneratorType::Fill);
    for (MaskEntry& e : layer->mask->stack)
        if (e.id == entry)
            std::get<GenFillParams>(e.params).value = 0.0f;
    v.session().mark(render::FrameDirtyMarks::layers());
    v.session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    v.session().mergeLayerPaintInto(0, m_layer, below, false);
    EXPECT_EQ(v.session().readLayerPaint(0, below, 0), black);
}

TEST_F(Viewport3DGlWidgetTest, AnotherProjectDropsTheQueuedWorkOfTheOldOne)
{
    Viewport3D v;
    open(v);
    const QImage paint = rgbaPattern(kViewRes, 7);
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    // Bakes are requested as a bit mask with one bit per map, so this asks for a single map of set
    // 0.
    v.session().requestBake(0, 1u << int(BakedMap::AO));
    v.session().setProject(m_project.get()); // re-wiring the same project keeps both
    EXPECT_EQ(v.session().pendingUploads().size(), 1u);
    EXPECT_EQ(test::SessionProbe(v.session()).bakeRequests().size(), 1u);

    // Equal ids are the hard case: an upload left over from the old project would find a matching
    // layer in the new one, so the queue must be dropped on the change of project and cannot rely
    // on ids failing to match.
    auto next = makeProject(); // the same layer ids, starting from 1
    ASSERT_EQ(next->textureSets[0].layerStack.activeLayerId, m_layer);
    v.session().setProject(next.get());
    EXPECT_TRUE(v.session().pendingUploads().empty());
    EXPECT_TRUE(test::SessionProbe(v.session()).bakeRequests().empty());
    frame(v);
    // The new project's layer was never painted: no texture, and certainly not the old pixels.
    EXPECT_NE(v.session().readbacks.readLayerPaint(0, m_layer, 0), paint);
    // next was declared after v and is destroyed before it, so the session must let go of the
    // pointer first.
    v.session().setProject(nullptr);
}

TEST_F(Viewport3DGlWidgetTest, ReadbackHooksAreEmptyUntilInitialisedAndAnswerPerMap)
{
    Viewport3D v;
    const ViewportReadbacks& h = v.session().readbacks;
    // Counts the hooks that hold a callable. It captures a reference to the session's own hooks,
    // so the same lambda gives 0 before initialisation and 14 after it.
    auto installedCount = [&h] {
        return int(bool(h.readLayerPaint)) + bool(h.readLayerMask) + bool(h.readMaskEntryPaint) +
               bool(h.readChannelComposite) + bool(h.channelHistogram) + bool(h.maskHistogram) + bool(h.readBakeOutput) +
               bool(h.readBakeOutputHDR) + bool(h.uvCoverageForSet) + bool(h.readBakeTexel) +
               bool(h.readBakeOutputRaw) + bool(h.readBakeThumbnail) + bool(h.sampleGbufferPosition) +
               bool(h.gbufferResolution);
    };
    EXPECT_EQ(installedCount(), 0);

    // Installed on a viewport without renderer or context, every hook gives its empty result.
    Viewport3D bare;
    installViewportReadbacks(bare.session().readbacks, bare.session());
    EXPECT_TRUE(bare.session().readbacks.readLayerPaint(0, 1, 0).isNull());
    EXPECT_TRUE(bare.session().readbacks.readBakeOutputRaw(0, 2).isEmpty());
    EXPECT_TRUE(bare.session().readbacks.readBakeThumbnail(0, 2, 8).isNull());
    EXPECT_EQ(bare.session().readbacks.channelHistogram(0, 1, 0), ChannelHistogram{});
    EXPECT_EQ(bare.session().readbacks.readBakeTexel(0, 2, 0.5f, 0.5f), (std::array<float, 4>{}));
    // Starts as true so that the false below can only have been written by the hook.
    bool ok = true;
    EXPECT_EQ(bare.session().readbacks.sampleGbufferPosition(0.5f, 0.5f, &ok), (std::array<float, 3>{}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(bare.session().readbacks.gbufferResolution(), 0);
    EXPECT_TRUE(bare.session().captureLayerChannels(0, 1, {0}).empty());

    open(v);
    EXPECT_EQ(installedCount(), 14);
    // The viewport installs the read-backs only; this sink is left empty for someone else to set.
    EXPECT_FALSE(bool(h.highPolyMeshSink));

    // Every mesh map from an image; the raw read-back gives the stored texel size per map.
    for (int map = 0; map < kBakedMapCount; ++map)
        v.session().queuePendingUpload(
            PendingTextureUpload(DocTextureKey::meshMap(0, map), greyRgba(kViewRes, map), QByteArray()));
    frame(v);
    // Bytes per texel for each map in BakedMap order. At 256 texels, 8 gives 2048 bytes and 2
    // gives 512. The last map has no raw form and returns an empty array, though its thumbnail
    // below still works.
    const int rawBytes[kBakedMapCount] = {8, 8, 2, 2, 8, 2, 0};
    for (int map = 0; map < kBakedMapCount; ++map)
        EXPECT_EQ(h.readBakeOutputRaw(0, map).size(), kViewRes * kViewRes * rawBytes[map]) << "map " << map;
    for (int map = 0; map < kBakedMapCount; ++map)
        EXPECT_EQ(h.readBakeThumbnail(0, map, 8).size(), QSize(8, 8)) << "map " << map;

    // Capture: the layer's paint where it exists, transparent canvas-sized images elsewhere.
    const QImage paint = rgbaPattern(kViewRes, 2);
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    // Captured without a frame, so the queued paint has to be applied first. The result has one
    // image per requested channel in the order asked, and a missing channel or layer gives a
    // transparent image instead of shortening the list.
    const std::vector<QImage> captured = v.session().captureLayerChannels(0, m_layer, {0, 7});
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], paint);
    QImage clear(kViewRes, kViewRes, QImage::Format_RGBA8888);
    clear.fill(Qt::transparent);
    EXPECT_EQ(captured[1], clear);
    EXPECT_EQ(v.session().captureLayerChannels(0, 999, {1}).front(), clear);
    const std::vector<QImage> badSet = v.session().captureLayerChannels(3, m_layer, {0});
    ASSERT_EQ(badSet.size(), 1u);
    EXPECT_TRUE(badSet[0].isNull()) << "no set, no resolution: a null image";
}

TEST_F(Viewport3DGlWidgetTest, GbufferSamplesGiveTheSurfacePointOfAUv)
{
    Viewport3D v;
    open(v, test::makePlaneGrid(8)); // world (u, v, 0)
    const ViewportReadbacks& h = v.session().readbacks;
    EXPECT_EQ(h.gbufferResolution(), kViewRes);
    struct Case
    {
        // The UV to sample and the texel it should fall in: UV times 16, cut down to a whole
        // number and held at 15. So 0.99 gives 15.84 and column 15, while 1.0 would give 16 and is
        // brought back to 15.
        float u, v;
        int column, row;
    };
    for (const Case& c : {Case{0.5f, 0.25f, 8, 4}, Case{0.0f, 0.0f, 0, 0}, Case{1.0f, 1.0f, kViewRes - 1, kViewRes - 1},
                          Case{0.99f, 0.03f, 15, 0}}) {
        bool ok = false;
        const std::array<float, 3> p = h.sampleGbufferPosition(c.u, c.v, &ok);
        EXPECT_TRUE(ok) << c.u << "," << c.v;
        // The sample is the texel's centre, not the exact UV asked for: u = 0.5 falls in column 8
        // and gives 8.5 / 16 = 0.53125.
        EXPECT_NEAR(p[0], (c.column + 0.5f) / kViewRes, 1e-3f) << c.u << "," << c.v;
        EXPECT_NEAR(p[1], (c.row + 0.5f) / kViewRes, 1e-3f) << c.u << "," << c.v;
        EXPECT_NEAR(p[2], 0.0f, 1e-4f);
    }

    // A quad over the middle of UV space: the border is gutter.
    v.setMesh(test::makeQuad(0.25f, 0.25f, 0.75f, 0.75f));
    // The stored positions belong to the old mesh until a frame has run with the new one.
    frame(v);
    bool ok = true;
    EXPECT_EQ(h.sampleGbufferPosition(0.05f, 0.5f, &ok), (std::array<float, 3>{}));
    EXPECT_FALSE(ok);
    const std::array<float, 3> inside = h.sampleGbufferPosition(0.5f, 0.5f, &ok);
    EXPECT_TRUE(ok);
    // The quad's UVs span 0.25 to 0.75 while its positions span 0 to 1, so the texel centre
    // 0.53125 maps back to (0.53125 - 0.25) / 0.5 = 0.5625.
    EXPECT_NEAR(inside[0], (8.5f / kViewRes - 0.25f) / 0.5f, 1e-3f);
}

TEST_F(Viewport3DGlWidgetTest, ScreenRayFromTheWidgetHitsTheMeshThroughItsIndex)
{
    Viewport3D v;
    open(v, test::makeQuad());
    ASSERT_NE(v.meshQueryIndex(), nullptr);
    // setMesh fitted the camera to the quad: the widget centre looks at its middle.
    RayHit hit;
    ASSERT_TRUE(castRayAtScreen(&v, QPointF(v.width() / 2.0, v.height() / 2.0), hit));
    EXPECT_NEAR(hit.uv[0], 0.5f, 1e-3f);
    EXPECT_NEAR(hit.uv[1], 0.5f, 1e-3f);
    const QPointF centre = worldToScreen(&v, QVector3D(0.5f, 0.5f, 0.0f));
    EXPECT_NEAR(centre.x(), v.width() / 2.0, 1e-3);
    // The cursor radius follows the mesh size: 0.04 of the unit quad's diagonal, about 0.0566.
    EXPECT_NEAR(v.cursor().worldRadius, 0.04f * std::sqrt(2.0f), 1e-5f);

    // A mesh without vertices has no bounds: camera and cursor radius stay as they were.
    const OrbitCamera before = v.camera();
    v.setMesh(std::make_shared<Mesh>());
    EXPECT_EQ(v.camera().target, before.target);
    EXPECT_EQ(v.camera().distance, before.distance);
    RayHit none;
    EXPECT_FALSE(castRayAtScreen(&v, QPointF(10, 10), none));
}

// Exposes the paint and resize handlers so they can be driven without the window system.
class PaintableViewport : public Viewport3D
{
public:
    using Viewport3D::paintEvent;
    using Viewport3D::resizeGL;
};

TEST_F(Viewport3DGlWidgetTest, LoadDrainAndBakeResultsArePostedAfterTheirFrames)
{
    Viewport3D v;
    open(v);
    QSignalSpy drained(&v.session(), &DocumentSession::loadDrainCompleted);
    QSignalSpy finished(&v.session(), &DocumentSession::bakeFinished);
    const int ao = int(BakedMap::AO);
    v.session().setLoadDrainPending(true);
    v.session().requestBake(0, 1u << ao);
    // Both jobs may spread over several frames, so the loop runs until both signals have arrived,
    // with 40 frames as the limit. The check inside runs before delivery and expects no bake
    // signal yet, so the drain must not be reported later than the bake.
    for (int i = 0; i < 40 && (drained.isEmpty() || finished.isEmpty()); ++i) {
        frame(v);
        EXPECT_EQ(finished.count(), 0) << "posted, never emitted inside the frame";
        deliverPosted();
    }
    EXPECT_EQ(drained.count(), 1);
    EXPECT_FALSE(test::SessionProbe(v.session()).loadDrainPending());
    ASSERT_EQ(finished.count(), 1);
    // Only the requested bit is tested, which leaves room for other maps in the same mask.
    EXPECT_EQ(finished.at(0).at(0).toUInt() & (1u << ao), 1u << ao);
    const TextureSet& set = m_project->textureSets[0];
    EXPECT_EQ(set.status[size_t(ao)], BakedMapStatus::Baked);
    EXPECT_TRUE(set.linked[size_t(ao)]);
    EXPECT_EQ(set.meshMapSource[size_t(ao)], 0);

    // A bake cancelled before it hands over a map ends with an empty mask, once.
    v.session().requestBake(0, 1u << int(BakedMap::Thickness));
    frame(v);
    // One frame has run since the request, so the cancel flag meets a bake that has already been
    // taken up. Listeners still get their closing signal, with mask 0 because no map was
    // delivered.
    test::RendererProbe(*v.session().renderer()).frameState().bakeCancelRequested = true;
    for (int i = 0; i < 5 && finished.count() < 2; ++i) {
        frame(v);
        deliverPosted();
    }
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toUInt(), 0u);
    // One more frame shows that the end of a cancelled bake is not reported again.
    frame(v);
    deliverPosted();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(drained.count(), 1);
}

TEST_F(Viewport3DGlWidgetTest, EntryPointsIgnoreInvalidTargetsAndViewStateChangesOnce)
{
    PaintableViewport v;
    // A height of zero must not reach the division; the aspect ratio becomes 1 instead. With 64 by
    // 32 it is the plain quotient 2.
    v.resizeGL(64, 0);
    EXPECT_EQ(v.aspectRatio(), 1.0f);
    v.resizeGL(64, 32);
    EXPECT_EQ(v.aspectRatio(), 2.0f);
    open(v);
    test::LogCapture log;
    // The project has only set 0, so 9 and -1 are out of range, and a bake mask of 0 names no map.
    // Each call must do nothing and log nothing; the capture starts after open() so that start-up
    // messages do not count.
    v.session().duplicateLayerTextures(9, m_layer, m_layer + 1);
    v.session().mergeLayerPaintInto(-1, m_layer, m_layer, true);
    v.session().reseedLayerMask(9, m_layer, true);
    // The selection has the right size for its resolution, which leaves the set index as the only
    // reason to ignore the call.
    v.session().applySelectionState(9, true, std::vector<std::uint8_t>(kViewRes * kViewRes, 255), kViewRes);
    v.session().requestBake(-1, 1);
    v.session().requestBake(9, 1);
    v.session().requestBake(0, 0);
    EXPECT_TRUE(test::SessionProbe(v.session()).bakeRequests().empty());
    EXPECT_TRUE(v.session().readLayerPaint(9, m_layer, 0).isNull());
    EXPECT_TRUE(v.session().readTextureRaw(DocTextureKey::meshMap(0, 12)).isEmpty());
    frame(v);
    EXPECT_EQ(log.warnings().size(), 0) << "first: " << (log.warnings().isEmpty() ? std::string() : log.warnings().front().toStdString());

    QSignalSpy modes(&v, &Viewport3D::viewModeChanged);
    // Setting a value that is already in force must not emit again, so two equal calls give one
    // signal.
    v.setViewMode(3);
    v.setViewMode(3);
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(v.viewMode(), 3);
    v.setCameraOrthographic(true);
    EXPECT_TRUE(v.cameraOrthographic());
    QSignalSpy stencil(&v, &Viewport3D::stencilEnabledChanged);
    v.setStencilEnabled(true);
    v.setStencilEnabled(true);
    ASSERT_EQ(stencil.count(), 1);
    EXPECT_TRUE(stencil.at(0).at(0).toBool());
}

TEST_F(Viewport3DGlWidgetTest, ANewContextReplacesTheRendererAfterShuttingTheOldOneDown)
{
    // Declared before the viewport so that it also records the shutdown of the old renderer and
    // the start of the new one.
    test::LogCapture log;
    Viewport3D v;
    open(v);
    // Into another window: the widget's context goes and a new one is made.
    QWidget host;
    host.resize(80, 60);
    v.setParent(&host);
    v.move(0, 0);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    frame(v);
    ASSERT_NE(v.session().renderer(), nullptr);
    const QImage paint = rgbaPattern(kViewRes, 9);
    // A fresh upload and read-back show that the hooks now reach the new renderer and not the one
    // that went with the old context.
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), paint));
    frame(v);
    EXPECT_EQ(v.session().readbacks.readLayerPaint(0, m_layer, 0), paint);
    EXPECT_EQ(log.warningCount("GL"), 0) << log.warnings().join("\n").toStdString();
    // host is destroyed before v and a QWidget deletes its children, so v, which lives on the
    // stack, has to be detached first.
    v.setParent(nullptr);
}

TEST_F(Viewport3DGlWidgetTest, PaintsWithoutAUsableContextAreGuarded)
{
    test::LogCapture log;
    PaintableViewport v;
    QPaintEvent event(QRect(0, 0, 4, 4));
    // The widget was never shown and so has no context yet. Calling the handler directly reaches
    // the guard's first case, which logs a warning but still lets Qt initialise.
    v.paintEvent(&event);
    ASSERT_EQ(log.warningCount("[GLGUARD]"), 1);
    EXPECT_EQ(log.warnings().front(),
              QString::fromUtf8("[GLGUARD] Viewport3D paintEvent with NULL context (wasInitialized=0) \u2014 letting Qt init"));

    // A context on which create() was never called exists but is not valid, which is the guard's
    // second case: the paint is skipped.
    QOpenGLContext uncreated;
    EXPECT_EQ(glGuardMessage("Viewport3D", &uncreated, true),
              QString::fromUtf8("[GLGUARD] Viewport3D paintEvent with INVALID context (wasInitialized=1) \u2014 SKIPPING to avoid crash"));
    Viewport3D shown;
    open(shown);
    EXPECT_TRUE(glGuardMessage("Viewport3D", shown.context(), true).isEmpty());
    // Still one: asking for a message only builds the text and logs nothing, and painting with a
    // usable context adds no warning.
    EXPECT_EQ(log.warningCount("[GLGUARD]"), 1);
}

} // namespace
} // namespace tsln

