// Texel selections on a real viewport: the Select menu as undo steps, the morphology against the
// CPU oracle, the polygon commits (GPU pass against the CPU path, occlusion, mirror, long lassos)
// and paint-select strokes.
#include "viewport/Viewport3D.h"

#include "commands/SelectionRunLength.h"
#include "model/Project.h"
#include "render/SelectionMorphology.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/TexelSelection.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ViewportToolContext.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tsln {
namespace {

// Side of the texture set in texels. Each mask in these tests is kRes * kRes = 1024 bytes long and
// is indexed as y * kRes + x.
constexpr int kRes = 32;

// Holds a project with one 32 x 32 base-colour set and a live viewport over it. Tests call open()
// with a mesh first; the helpers that reach the renderer need the frame it draws.
class TexelSelectionGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bake resolution equals the texture resolution, so texel t of a mask and texel t of
        // the G-buffer positions read by worldAt() are the same texel.
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels("Set", kRes, {ChannelKind::BaseColor})};
        m_project->textureSets[0].bakeResolution = kRes;
    }

    // The project and mesh are set before the window is shown, so that the first frame already has
    // both. The function returns void because the ASSERT_ macros need that.
    void open(std::shared_ptr<const Mesh> mesh)
    {
        m_view.session().setProject(m_project.get());
        m_view.setMesh(std::move(mesh));
        m_view.camera().setYawPitch(0.0f, 0.0f); // eye on +z, looking down -z
        // At 64 x 64 the screen polygons below can be read directly: the middle of the view is
        // (32, 32) and a polygon from 0 to 64 covers all of it.
        m_view.resize(64, 64);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
        frame();
        ASSERT_NE(m_view.session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
        // Work posted by the first frame is delivered before the G-buffer is checked, since
        // worldAt() and the masks are built on it.
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(m_view.session().renderer()->activeGbufferView().valid);
    }

    // Draws a frame at once instead of waiting for a paint event. The image it returns is not
    // needed.
    void frame() { m_view.grabFramebuffer(); }

    render::LayerTextures& store() { return test::RendererProbe(*m_view.session().renderer()).layerTextures(); }
    bool flag() { return store().hasSelection(0); }
    // Reads the selection bytes of set 0 whatever its flag says. The flag is raised for the read
    // and then put back, so a later flag() check still sees the real state.
    std::vector<std::uint8_t> texels()
    {
        m_view.toolContext().bringStoreUpToDate();
        std::vector<std::uint8_t> bytes;
        int size = 0;
        // Taken after the store is brought up to date, because pending work may change the flag
        // and an older value would then be put back.
        const bool was = flag();
        store().setHasSelection(0, true);
        store().readSelection(0, bytes, size, 0);
        store().setHasSelection(0, was);
        return bytes;
    }
    size_t steps() const { return m_project->undoStack.undoCommands.size(); }
    // Name of the newest undo step, or an empty string on an empty stack, where back() would be
    // undefined.
    std::string lastStep() const
    {
        return steps() ? m_project->undoStack.undoCommands.back()->name() : std::string();
    }
    // World positions of the active G-buffer, per texel.
    QVector3D worldAt(size_t t)
    {
        // Positions are stored four floats to a texel and the fourth is left out: texel 5 is read
        // from floats 20, 21 and 22.
        const std::vector<float>& p = *m_view.session().renderer()->activeGbufferSurfaceView().cpuWorldPos;
        return {p[4 * t], p[4 * t + 1], p[4 * t + 2]};
    }
    // Counts the texels at or above a threshold. The default of 128 means at least half selected;
    // passing 255 counts just the fully selected ones.
    static size_t count(const std::vector<std::uint8_t>& mask, int atLeast = 128)
    {
        return size_t(std::count_if(mask.begin(), mask.end(), [atLeast](std::uint8_t v) { return v >= atLeast; }));
    }
    // Points evenly spread around a circle, without repeating the first at the end: four points
    // lie at 0, 90, 180 and 270 degrees, and the polygon closes from the last back to the first.
    std::vector<QPointF> circle(QPointF centre, double radius, int points)
    {
        std::vector<QPointF> out;
        for (int i = 0; i < points; ++i) {
            const double a = 2.0 * std::numbers::pi * i / points;
            out.emplace_back(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
        }
        return out;
    }

    // The viewport is declared after the project and so is destroyed before it, while the raw
    // pointer given to its session is still valid.
    std::unique_ptr<Project> m_project;
    Viewport3D m_view;
};

// Walks one selection through the menu actions and checks three things after them: the undo stack,
// the store's flag and bytes, and the signal. Actions that change nothing must leave the stack
// alone, so the step counts depend on this exact order.
TEST_F(TexelSelectionGlWidgetTest, MenuSequenceIsOneStepPerChangeAndReselectBringsItBack)
{
    open(test::makePlaneGrid(4));
    QSignalSpy cue(&m_view, &Viewport3D::selectionActiveChanged);
    m_view.selection().deselectAll();
    EXPECT_EQ(steps(), 0u) << "deselect without a selection records nothing";

    m_view.selection().selectAll();
    EXPECT_EQ(lastStep(), "Select All");
    EXPECT_TRUE(flag());
    EXPECT_EQ(count(texels(), 255), size_t(kRes * kRes));
    // The signal must have fired at least once before last() is read, as last() on an empty spy is
    // invalid.
    ASSERT_FALSE(cue.isEmpty());
    EXPECT_TRUE(cue.last().at(0).toBool());
    m_view.selection().selectAll();
    EXPECT_EQ(steps(), 1u) << "selecting all again changes nothing";

    m_view.selection().deselectAll();
    EXPECT_EQ(lastStep(), "Deselect");
    EXPECT_FALSE(flag());
    EXPECT_FALSE(cue.last().at(0).toBool());

    // Undo has to bring back the bytes as well as the flag, so both are checked.
    m_project->undoStack.undo();
    EXPECT_TRUE(flag());
    EXPECT_EQ(count(texels(), 255), size_t(kRes * kRes));
    m_project->undoStack.redo();
    EXPECT_FALSE(flag());

    m_view.selection().reselect();
    EXPECT_EQ(lastStep(), "Reselect");
    EXPECT_TRUE(flag());
    // Counted after the first Reselect, so the comparison isolates the second one, which finds the
    // selection already back.
    const size_t afterReselect = steps();
    m_view.selection().reselect();
    EXPECT_EQ(steps(), afterReselect) << "a second Reselect records nothing";

    // Texels a Deselect left behind do not come back through Invert: it selects everything.
    std::vector<std::uint8_t> half(kRes * kRes, 0);
    // Selects rows 0 to 15, which is 512 of the 1024 texels.
    std::fill(half.begin(), half.begin() + kRes * kRes / 2, 255);
    m_view.session().applySelectionState(0, true, half, kRes);
    m_view.selection().deselectAll();
    m_view.selection().invert();
    EXPECT_EQ(lastStep(), "Invert Selection");
    // Inverting the bytes left from before the Deselect would give 512 selected texels here. All
    // 1024 show that Invert started from no selection.
    EXPECT_EQ(count(texels(), 255), size_t(kRes * kRes));
    m_view.selection().invert();
    EXPECT_FALSE(flag()) << "an all-zero selection is captured as none";
}

// Runs each menu action on the same seed and compares the result byte for byte with the CPU
// function of the same radius. The oracle gets the same UV coverage, and texels covered less than
// half are left out of the comparison.
TEST_F(TexelSelectionGlWidgetTest, GrowShrinkAndFeatherMatchTheCpuMorphologyOnCoveredTexels)
{
    open(test::makePlaneGrid(4));
    std::vector<std::uint8_t> seed(kRes * kRes, 0);
    // A block whose right edge steps with the row: at y = 10 it ends before x = 16, at y = 12
    // before 17 and at y = 16 before 18. The uneven shape would reveal swapped axes.
    for (int y = 10; y < 20; ++y)
        for (int x = 8; x < 14 + y / 4; ++x)
            seed[size_t(y * kRes + x)] = 255;
    // A lone texel away from the block, so that the actions are also tried on something narrower
    // than their radius.
    seed[size_t(3 * kRes + 3)] = 255;
    const std::vector<std::uint8_t> coverage = m_view.toolContext().selection().activeUvMaskBytes(kRes);
    ASSERT_EQ(coverage.size(), seed.size());

    struct Case
    {
        const char* name;
        std::function<void()> run;
        std::function<void(std::vector<std::uint8_t>&)> oracle;
    };
    const Case cases[] = {
        {"Grow Selection", [&] { m_view.selection().grow(2); },
         [&](std::vector<std::uint8_t>& m) { render::SelectionMorphology::dilate(m, kRes, 2, coverage); }},
        {"Shrink Selection", [&] { m_view.selection().shrink(2); },
         [&](std::vector<std::uint8_t>& m) { render::SelectionMorphology::erode(m, kRes, 2, coverage); }},
        {"Feather Selection", [&] { m_view.selection().feather(4); },
         [&](std::vector<std::uint8_t>& m) { render::SelectionMorphology::boxFeather(m, kRes, 4, coverage); }},
    };
    // Every case starts again from the seed, and the step count is taken after that write, so the
    // difference of one belongs to the action alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.session().applySelectionState(0, true, seed, kRes);
        const size_t before = steps();
        c.run();
        EXPECT_EQ(steps(), before + 1);
        EXPECT_EQ(lastStep(), c.name);
        // The oracle works in place, so it gets its own copy of the seed and leaves the seed
        // intact for the next case.
        std::vector<std::uint8_t> expected = seed;
        c.oracle(expected);
        const std::vector<std::uint8_t> got = texels();
        for (size_t t = 0; t < got.size(); ++t)
            if (coverage[t] >= 128) {
                ASSERT_EQ(int(got[t]), int(expected[t])) << "texel " << t;
            }
    }
    // Without a selection nothing runs and nothing is recorded.
    m_view.selection().deselectAll();
    // Counted after the Deselect, which may record a step of its own.
    const size_t before = steps();
    m_view.selection().grow(2);
    m_view.selection().shrink(2);
    m_view.selection().feather(4);
    EXPECT_EQ(steps(), before);
}

