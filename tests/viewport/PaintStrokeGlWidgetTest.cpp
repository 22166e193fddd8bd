// Paint strokes through the 3D view's input: records, undo steps and baked-layer pixel history,
// driven by synthesised events on a real GL widget with frames run synchronously.
#include "viewport/Viewport3D.h"

#include "commands/PaintStrokeCommand.h"
#include "commands/StoredTextureReads.h"
#include "io/ProjectFile.h"
#include "io/StoredTextures.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/StencilController.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewportTestEvents.h"
#include "viewport/ViewportToolContext.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tsln {
namespace {

using namespace test::events;

// Feeds synthesised mouse events to a Viewport3D and checks what a stroke leaves in three places:
// the layer's records, the project's undo stack and the texels read back through the session. The
// fixture supplies a project with one 32-texel set, open() shows a mesh head on, and frame() runs
// queued painting. Plain layers get their pixels back by replaying records, while baked layers use
// images held by the undo step. That step is completed only once the last dabs are painted, so
// most baked-layer tests run a frame after the release before they look for it.
constexpr int kStrokeRes = 32;

// Every texel is opaque and most differ from their neighbours, so a shifted or partly restored
// image does not compare equal. With seed 3, texel (1, 2) is (10, 29, 2). The masks keep the
// values inside QColor's 0 to 255 range.
QImage strokeRgbaPattern(int n, int seed)
{
    QImage image(n, n, QImage::Format_RGBA8888);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.setPixelColor(x, y, QColor((x * 7 + seed) & 255, (y * 13 + seed) & 255, (x * y) & 255, 255));
    return image;
}

// A single-channel pattern for masks, written row by row through scanLine() because QImage may pad
// its rows. With seed 40, texel (1, 2) is 5 + 6 + 40 = 51.
QImage greyPattern(int n, int seed)
{
    QImage image(n, n, QImage::Format_Grayscale8);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.scanLine(y)[x] = uchar((x * 5 + y * 3 + seed) & 255);
    return image;
}

// Both images are converted to one format first, so a grey upload can be compared with whatever
// format the read returns. Only width * 4 bytes of each row count, which leaves out padding. Two
// null images compare equal, so a test that needs pixels must check isNull() itself.
bool sameTexels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage ca = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage cb = b.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < ca.height(); ++y)
        if (std::memcmp(ca.constScanLine(y), cb.constScanLine(y), size_t(ca.width()) * 4) != 0)
            return false;
    return true;
}

// Some tests call SetUp() again inside a loop to start each case with a new project. They
// construct the Viewport3D after that call and inside the loop body, so the view is gone before
// the project it points to is replaced. Keep that order in new cases.
class PaintStrokeGlWidgetTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        // The order of the channels fixes their indices, which the tests use as plain numbers: 0
        // is base colour, 1 roughness, 2 normal.
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kStrokeRes, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Normal})};
        // A full-hardness brush with constant falloff gives dabs a flat profile, so tests can
        // expect paint well inside the radius. Tests that need soft edges override these values.
        m_project->brush.sizePixels = 8.0f;
        m_project->brush.hardness = 1.0f;
        m_project->brush.falloffPreset = BrushFalloff::Constant;
        // The id is kept instead of a pointer because adding a layer may move the stored layers.
        // layer() looks it up on each call and dereferences the result unchecked, so the id must
        // belong to the current set 0.
        m_layer = set().layerStack.activeLayerId;
    }

    TextureSet& set() { return m_project->textureSets[0]; }
    Layer& layer() { return *set().layerStack.findLayer(m_layer); }
    UndoStack& undo() { return m_project->undoStack; }

    void open(Viewport3D& v, std::shared_ptr<const Mesh> mesh = test::makeQuad())
    {
        test::events::openHeadOn(v, m_project.get(), std::move(mesh));
    }

    // Null both when the stack is empty and when its newest command is of another type, so callers
    // assert on the result before using it.
    PaintStrokeCommand* lastStep()
    {
        return undo().undoCommands.empty() ? nullptr
                                           : dynamic_cast<PaintStrokeCommand*>(undo().undoCommands.back().get());
    }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_layer = 0;
};

TEST_F(PaintStrokeGlWidgetTest, DragPaintsUnderItsPathAsOneUndoStepThatUndoesAndRedoes)
{
    Viewport3D v;
    open(v);
    drag(v, at(v, 0.25f, 0.5f), at(v, 0.75f, 0.5f));
    EXPECT_FALSE(v.strokeRunning());
    frame(v);

    // A copy, not a reference: the undo below empties the layer's own vector, and the redo is
    // compared with this.
    const std::vector<StrokeRecord> records = layer().strokes;
    ASSERT_GT(records.size(), 3u);
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    PaintStrokeCommand* step = lastStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->strokeStart(), 0u);
    EXPECT_EQ(step->strokeCount(), records.size());
    // A plain layer's step carries no pixel images; its undo works through the records alone.
    EXPECT_FALSE(step->hasBakedHistory());

    // Painted texels lie under the dabs: inside every dab's radius painted, beyond it by more than
    // a texel and a half untouched.
    const QImage painted = v.session().readLayerPaint(0, m_layer, 0);
    ASSERT_FALSE(painted.isNull());
    int inside = 0;
    for (int j = 0; j < kStrokeRes; ++j) {
        for (int i = 0; i < kStrokeRes; ++i) {
            // Texel centres in UV, for example i = 15 gives 15.5 / 32 = 0.484. They are compared
            // directly with worldPos, as the quad's x and y run along u and v.
            const float u = (i + 0.5f) / kStrokeRes, w = (j + 0.5f) / kStrokeRes;
            float nearest = 1e9f, radius = 0.0f;
            for (const StrokeRecord& r : records) {
                // Signed distance to the dab's edge, negative inside it. The smallest over all
                // records decides whether the texel counts as covered.
                const float d = std::hypot(u - r.worldPos[0], w - r.worldPos[1]) - r.radius3D;
                if (d < nearest) {
                    nearest = d;
                    radius = r.radius3D;
                }
            }
            const int alpha = qAlpha(painted.pixel(i, j));
            // Only texels within 70% of the radius must be painted, and only those more than 1.5 /
            // 32, about 0.047, outside must be clear. The band between is left unchecked because
            // edge coverage there may go either way.
            if (nearest < -0.3f * radius) {
                EXPECT_GT(alpha, 0) << i << "," << j;
                ++inside;
            } else if (nearest > 1.5f / kStrokeRes) {
                EXPECT_EQ(alpha, 0) << i << "," << j;
            }
        }
    }
    // Without this count the loop would also pass if no texel had qualified as inside.
    EXPECT_GT(inside, 4);

    // Undo cuts exactly the stroke's records and asks for the layer's replay, which the frames run;
    // a read before any frame finishes it: the layer reads as never painted, as before the stroke.
    // Redo puts both back.
    const render::FrameState& f = test::RendererProbe(*v.session().renderer()).frameState();
    // f is a reference to the renderer's live state, so each check below sees the flag as it
    // stands at that moment, without fetching it again.
    undo().undo();
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_TRUE(f.replayRequested);
    EXPECT_TRUE(v.session().readLayerPaint(0, m_layer, 0).isNull());
    EXPECT_FALSE(f.replayRequested);
    undo().redo();
    EXPECT_EQ(layer().strokes, records);
    EXPECT_TRUE(f.replayRequested);
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), painted));
    EXPECT_FALSE(f.replayRequested);
}

// A stroke under a selection is clipped by the selection taken when it began: the texels of the half
// left out stay untouched, live and when undo and redo rebuild the stroke from its records.
TEST_F(PaintStrokeGlWidgetTest, AStrokeUnderASelectionPaintsOnlyInsideIt)
{
    Viewport3D v;
    open(v);
    // One byte per texel, row by row, with 255 for selected. Columns 0 to 15 are selected, while
    // the drag runs from u 0.25 to 0.75, so about half its path lies where nothing may be painted.
    std::vector<std::uint8_t> selection(size_t(kStrokeRes) * kStrokeRes, 0);
    for (int y = 0; y < kStrokeRes; ++y)
        for (int x = 0; x < kStrokeRes / 2; ++x)
            selection[size_t(y) * kStrokeRes + size_t(x)] = 255;
    v.session().applySelectionState(0, true, selection, kStrokeRes);
    drag(v, at(v, 0.25f, 0.5f), at(v, 0.75f, 0.5f));
    frame(v);
    ASSERT_FALSE(layer().strokes.empty());

    const QImage painted = v.session().readLayerPaint(0, m_layer, 0);
    ASSERT_FALSE(painted.isNull());
    int inside = 0, outside = 0;
    // The conditional yields the counter itself, so each painted texel is added to the half it
    // lies in.
    for (int j = 0; j < kStrokeRes; ++j)
        for (int i = 0; i < kStrokeRes; ++i)
            (i < kStrokeRes / 2 ? inside : outside) += qAlpha(painted.pixel(i, j)) > 0 ? 1 : 0;
    EXPECT_GT(inside, 4);
    EXPECT_EQ(outside, 0) << "texels outside the selection were painted";

    // No frame runs between undo and redo, so the frame that follows works from the state after
    // both.
    undo().undo();
    undo().redo();
    frame(v);
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), painted)) << "rebuilt from the records";
}