// Two checks on a flat grid: a rectangle gives the same bytes whichever corner it is dragged from,
// and the GPU and CPU masks of one lasso agree away from its edge.
TEST_F(TexelSelectionGlWidgetTest, RectangleFromEitherCornerAndGpuAgreesWithCpuInside)
{
    open(test::makePlaneGrid(4));
    const QPointF a(18, 20), b(45, 41);
    // The second commit below passes the same two corners the other way round, so a rectangle that
    // relied on the order of its corners would differ or come out empty.
    m_view.toolContext().selection().commitScreenPolygon(rectCornerPoly(a, b), false, false);
    EXPECT_EQ(lastStep(), "Selection");
    const std::vector<std::uint8_t> forward = texels();
    m_view.toolContext().selection().commitScreenPolygon(rectCornerPoly(b, a), false, false);
    EXPECT_EQ(texels(), forward);
    // The two bounds rule out a trivial match between two empty or two full selections.
    EXPECT_GT(count(forward), 0u);
    EXPECT_LT(count(forward), size_t(kRes * kRes));

    TexelSelection& sel = m_view.toolContext().selection();
    const std::vector<QPointF> lasso = circle({32, 32}, 17, 40);
    const std::vector<std::uint8_t> gpu = sel.gpuScreenPolygonMask(lasso);
    const std::vector<std::uint8_t> cpu = sel.cpuScreenPolygonMask(lasso);
    ASSERT_EQ(gpu.size(), size_t(kRes * kRes)) << "the GPU pass did not run";
    ASSERT_EQ(cpu.size(), gpu.size());
    // Texels whose whole 3 x 3 neighbourhood agrees on the CPU are interior: both paths agree there.
    int compared = 0;
    // The outermost row and column on each side are skipped so that the 3 x 3 neighbourhood stays
    // inside the mask. That leaves 30 x 30 = 900 candidates.
    for (int y = 1; y + 1 < kRes; ++y)
        for (int x = 1; x + 1 < kRes; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    uniform = uniform && cpu[size_t((y + dy) * kRes + x + dx)] == cpu[size_t(y * kRes + x)];
            if (!uniform)
                continue;
            ++compared;
            // The GPU value counts as selected from 128, the CPU value at exactly 255.
            EXPECT_EQ(gpu[size_t(y * kRes + x)] >= 128, cpu[size_t(y * kRes + x)] == 255) << x << "," << y;
        }
    // More than 512 of the 900 candidates must have been compared; otherwise the loop could pass
    // by skipping nearly everything.
    EXPECT_GT(compared, kRes * kRes / 2);
}