TEST_F(PaintStrokeGlWidgetTest, StrokesThatRecordNothingOrAreRefusedLeaveNoStep)
{
    struct Case
    {
        const char* what;
        // Runs after the view is open, so a case can change the project, the renderer's state or
        // the tool just before the press.
        std::function<void(PaintStrokeGlWidgetTest&, Viewport3D&)> setUp;
        bool pressOffMesh = false;
    };
    const Case cases[] = {
        {"Normal channel takes no dabs", [](auto& t, auto&) { t.set().activeChannelIndex = 2; }},
        {"full replay running",
         [](auto&, Viewport3D& v) {
             // The running flags are set by hand; no real replay or bake takes place. Each case
             // gets its own view, so they do not carry over.
             test::RendererProbe(*v.session().renderer()).frameState().fullReplayActive = true;
         }},
        {"bake running",
         [](auto&, Viewport3D& v) { test::RendererProbe(*v.session().renderer()).frameState().bakeRunning = true; }},
        {"press off the mesh", [](auto&, auto&) {}, true},
        {"hidden set", [](auto& t, auto&) { t.set().visible = false; }},
        {"fill layer content",
         [](auto& t, auto&) {
             const std::uint32_t base = t.set().layerStack.layers.front().id;
             t.set().layerStack.setActiveLayer(base, LayerStack::EditTarget::Content);
         }},
        {"generator mask entry",
         [](auto& t, auto&) {
             // The mask is added first, then an entry in it, and the edit target last, so that the
             // press is aimed at the generator entry and not at the layer's content.
             LayerStack& stack = t.set().layerStack;
             stack.addMask(t.m_layer, false);
             const std::uint32_t entry = stack.addMaskGenerator(t.m_layer, GeneratorType{});
             stack.setActiveMaskEntry(t.m_layer, entry);
             stack.setActiveLayer(t.m_layer, LayerStack::EditTarget::MaskEntry);
         }},
        {"select tool drawing a two-point lasso",
         [](auto&, Viewport3D& v) {
             v.setTool(Viewport3D::Tool::Select);
             v.setSelectMode(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Viewport3D v;
        open(v);
        c.setUp(*this, v);
        const QPointF start = c.pressOffMesh ? QPointF(1, 1) : at(v, 0.3f, 0.5f);
        press(v, start);
        const bool started = v.toolContext().stroke().active;
        // The Normal-channel case is the only one whose press begins a stroke, which then ends
        // without records. It is recognised by its label, so changing that text in the table means
        // changing it here too.
        EXPECT_EQ(started, std::string(c.what) == "Normal channel takes no dabs");
        mouse(v, QEvent::MouseMove, start + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
        release(v, start + QPointF(20, 0));
        EXPECT_TRUE(layer().strokes.empty());
        EXPECT_TRUE(undo().undoCommands.empty());
        EXPECT_EQ(v.toolContext().strokes().pendingStrokeCommand(), nullptr);
        // A set of -1 means no baked history is being held. Together with the null pending command
        // it shows that nothing is left to turn into a step later.
        EXPECT_EQ(v.toolContext().strokes().bakedHistory().set(), -1);
    }
}

TEST_F(PaintStrokeGlWidgetTest, PressOffTheMeshOrbitsAndAPressAfterAReplayPaints)
{
    Viewport3D v;
    open(v);
    const float yaw = v.camera().yaw;
    drag(v, QPointF(1, 1), QPointF(21, 1));
    // The camera turns 0.008 radians per pixel against the drag: 20 pixels lower the yaw by 0.16.
    EXPECT_NEAR(v.camera().yaw, yaw - 20 * 0.008f, 1e-5f);
    EXPECT_TRUE(undo().undoCommands.empty());

    // Set by hand to stand for a running replay. The press meets it and is turned down; once the
    // flag is cleared the next drag must paint, which shows that the refusal left nothing behind
    // that blocks input.
    test::RendererProbe(*v.session().renderer()).frameState().fullReplayActive = true;
    press(v, at(v, 0.5f, 0.5f));
    EXPECT_FALSE(v.toolContext().stroke().active);
    release(v, at(v, 0.5f, 0.5f));
    test::RendererProbe(*v.session().renderer()).frameState().fullReplayActive = false;
    drag(v, at(v, 0.4f, 0.5f), at(v, 0.6f, 0.5f));
    EXPECT_EQ(undo().undoCommands.size(), 1u);
}

// A press on a part of another texture set paints nothing and orbits the camera, and says once which
// set the part belongs to; presses that paint, or miss the mesh, say nothing.
TEST_F(PaintStrokeGlWidgetTest, PressOnTheOtherSetsPartOfTheCubeDoesNothing)
{
    // The sets are rebuilt from the mesh's materials, so the layer id taken in SetUp() is out of
    // date and is read again from the new first set.
    m_project->rebuildTextureSetsFromMesh(*test::makeTwoMaterialCube(), kStrokeRes);
    m_layer = set().layerStack.activeLayerId;
    Viewport3D v;
    open(v, test::makeTwoMaterialCube());
    QSignalSpy refusals(&v, &Viewport3D::strokeRefused);
    v.camera().target = QVector3D(0, 0, 0);
    v.camera().setYawPitch(0.0f, 0.0f); // looking at the +Z face, material 1
    const QPointF centre(32, 32);
    RayHit hit;
    // Confirms that the pixel really shows material 1 while set 0 is active. A press that missed
    // the cube would also paint nothing, and the test would prove less than it claims.
    ASSERT_TRUE(castRayAtScreen(&v, centre, hit));
    ASSERT_EQ(v.mesh()->subMeshes[size_t(hit.subMesh)].materialIndex, 1u);
    drag(v, centre, centre + QPointF(4, 0));
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_TRUE(undo().undoCommands.empty());
    // 4 pixels * 0.008 = 0.032 radians from the yaw of 0 set above.
    EXPECT_NEAR(v.camera().yaw, -4 * 0.008f, 1e-5f) << "the drag orbits, as before";
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_EQ(refusals[0][0].toString(),
              QStringLiteral("This part belongs to texture set '%1': pick it in Texture Sets to paint it")
                  .arg(QString::fromStdString(m_project->textureSets[1].name)));

    const float distance = v.camera().distance;
    // From 100 units away the cube is too small to reach the corner pixel, so this drag misses it.
    // It still orbits the camera, so both the distance and the angles are put back before the next
    // press at the centre.
    v.camera().setDistance(100.0f);
    drag(v, QPointF(1, 1), QPointF(5, 1)); // off the mesh
    v.camera().setDistance(distance);
    v.camera().setYawPitch(0.0f, 0.0f);
    m_project->setActiveTextureSetIndex(1);
    const std::uint32_t other = m_project->textureSets[1].layerStack.activeLayerId;
    drag(v, centre, centre + QPointF(4, 0));
    EXPECT_FALSE(m_project->textureSets[1].layerStack.findLayer(other)->strokes.empty());
    EXPECT_EQ(undo().undoCommands.size(), 1u);
    // Still the one refusal from the first drag: neither the miss nor the stroke on the matching
    // set added another.
    EXPECT_EQ(refusals.size(), 1);
}

TEST_F(PaintStrokeGlWidgetTest, SwitchingTheActiveLayerDuringAStrokeClosesTheStepOnThePaintedLayer)
{
    // The second layer holds three blank records, so a dab or an undo that reached the wrong layer
    // would change the count of 3 checked at the end. The first layer is then made active again,
    // whichever one the addition left active.
    const std::uint32_t second = set().layerStack.addPaintLayer("Second", int(set().channels.size()));
    set().layerStack.findLayer(second)->strokes.resize(3);
    set().layerStack.setActiveLayer(m_layer, LayerStack::EditTarget::Content);
    Viewport3D v;
    open(v);
    const QPointF a = at(v, 0.3f, 0.5f), b = at(v, 0.7f, 0.5f);
    press(v, a);
    for (int i = 1; i <= 8; ++i)
        mouse(v, QEvent::MouseMove, a + (b - a) * (i / 8.0), Qt::NoButton, Qt::LeftButton);
    set().layerStack.setActiveLayer(second, LayerStack::EditTarget::Content);
    // The dabs after the switch, and those that take the stroke on to the release point, still go to
    // the layer the stroke began on.
    mouse(v, QEvent::MouseMove, b + QPointF(4, 0), Qt::NoButton, Qt::LeftButton);
    // Two pixels past the last move, so the release itself has a stretch to cover after the layer
    // switch.
    release(v, b + QPointF(6, 0));

    const size_t painted = layer().strokes.size();
    ASSERT_GT(painted, 0u);
    ASSERT_NE(lastStep(), nullptr);
    // The step must count the dabs from both before and after the switch; otherwise undo would
    // leave some of them on the painted layer.
    EXPECT_EQ(lastStep()->strokeCount(), painted);
    undo().undo();
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_EQ(set().layerStack.findLayer(second)->strokes.size(), 3u);
}

TEST_F(PaintStrokeGlWidgetTest, FillClickPaintsOneDabAsOneStep)
{
    Viewport3D v;
    open(v);
    v.setTool(Viewport3D::Tool::Fill);
    press(v, at(v, 0.5f, 0.5f));
    // A fill is complete in itself: the press leaves no stroke running that later moves could
    // extend.
    EXPECT_FALSE(v.toolContext().stroke().active);
    release(v, at(v, 0.5f, 0.5f));
    ASSERT_EQ(layer().strokes.size(), 1u);
    // The recorded mask size equals the set's resolution of 32.
    EXPECT_EQ(layer().strokes[0].fillIslandMaskSize, kStrokeRes);
    EXPECT_EQ(undo().undoCommands.size(), 1u);
    // No frame() call comes before this read.
    const QImage painted = v.session().readLayerPaint(0, m_layer, 0);
    ASSERT_FALSE(painted.isNull());
    EXPECT_GT(qAlpha(painted.pixel(kStrokeRes / 2, kStrokeRes / 2)), 0) << "the click's dab is painted by the time it ends";
}

TEST_F(PaintStrokeGlWidgetTest, CtrlShiftClicksDrawStraightLinesFromTheAnchor)
{
    Viewport3D v;
    open(v);
    const Qt::KeyboardModifiers line = Qt::ControlModifier | Qt::ShiftModifier;
    const QPointF a = at(v, 0.25f, 0.5f), b = at(v, 0.75f, 0.5f);
    // Before any anchor a Ctrl+Shift hover shows nothing.
    const auto hover = [&](QPointF pos, Qt::KeyboardModifiers mods) {
        // No button is held, so the move counts as a hover and can only update the preview.
        mouse(v, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, mods);
    };
    hover(b, line);
    ASSERT_NE(v.toolContext().linePreview(), nullptr);
    EXPECT_FALSE(v.toolContext().linePreview()->isVisible());
    press(v, a, Qt::LeftButton, line);
    // With no anchor yet, the first click has nothing to draw a line from; it paints its dab and
    // becomes the anchor.
    release(v, a, Qt::LeftButton, line);
    ASSERT_EQ(layer().strokes.size(), 1u); // one dab at the anchor
    EXPECT_EQ(undo().undoCommands.size(), 1u);

    // Hovering with Ctrl+Shift previews the line the next click paints; without them it goes.
    hover(b, line);
    EXPECT_TRUE(v.toolContext().linePreview()->isVisible());
    EXPECT_EQ(v.toolContext().linePreview()->mode, LinePreviewOverlay::StraightLine);
    EXPECT_EQ(v.toolContext().linePreview()->a, a);
    // The expected end point goes through the same snapping as the preview, so the check holds
    // whether or not line snapping changes b.
    EXPECT_EQ(v.toolContext().linePreview()->b, v.toolContext().strokes().applyLineAngleSnap(a, b));
    hover(b, Qt::ShiftModifier);
    EXPECT_FALSE(v.toolContext().linePreview()->isVisible());
    // The Select tool's Ctrl+Shift click paints no line, so it previews none either.
    const Viewport3D::Tool painting = v.tool();
    v.setTool(Viewport3D::Tool::Select);
    hover(b, line);
    EXPECT_FALSE(v.toolContext().linePreview()->isVisible());
    v.setTool(painting);
    hover(b, line);
    EXPECT_TRUE(v.toolContext().linePreview()->isVisible());

    press(v, b, Qt::LeftButton, line);
    release(v, b, Qt::LeftButton, line);
    ASSERT_EQ(undo().undoCommands.size(), 2u);
    const std::vector<StrokeRecord>& records = layer().strokes;
    ASSERT_GT(records.size(), 3u);
    // Record 0 is the anchor's own dab, so the line starts at record 1, and it starts near the
    // anchor rather than where the second click landed.
    EXPECT_NEAR(records[1].worldPos[0], 0.25f, 0.03f);
    EXPECT_NEAR(records.back().worldPos[0], 0.75f, 0.03f); // the line ends where clicked, within a dab's spacing
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_NEAR(records[i].worldPos[1], 0.5f, 0.02f);

    // A plain stroke's release moves the anchor to where it ended.
    drag(v, at(v, 0.5f, 0.2f), at(v, 0.5f, 0.3f));
    // The count before the click is also the index of the new line's first record.
    const size_t before = layer().strokes.size();
    press(v, at(v, 0.5f, 0.8f), Qt::LeftButton, line);
    release(v, at(v, 0.5f, 0.8f), Qt::LeftButton, line);
    ASSERT_GT(layer().strokes.size(), before);
    // The line starts at (0.5, 0.3), where the plain drag ended, and not at (0.75, 0.5), where the
    // previous line did.
    EXPECT_NEAR(layer().strokes[before].worldPos[0], 0.5f, 0.02f);
    EXPECT_NEAR(layer().strokes[before].worldPos[1], 0.3f, 0.03f);
}

// A stroke ends under the pointer: a fast drag (a few far-apart moves), a release away from the last
// move and a Ctrl+Shift straight line put their last dab less than one spacing step before the release
// point, and the texel under it is painted.
TEST_F(PaintStrokeGlWidgetTest, StrokesEndUnderThePointer)
{
    const Qt::KeyboardModifiers line = Qt::ControlModifier | Qt::ShiftModifier;
    struct Case
    {
        const char* what;
        std::function<void(Viewport3D&)> input;
        // In the quad's 0 to 1 coordinates, which serve both as the expected world position and,
        // multiplied by the resolution, as the texel to test.
        float u, w; // where the pointer was released
    };
    const Case cases[] = {
        {"a fast drag", [](Viewport3D& v) { drag(v, at(v, 0.1f, 0.5f), at(v, 0.9f, 0.5f), 4); }, 0.9f, 0.5f},
        {"a release away from the last move",
         [](Viewport3D& v) {
             press(v, at(v, 0.1f, 0.4f));
             mouse(v, QEvent::MouseMove, at(v, 0.5f, 0.4f), Qt::NoButton, Qt::LeftButton);
             release(v, at(v, 0.85f, 0.4f));
         },
         0.85f, 0.4f},
        {"a straight line",
         [line](Viewport3D& v) {
             // The first click sets the anchor at 0.1, and the second draws the line from there to
             // 0.9.
             for (const float u : {0.1f, 0.9f}) {
                 press(v, at(v, u, 0.3f), Qt::LeftButton, line);
                 release(v, at(v, u, 0.3f), Qt::LeftButton, line);
             }
         },
         0.9f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Viewport3D v;
        // A larger view than open() gives, so that distances of about a pixel can be told apart;
        // the check below insists on more than 100 pixels across the quad.
        test::events::openHeadOn(v, m_project.get(), test::makeQuad(), 256);
        const float pixelsPerUnit = float(at(v, 1.0f, 0.5f).x() - at(v, 0.0f, 0.5f).x());
        ASSERT_GT(pixelsPerUnit, 100.0f);
        c.input(v);
        frame(v);
        ASSERT_FALSE(layer().strokes.empty());
        const StrokeRecord& last = layer().strokes.back();
        // 0.15 * 8 = 1.2 pixels. With the half pixel of slack below, the last dab must lie less
        // than 1.7 pixels from the release point.
        const float step = 0.15f * m_project->brush.sizePixels; // spacing of the fixture's brush, in pixels
        const float short_ = std::hypot(c.u - last.worldPos[0], c.w - last.worldPos[1]) * pixelsPerUnit;
        EXPECT_LT(short_, step + 0.5f) << "last dab at " << last.worldPos[0] << "," << last.worldPos[1];
        const QImage painted = v.session().readLayerPaint(0, m_layer, 0);
        ASSERT_FALSE(painted.isNull());
        // Truncation picks the texel that contains the point: 0.9 * 32 = 28.8 is column 28, and
        // 0.3 * 32 = 9.6 is row 9.
        EXPECT_GT(qAlpha(painted.pixel(int(c.u * kStrokeRes), int(c.w * kStrokeRes))), 0) << "the texel under the release point";
    }
}

TEST_F(PaintStrokeGlWidgetTest, BakedLayerStepWaitsForTheNextFrameAndUndoRestoresEverySlotExactly)
{
    // The brush paints base colour and roughness; roughness has no texture before the stroke.
    m_project->brush.channelMask = {ChannelKind::BaseColor, ChannelKind::Roughness};
    // Must be set before the stroke begins, since it decides that undo goes through pixel images.
    layer().baked = true;
    Viewport3D v;
    open(v);
    const QImage base = strokeRgbaPattern(kStrokeRes, 3);
    // Only channel 0 gets a texture, so the stroke changes an existing image in one slot and
    // creates a new one in the other. Undo has to handle both.
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), base));
    frame(v);
    ASSERT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), base));

    drag(v, at(v, 0.3f, 0.5f), at(v, 0.7f, 0.5f));
    // A baked layer still records its dabs, so undo has to remove records as well as restore
    // pixels.
    EXPECT_FALSE(layer().strokes.empty());
    EXPECT_TRUE(undo().undoCommands.empty()) << "the step waits for the frame that paints the last dabs";
    frame(v);
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    ASSERT_NE(lastStep(), nullptr);
    EXPECT_TRUE(lastStep()->hasBakedHistory());
    // The stroke's history is released once the step has been pushed.
    EXPECT_EQ(v.toolContext().strokes().bakedHistory().set(), -1);
    const QImage afterBase = v.session().readLayerPaint(0, m_layer, 0);
    const QImage afterRough = v.session().readLayerPaint(0, m_layer, 1);
    // If the stroke had changed nothing, the undo comparison below would pass without testing
    // anything.
    ASSERT_FALSE(sameTexels(afterBase, base));
    ASSERT_FALSE(afterRough.isNull());

    undo().undo();
    frame(v);
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), base));
    // Roughness had no texture before the stroke made one: it has none again.
    EXPECT_TRUE(v.session().readLayerPaint(0, m_layer, 1).isNull());
    EXPECT_NE(qGreen(afterRough.pixel(kStrokeRes / 2, kStrokeRes / 2)), 0);
    undo().redo();
    frame(v);
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), afterBase));
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 1), afterRough));
}

TEST_F(PaintStrokeGlWidgetTest, MaskStrokesOnABakedLayerUndoTheirPixels)
{
    struct Case
    {
        const char* what;
        bool entry;
    };
    for (const Case c : {Case{"mask base", false}, Case{"paint entry", true}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Taken after SetUp(), which has just replaced the project; a reference from the previous
        // case would dangle.
        LayerStack& stack = set().layerStack;
        stack.addMask(m_layer, false);
        std::uint32_t entry = 0;
        if (c.entry) {
            entry = stack.addMaskPaint(m_layer);
            stack.setActiveMaskEntry(m_layer, entry);
        }
        stack.setActiveLayer(m_layer, c.entry ? LayerStack::EditTarget::MaskEntry : LayerStack::EditTarget::Mask);
        layer().baked = true;
        // The uploaded pattern holds 80 + 48 + 40 = 168 at texel (16, 16), on the drag's path, so
        // painting the value 0 has something to change.
        m_project->brush.maskValue = 0.0f;
        Viewport3D v;
        open(v);
        const QImage pattern = greyPattern(kStrokeRes, 40);
        v.session().queuePendingUpload(
            c.entry ? PendingTextureUpload(DocTextureKey::maskEntryPaint(0, m_layer, entry), pattern)
                    : PendingTextureUpload(DocTextureKey::layerMask(0, m_layer), pattern));
        frame(v);
        // Reads the same image the case uploaded to, so the checks below are shared by the mask
        // base and the paint entry.
        const auto read = [&] { return c.entry ? v.session().readMaskEntryPaint(0, m_layer, entry) : v.session().readLayerMask(0, m_layer); };
        ASSERT_TRUE(sameTexels(read(), pattern));

        drag(v, at(v, 0.3f, 0.5f), at(v, 0.7f, 0.5f));
        frame(v);
        ASSERT_EQ(undo().undoCommands.size(), 1u);
        const QImage painted = read();
        ASSERT_FALSE(sameTexels(painted, pattern));
        undo().undo();
        frame(v);
        EXPECT_TRUE(sameTexels(read(), pattern));
        undo().redo();
        frame(v);
        EXPECT_TRUE(sameTexels(read(), painted));
    }
}

TEST_F(PaintStrokeGlWidgetTest, HiddenViewKeepsTheBakedStepDeferredUntilAFramePaintsIt)
{
    layer().baked = true;
    Viewport3D v;
    open(v);
    const QPointF a = at(v, 0.3f, 0.5f), b = at(v, 0.7f, 0.5f);
    press(v, a);
    mouse(v, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    v.hide(); // the stroke ends where no frame can paint its last dabs
    release(v, b);
    // Flushing does not help while the view is hidden: the dabs stay unpainted and the step stays
    // deferred, with no half-finished command on the stack.
    v.flushPendingPaint();
    EXPECT_TRUE(undo().undoCommands.empty());
    EXPECT_TRUE(v.toolContext().strokes().bakedHistory().finishDeferred);
    v.show();
    // The window has to be exposed before the frame, as a view that is not yet on screen may have
    // nothing to draw into.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    frame(v);
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    // The after-images hold the stroke: undo then redo gives back the painted texels.
    const QImage painted = v.session().readLayerPaint(0, m_layer, 0);
    undo().undo();
    frame(v);
    undo().redo();
    frame(v);
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), painted));
    EXPECT_GT(qAlpha(painted.pixel(kStrokeRes / 2, kStrokeRes / 2)), 0);
}