// Uses a unit sphere seen from +z, so texels with negative z face away from the eye. Both mask
// paths go through the same occlusion and mirror checks, and then a very long polygon is compared
// between them.
TEST_F(TexelSelectionGlWidgetTest, SelectThroughMirrorAndLongLassosOnASphere)
{
    open(test::makeUvSphere(1.0f, 24, 12));
    const std::vector<QPointF> all{{0, 0}, {64, 0}, {64, 64}, {0, 64}};
    const std::vector<std::uint8_t> coverage = m_view.toolContext().selection().activeUvMaskBytes(kRes);
    ASSERT_EQ(coverage.size(), size_t(kRes * kRes));
    TexelSelection& sel = m_view.toolContext().selection();
    for (bool gpuPath : {true, false}) {
        SCOPED_TRACE(gpuPath ? "GPU" : "CPU");
        auto mask = [&](const std::vector<QPointF>& poly) {
            return gpuPath ? sel.gpuScreenPolygonMask(poly) : sel.cpuScreenPolygonMask(poly);
        };
        m_project->brush.selectThrough = false;
        std::vector<std::uint8_t> front = mask(all);
        m_project->brush.selectThrough = true;
        std::vector<std::uint8_t> through = mask(all);
        int farOff = 0, farOn = 0, far = 0;
        for (size_t t = 0; t < front.size(); ++t) {
            // Partly covered texels and those with z above -0.5 are skipped. This keeps the
            // silhouette out, where visibility could go either way.
            if (coverage[t] < 255 || worldAt(t).z() > -0.5f)
                continue;
            ++far;
            farOff += front[t] >= 128;
            farOn += through[t] >= 128;
        }
        // Requires a real number of far texels, since with none both expectations below would hold
        // trivially.
        ASSERT_GT(far, 20);
        EXPECT_EQ(farOff, 0) << "the far side is hidden";
        EXPECT_EQ(farOn, far) << "select-through reaches it";

        // Mirror across x = 0: a lasso on the right half also selects the left half.
        m_project->brush.selectThrough = false;
        m_project->symmetry.enabled = true;
        m_project->symmetry.type = 0;
        m_project->symmetry.axis = 0;
        // The lasso starts at x = 36, four pixels right of the middle, so it touches nothing on
        // the left half itself. Selected texels there must come from the mirror.
        const std::vector<std::uint8_t> mirrored = mask({{36, 8}, {60, 8}, {60, 56}, {36, 56}});
        // Switched off again so that the next pass and the ring below are not mirrored.
        m_project->symmetry.enabled = false;
        int left = 0, leftMirrored = 0;
        for (size_t t = 0; t < mirrored.size(); ++t) {
            const QVector3D p = worldAt(t);
            // Keeps fully covered front texels with x from -0.6 to -0.3 and y within 0.4 of the
            // equator, a patch well inside the mirrored lasso and away from its edges.
            if (coverage[t] < 255 || p.z() < 0.3f || p.x() > -0.3f || p.x() < -0.6f || std::abs(p.y()) > 0.4f)
                continue;
            ++left;
            leftMirrored += mirrored[t] >= 128;
        }
        ASSERT_GT(left, 0);
        EXPECT_EQ(leftMirrored, left);
    }

    // A 1000-point circle is a circle: the commit equals the CPU path inside and out.
    const std::vector<QPointF> ring = circle({32, 32}, 14, 1000);
    const std::vector<std::uint8_t> gpu = sel.gpuScreenPolygonMask(ring);
    const std::vector<std::uint8_t> cpu = sel.cpuScreenPolygonMask(ring);
    ASSERT_EQ(gpu.size(), cpu.size());
    int differ = 0;
    for (size_t t = 0; t < gpu.size(); ++t)
        differ += (gpu[t] >= 128) != (cpu[t] == 255);
    // The allowance is a tenth of the texels the CPU path selects, so it grows with the size of
    // the ring.
    EXPECT_LE(differ, int(count(cpu) / 10)) << "only edge texels may differ";
    // The first 256 points are less than a third of the circle; a truncated polygon would be a wedge.
    const std::vector<QPointF> wedge(ring.begin(), ring.begin() + 256);
    // The 256 points span about 92 degrees, and the polygon they close is cut off by a chord. On
    // screen it holds about a tenth of the disc, so the factor of two leaves wide room.
    EXPECT_GT(count(gpu), 2 * count(sel.cpuScreenPolygonMask(wedge)));
}