TEST_F(PaintStrokeGlWidgetTest, UvViewStrokesAndCancelledStrokes)
{
    Viewport3D v;
    open(v);
    // Ending a UV-view stroke that never began does nothing.
    v.toolContext().strokes().endStrokeIfActive();
    EXPECT_TRUE(undo().undoCommands.empty());

    // A stroke begun from the UV view covers the dabs it queued, one step.
    layer().strokes.resize(2);
    // The layer already holds two blank records, so the stroke's range has to start at index 2 and
    // not at 0.
    ASSERT_TRUE(v.toolContext().strokes().beginStrokeFromExternal({0.5f, 0.5f}, {0.5f, 0.5f, 0.0f}, m_layer,
                                                                  0, false));
    EXPECT_TRUE(v.strokeRunning());
    PaintOperation op;
    op.layerId = m_layer;
    op.channel = 0;
    op.useUvDistance = 1;
    op.uv = {0.5f, 0.5f};
    op.radiusUV = 0.05f;
    // Each queued dab adds one record: 2 + 2 = 4 on the layer, of which the step covers the last
    // two.
    v.session().enqueueDab(op);
    v.session().enqueueDab(op);
    v.toolContext().strokes().endStrokeIfActive();
    EXPECT_FALSE(v.strokeRunning());
    ASSERT_NE(lastStep(), nullptr);
    EXPECT_EQ(lastStep()->strokeStart(), 2u);
    EXPECT_EQ(lastStep()->strokeCount(), 2u);
    EXPECT_EQ(layer().strokes.size(), 4u);

    // Cancelling keeps the records already stored but leaves no step.
    const QPointF a = at(v, 0.3f, 0.5f);
    press(v, a);
    mouse(v, QEvent::MouseMove, at(v, 0.6f, 0.5f), Qt::NoButton, Qt::LeftButton);
    // Run in mid-stroke, so some dabs are already painted and recorded when the stroke is
    // cancelled.
    frame(v);
    const size_t stored = layer().strokes.size();
    EXPECT_GT(stored, 4u);
    v.cancelInteraction();
    EXPECT_FALSE(v.strokeRunning());
    release(v, at(v, 0.6f, 0.5f));
    // The one step is that of the UV-view stroke. The release after the cancel adds neither a step
    // nor a record.
    EXPECT_EQ(undo().undoCommands.size(), 1u);
    EXPECT_EQ(layer().strokes.size(), stored);
}

TEST_F(PaintStrokeGlWidgetTest, PaintSelectRightAfterABakedStrokeKeepsBothSteps)
{
    layer().baked = true;
    Viewport3D v;
    open(v);
    drag(v, at(v, 0.3f, 0.5f), at(v, 0.6f, 0.5f));
    EXPECT_TRUE(undo().undoCommands.empty()); // waiting for its frame
    const size_t records = layer().strokes.size();

    v.setTool(Viewport3D::Tool::Select);
    press(v, at(v, 0.3f, 0.3f));
    EXPECT_TRUE(v.toolContext().paintSelectActive());
    // The press completes the waiting step without a frame() call. Were it left waiting, the
    // selection could reach the stack first and the two would undo in the wrong order.
    EXPECT_EQ(undo().undoCommands.size(), 1u) << "the baked stroke's step is completed first";
    mouse(v, QEvent::MouseMove, at(v, 0.6f, 0.3f), Qt::NoButton, Qt::LeftButton);
    release(v, at(v, 0.6f, 0.3f));
    // Like a baked stroke, the selection is completed by the next frame rather than by the
    // release.
    EXPECT_TRUE(v.toolContext().selection().finishPending());
    EXPECT_EQ(layer().strokes.size(), records) << "paint-select dabs are not recorded";
    frame(v);
    ASSERT_EQ(undo().undoCommands.size(), 2u);
    EXPECT_STREQ(undo().undoCommands[0]->name(), "Paint Stroke");
    // The cast is to a reference, so a command of another type throws and fails the test instead
    // of giving a null pointer.
    EXPECT_TRUE(dynamic_cast<PaintStrokeCommand&>(*undo().undoCommands[0]).hasBakedHistory());
    EXPECT_STREQ(undo().undoCommands[1]->name(), "Paint Select");
    EXPECT_TRUE(test::RendererProbe(*v.session().renderer()).layerTextures().hasSelection(0));
}