// Takes a white mask into the selection, replaces that with a UV square, and writes the square
// back to the mask. The exact bytes of the square are then the expected pixels of the mask.
TEST_F(TexelSelectionGlWidgetTest, MaskAndSelectionConvertAndUvPolygonsSelectTheirTexels)
{
    open(test::makePlaneGrid(4));
    TextureSet& ts = m_project->textureSets[0];
    const std::uint32_t layer = ts.layerStack.activeLayerId;
    ts.layerStack.addMask(layer, false); // a white mask
    // The new mask is marked and a frame drawn before it is converted, so that the renderer has
    // taken up the layer change.
    m_view.session().mark(render::FrameDirtyMarks::layers());
    frame();
    m_view.selection().maskToSelection();
    EXPECT_EQ(lastStep(), "Mask to Selection");
    EXPECT_TRUE(flag());
    EXPECT_EQ(count(texels(), 255), size_t(kRes * kRes));

    // A UV square selects the texels inside it (grown by two and carried into nothing else here).
    m_view.toolContext().selection().commitUvPolygon({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}},
                                                     false, false);
    EXPECT_EQ(lastStep(), "Selection");
    const std::vector<std::uint8_t> square = texels();
    for (int j = 0; j < kRes; ++j)
        for (int i = 0; i < kRes; ++i) {
            // The square spans texels 8 to 23, as 0.25 * 32 = 8 and 0.75 * 32 = 24. Grown by two
            // it covers 6 to 25 on both axes, 400 texels in all.
            const bool inside = i >= 8 - 2 && i < 24 + 2 && j >= 8 - 2 && j < 24 + 2;
            EXPECT_EQ(square[size_t(j * kRes + i)], inside ? 255 : 0) << i << "," << j;
        }

    m_view.selection().selectionToMask();
    EXPECT_EQ(lastStep(), "Selection to Mask");
    // Converted to one byte per pixel so that scan line j, index i can be compared directly with
    // the selection byte.
    const QImage mask = m_view.session().readLayerMask(0, layer).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(mask.size(), QSize(kRes, kRes));
    for (int j = 0; j < kRes; ++j)
        for (int i = 0; i < kRes; ++i)
            ASSERT_EQ(mask.constScanLine(j)[i], square[size_t(j * kRes + i)]) << i << "," << j;

    // A write of the wrong size takes the selection away.
    m_view.session().applySelectionState(0, true, std::vector<std::uint8_t>(10, 255), kRes);
    // Ten bytes were given where 32 x 32 needs 1024. The flag must drop even though the call asked
    // for a selection.
    EXPECT_FALSE(flag());
}