TEST_F(PaintStrokeGlWidgetTest, StencilStrokeBakesTheLayerAndUndoesThroughPixels)
{
    Viewport3D v;
    open(v);
    // Uploaded and drawn before the stroke, so that undo has known pixels to return to; this layer
    // has no records that could rebuild them.
    const QImage base = strokeRgbaPattern(kStrokeRes, 9);
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), base));
    frame(v);
    QImage stencil(8, 8, QImage::Format_RGBA8888);
    stencil.fill(QColor(0, 255, 0, 255));
    v.toolContext().stencil().setImage(stencil);
    v.setStencilEnabled(true);
    ASSERT_FALSE(layer().baked);
    // Presses on the stencil move it, so the stroke is started as the input would past the stencil.
    ASSERT_TRUE(v.toolContext().strokes().tryBeginPaintStrokeAt(at(v, 0.3f, 0.5f), 1.0f));
    // The layer turns baked as soon as the stroke begins, before any further sample, so the
    // history can hold the pixels from before the first dab.
    EXPECT_TRUE(layer().baked);
    v.toolContext().strokes().addPaintSampleAt(at(v, 0.7f, 0.5f), 1.0f);
    // Called directly, like the two calls before it: begin, add samples, end. The frame after it
    // completes the step.
    v.toolContext().strokes().endPaintStrokeFromInput();
    frame(v);
    ASSERT_NE(lastStep(), nullptr);
    EXPECT_TRUE(lastStep()->hasBakedHistory());
    undo().undo();
    frame(v);
    EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, 0), base));
}


// Frames until the requested stroke replay is done.
void settleReplay(Viewport3D& v)
{
    // The limit of 100 frames turns a replay that does not finish into a failure instead of a
    // hang.
    for (int i = 0; i < 100 && test::RendererProbe(*v.session().renderer()).frameState().replayRequested; ++i)
        frame(v);
    // A failed ASSERT returns from this helper only. The calling test carries on, and its pixel
    // comparisons then run on an unfinished replay.
    ASSERT_FALSE(test::RendererProbe(*v.session().renderer()).frameState().replayRequested);
}

// A soft airbrush drag that the view paints over several frames, on two channels at once: a full
// replay, an undo and redo, and a save and reopen all give back every texel painted live.
TEST_F(PaintStrokeGlWidgetTest, ADragPaintedOverSeveralFramesReplaysAndReopensTexelForTexel)
{
    // Soft edges, low flow and close spacing (0.05 * 14 = 0.7 pixels) pile up many partly
    // transparent dabs, so a difference in order, grouping or rounding is likely to show in the
    // texels.
    m_project->brush.channelMask = {ChannelKind::BaseColor, ChannelKind::Roughness};
    m_project->brush.sizePixels = 14.0f;
    m_project->brush.hardness = 0.2f;
    m_project->brush.falloffPreset = BrushFalloff::Smooth;
    m_project->brush.flow = 0.37f;
    m_project->brush.spacing = 0.05f;
    m_project->brush.color = {0.9f, 0.45f, 0.2f, 1.0f};
    Viewport3D v;
    open(v);
    v.setTool(Viewport3D::Tool::Airbrush);
    const QPointF from = at(v, 0.2f, 0.45f), to = at(v, 0.8f, 0.55f);
    press(v, from);
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        mouse(v, QEvent::MouseMove, from + (to - from) * (double(i) / kSteps), Qt::NoButton, Qt::LeftButton);
        // A frame after every second of the 12 moves splits the stroke into several live batches.
        // The replay has to reproduce the result of that split.
        if (i % 2 == 0)
            frame(v);
    }
    release(v, to);
    frame(v);
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    ASSERT_GT(layer().strokes.size(), 8u);

    // Taken before any replay, as the reference for all three comparisons below.
    const QImage live[2] = {v.session().readLayerPaint(0, m_layer, 0), v.session().readLayerPaint(0, m_layer, 1)};
    for (const QImage& image : live)
        ASSERT_FALSE(image.isNull());
    // Takes the session as a parameter, so it serves the view that painted as well as the one that
    // shows the reopened project.
    const auto expectLive = [&](CommandViewport& view, const char* what) {
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(sameTexels(view.readLayerPaint(0, m_layer, c), live[c])) << what << ", channel " << c;
    };

    v.session().markRecipeReplayPending();
    settleReplay(v);
    expectLive(v.session(), "full replay");

    undo().undo();
    undo().redo();
    frame(v);
    expectLive(v.session(), "undo and redo");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("drag.tsl"));
    std::vector<ProjectTexture> textures;
    // Each listed texture is filled from the session; those that come back null have no pixels to
    // store and are left out of the save.
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(*m_project)) {
        readStoredTexture(stored.record, v.session());
        if (!stored.record.image.isNull())
            textures.push_back(std::move(stored.record));
    }
    QString error;
    ASSERT_TRUE(ProjectFile::save(*m_project, textures, path, error)) << error.toStdString();
    Project reopened;
    std::vector<ProjectTexture> loaded;
    ASSERT_TRUE(ProjectFile::load(reopened, loaded, path, error)) << error.toStdString();
    // The layer is looked up by its old id, so ids must also survive the save.
    const std::vector<StrokeRecord>& read = reopened.textureSets[0].layerStack.findLayer(m_layer)->strokes;
    ASSERT_EQ(read.size(), layer().strokes.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].liveBatchStart, layer().strokes[i].liveBatchStart) << "record " << i;
    Viewport3D w;
    test::events::openHeadOn(w, &reopened, test::makeQuad());
    // The loaded textures are queued first, then the layers are marked dirty and the replay is
    // requested, so the comparison covers the stored records and not only the stored images.
    for (ProjectTexture& t : loaded)
        w.session().queuePendingUpload(toPendingUpload(t));
    w.session().mark(render::FrameDirtyMarks::layers());
    w.session().markRecipeReplayPending();
    settleReplay(w);
    expectLive(w.session(), "reopened");
}

TEST_F(PaintStrokeGlWidgetTest, AReleaseLeavesItsLastDabsToTheNextFrameWhichPaintsThemAsItsStroke)
{
    // A square tip, masked accumulation: dabs painted after their stroke's end would take a round
    // tip and differ from the replay of the records.
    m_project->brush.channelMask = {ChannelKind::BaseColor, ChannelKind::Roughness};
    m_project->brush.stampRef = "procedural/square";
    m_project->brush.sizePixels = 10.0f;
    m_project->brush.flow = 0.37f;
    m_project->brush.color = {0.2f, 0.7f, 0.4f, 1.0f};
    struct Case
    {
        const char* what;
        bool baked;
    };
    for (const Case c : {Case{"plain layer", false}, Case{"baked layer", true}}) {
        SCOPED_TRACE(c.what);
        // Cleared by hand instead of calling SetUp(), which would make a new project and lose the
        // brush settings made above.
        layer().strokes.clear();
        layer().baked = c.baked;
        undo().clear();
        Viewport3D v;
        open(v);
        v.setTool(Viewport3D::Tool::Airbrush);
        QSignalSpy refused(&v, &Viewport3D::strokeRefused);
        const QPointF from = at(v, 0.2f, 0.4f), to = at(v, 0.8f, 0.6f);
        drag(v, from, to); // no frame between the press and the release
        ASSERT_TRUE(v.session().renderer()->hasQueuedDabs()) << "the release draws no frame";
        // A plain layer's step needs only the records and is pushed at the release. A baked
        // layer's step needs the finished pixels, so it waits for the frame.
        EXPECT_EQ(undo().undoCommands.size(), c.baked ? 0u : 1u);
        frame(v);
        EXPECT_FALSE(v.session().renderer()->strokeWorkQueued());
        ASSERT_EQ(undo().undoCommands.size(), 1u);
        // The stroke did reach texels, so the late frame must not report that nothing was painted.
        EXPECT_EQ(refused.count(), 0);

        const QImage live[2] = {v.session().readLayerPaint(0, m_layer, 0), v.session().readLayerPaint(0, m_layer, 1)};
        ASSERT_GT(qAlpha(live[0].pixel(kStrokeRes / 2, kStrokeRes / 2)), 0);
        if (c.baked) {
            // The after-images hold the last dabs: undo then redo gives them back.
            undo().undo();
            frame(v);
            undo().redo();
            frame(v);
        } else {
            // A plain layer is rebuilt from its records here, which shows whether the late dabs
            // were painted with the same tip as the replay uses.
            v.session().markRecipeReplayPending();
            settleReplay(v);
        }
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(sameTexels(v.session().readLayerPaint(0, m_layer, ch), live[ch])) << "channel " << ch;
    }
}

TEST_F(PaintStrokeGlWidgetTest, NothingWasPaintedIsToldOnceAfterTheFrameThatPaintsTheLastDabs)
{
    Viewport3D v;
    open(v, test::makeQuad(2.0f, 0.0f, 3.0f, 1.0f)); // every UV outside the texture
    QSignalSpy refused(&v, &Viewport3D::strokeRefused);
    // The drag crosses the mesh, so a stroke does begin; it just has no texel to land on, which is
    // known only after painting.
    drag(v, at(v, 0.3f, 0.5f), at(v, 0.7f, 0.5f));
    EXPECT_EQ(refused.count(), 0) << "the verdict waits for the frame that paints the last dabs";
    frame(v);
    // The second frame shows that the message is not repeated.
    frame(v);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(),
              QStringLiteral("Nothing was painted: the stroke reached no texel of texture set 'Set'"));
}

TEST(LineAngleSnapTest, RoundsTheAngleToTheStepAndKeepsTheDistance)
{
    struct Case
    {
        QPointF to;
        bool on;
        int step;
        QPointF expected;
    };
    // (10, 9) lies at about 42 degrees and 13.45 from the origin. A step of 45 turns it to 45
    // degrees, about (9.51, 9.51); a step of 90 rounds it down to 0 degrees, (13.45, 0).
    const double d = std::hypot(10.0, 9.0);
    const double r2 = std::sqrt(0.5);
    const Case cases[] = {
        {{10, 9}, true, 45, {d * r2, d * r2}},
        {{10, 9}, true, 0, {d * r2, d * r2}}, // no step: 45 degrees
        {{10, 9}, true, 90, {d, 0}},
        {{10, 9}, false, 45, {10, 9}},
        {{0, 0}, true, 45, {0, 0}},
        {{-10, 1}, true, 45, {-std::hypot(10.0, 1.0), 0}},
    };
    for (const Case& c : cases) {
        // The anchor is the origin, so the result is the snapped offset itself. (-10, 1), at about
        // 174 degrees, rounds to 180 and keeps its length of about 10.05, and a zero offset stays
        // zero.
        const QPointF got = PaintStrokeLifecycle::snapLineAngle(QPointF(0, 0), c.to, c.on, c.step);
        EXPECT_NEAR(got.x(), c.expected.x(), 1e-9) << c.to.x() << "," << c.to.y() << " step " << c.step;
        EXPECT_NEAR(got.y(), c.expected.y(), 1e-9) << c.to.x() << "," << c.to.y() << " step " << c.step;
    }
}

} // namespace
} // namespace tsln