// Follows a paint-select stroke from its preparation to its undo step in the replace, add and
// subtract modes. Texels are written straight into the store between the two ends of the stroke.
TEST_F(TexelSelectionGlWidgetTest, PaintSelectStrokesAreOneStepInEveryMode)
{
    open(test::makePlaneGrid(4));
    std::vector<std::uint8_t> quarter(kRes * kRes, 0);
    // Rows 0 to 7, which are texels 0 to 255.
    std::fill(quarter.begin(), quarter.begin() + kRes * kRes / 4, 255);
    m_view.session().applySelectionState(0, true, quarter, kRes);

    struct Case
    {
        const char* what;
        bool add, subtract;
        size_t expectedAfterPrep;
    };
    // The last column is the number of selected texels right after preparation: none when
    // replacing, otherwise the 1024 / 4 = 256 of the quarter.
    const Case cases[] = {
        {"replace starts empty", false, false, 0},
        {"add keeps the texels", true, false, quarter.size() / 4},
        {"subtract keeps the texels", false, true, quarter.size() / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_view.session().applySelectionState(0, true, quarter, kRes);
        const size_t before = steps();
        ASSERT_TRUE(m_view.toolContext().selection().prepStroke(0, c.add, c.subtract));
        EXPECT_TRUE(m_view.toolContext().paintSelectActive());
        EXPECT_EQ(m_view.toolContext().paintSelectSubtracts(), c.subtract);
        EXPECT_EQ(count(texels()), c.expectedAfterPrep);
        // What the stroke's dabs would have painted.
        std::vector<std::uint8_t> painted = texels();
        // Texels 100 to 199 lie inside the quarter and 600 to 699 outside, so in each mode the
        // written bytes really change the selection.
        const int from = c.subtract ? 100 : 600; // inside the quarter when erasing, outside when adding
        for (int t = from; t < from + 100; ++t)
            painted[size_t(t)] = c.subtract ? 0 : 255;
        store().writeSelection(0, painted, kRes);
        m_view.toolContext().strokes().endSelectStroke();
        EXPECT_FALSE(m_view.toolContext().paintSelectActive());
        EXPECT_EQ(steps(), before) << "the step waits for the frame";
        // The frame and the events posted by it both have to run before the step can be counted.
        frame();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(steps(), before + 1);
        EXPECT_EQ(lastStep(), "Paint Select");
        m_project->undoStack.undo();
        // Undo must return to the selection from before preparation. In replace mode that differs
        // from the empty one the stroke started on.
        EXPECT_EQ(texels(), quarter);
    }
}

} // namespace
} // namespace tsln
