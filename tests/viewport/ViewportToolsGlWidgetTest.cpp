// The gradient tool, the stencil overlay and the selection gestures driven by synthesised events
// on a real GL widget, frames run synchronously and posted events flushed explicitly.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "render/PaintRenderer.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "session/GradientComposite.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/ScreenRays.h"
#include "viewport/SelectionGestures.h"
#include "viewport/StencilController.h"
#include "viewport/ViewportTestEvents.h"
#include "viewport/ViewportToolContext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

using test::events::at;
using test::events::mouse;
using test::events::press;
using test::events::release;

constexpr int kToolsRes = 32;

// Each test gets a project of its own with one base colour set and drives a view it creates
// itself. The view is handed the project as a raw pointer, so it must be destroyed first: it is,
// being a local of the test body while the project is a member of the fixture.
class ViewportToolsGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels("Set", kToolsRes, {ChannelKind::BaseColor})};
        m_project->brush.sizePixels = 6.0f;
        // The active layer of a fresh set is the paint layer the tests draw on, not the fill layer
        // at the front of the stack. It is kept as an id and looked up again by layer() on each
        // use, so no reference has to survive an undo.
        m_layer = set().layerStack.activeLayerId;
    }

    TextureSet& set() { return m_project->textureSets[0]; }
    Layer& layer() { return *set().layerStack.findLayer(m_layer); }
    UndoStack& undo() { return m_project->undoStack; }

    // The view looking straight at the quad (x, y, 0) = (u, v), large enough for pixel distances.
    void open(Viewport3D& v, std::shared_ptr<const Mesh> mesh = test::makeQuad())
    {
        test::events::openHeadOn(v, m_project.get(), std::move(mesh), 128);
    }

    // A frame without running what it posted.
    static void frame(Viewport3D& v) { v.grabFramebuffer(); }
    // Overlays change their visibility in posted events, so a test calls frame() and then this
    // before it looks at one.
    static void posted() { QCoreApplication::sendPostedEvents(); }
    // Sends just the given points, with no steps filled in between, so a path can jump off the
    // mesh in one move. The path must not be empty; with one point it is a press and a release at
    // the same place.
    static void drag(Viewport3D& v, const std::vector<QPointF>& path, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(v, path.front(), Qt::LeftButton, mods);
        for (size_t i = 1; i < path.size(); ++i)
            mouse(v, QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton, mods);
        release(v, path.back(), Qt::LeftButton, mods);
    }
    static void key(Viewport3D& v, int k)
    {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&v, &event);
    }
    static QVector3D world(float u, float w) { return {u, w, 0.0f}; }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_layer = 0;
};

TEST_F(ViewportToolsGlWidgetTest, GradientIsPlacedOnTheMeshAndConfirmedAsOneBakedStep)
{
    Viewport3D v;
    open(v);
    v.setTool(Viewport3D::Tool::Gradient);
    GradientController& g = v.gradient();

    // Beside the mesh nothing starts.
    drag(v, {QPointF(2, 2), QPointF(6, 6)});
    EXPECT_FALSE(g.active);

    // The path runs along the middle of the quad and then leaves it: both the last move and the
    // release happen at (2, 2), where no gradient could start, so the end has to stay where the
    // third point put it.
    drag(v, {at(v, 0.2f, 0.5f), at(v, 0.5f, 0.5f), at(v, 0.8f, 0.5f), QPointF(2, 2)});
    ASSERT_TRUE(g.active);
    EXPECT_FALSE(g.dragging);
    EXPECT_EQ(g.space, 1);
    EXPECT_NEAR(g.start.x(), 0.2f, 0.02f);
    EXPECT_NEAR(g.end.x(), 0.8f, 0.02f) << "dragging off the mesh keeps the last surface point";
    EXPECT_NEAR(g.end.y(), 0.5f, 0.02f);
    frame(v);
    posted();
    ASSERT_NE(v.toolContext().linePreview(), nullptr);
    EXPECT_TRUE(v.toolContext().linePreview()->isVisible());
    EXPECT_EQ(v.toolContext().linePreview()->mode, LinePreviewOverlay::GradientAxis);

    // The expected result is built while the gradient is still active: the layer as it is now,
    // with the gradient's image from the same params() laid over it. After Return there would be
    // no untouched layer left to start from.
    const QImage before = v.session().captureLayerChannels(0, m_layer, {0}).front();
    const QImage gradient = v.session().renderer()->renderGradientImage(0, g.params());
    ASSERT_FALSE(gradient.isNull());
    const QImage expected = compositeGradientOver(before, gradient, set().channels[0]);
    const bool wasBaked = layer().baked;
    key(v, Qt::Key_Return);
    EXPECT_FALSE(g.active);
    // One step has to cover both the pixels and the baked flag, since the single undo below must
    // bring both back.
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    EXPECT_STREQ(undo().undoCommands.back()->name(), "Gradient Fill");
    EXPECT_TRUE(layer().baked);
    EXPECT_EQ(v.session().readLayerPaint(0, m_layer, 0), expected);

    undo().undo();
    EXPECT_EQ(layer().baked, wasBaked);
    EXPECT_EQ(v.session().captureLayerChannels(0, m_layer, {0}).front(), before);
}

// The window hands its ramp over while it is being built, before the viewport has a renderer: the
// renderer must start from that ramp, not from its own black to white.
TEST_F(ViewportToolsGlWidgetTest, ARampSetBeforeTheRendererExistsIsTheOneTheRendererUses)
{
    Viewport3D v;
    v.gradient().setRamp({{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 0.0f, 1.0f}});
    open(v);
    GradientController& g = v.gradient();
    // Set by hand and not dragged, so that the axis runs over exactly 0 to 1 and a texel's place
    // on it can be computed without any screen rounding.
    g.active = true;
    g.space = 1;
    g.start = world(0.0f, 0.5f);
    g.end = world(1.0f, 0.5f);
    const QImage image = v.session().renderer()->renderGradientImage(0, g.params());
    ASSERT_EQ(image.size(), QSize(kToolsRes, kToolsRes));
    // Red to green mixed in linear light, at each texel's centre along the axis.
    const auto encoded = [](double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; };
    for (int x : {0, kToolsRes / 4, kToolsRes / 2, kToolsRes - 1}) {
        SCOPED_TRACE(x);
        // At x = 16, t is 16.5 / 32 = 0.516. Encoding 0.484 red and 0.516 green gives about 185
        // and 190; mixing the encoded colours directly would give about 124 and 131, far outside
        // the tolerance of 3.
        const double t = (x + 0.5) / kToolsRes;
        const QRgb texel = image.pixel(x, kToolsRes / 2);
        EXPECT_NEAR(qRed(texel), 255.0 * encoded(1.0 - t), 3.0);
        EXPECT_NEAR(qGreen(texel), 255.0 * encoded(t), 3.0);
        EXPECT_EQ(qBlue(texel), 0);
    }
}

TEST_F(ViewportToolsGlWidgetTest, GradientHandlesAreGrabbedWithinTwelvePixelsAndTheStartWinsATie)
{
    Viewport3D v;
    open(v);
    v.setTool(Viewport3D::Tool::Gradient);
    GradientController& g = v.gradient();
    struct Case
    {
        const char* what;
        QVector3D start, end;
        QPointF offsetFromStart; // the press, relative to the start on screen
        int grabbed;             // 0 start, 1 end, -1 a new gradient
    };
    const QPointF mid = (at(v, 0.45f, 0.5f) + at(v, 0.55f, 0.5f)) / 2.0 - at(v, 0.45f, 0.5f);
    // The first two offsets run across the axis, so the distance to the start is the whole offset
    // while the end stays out of reach. Together they fix the limit: 12 still counts, 13 does not.
    const Case cases[] = {
        {"12 px from the start", world(0.2f, 0.5f), world(0.8f, 0.5f), QPointF(0, 12), 0},
        {"13 px from the start", world(0.2f, 0.5f), world(0.8f, 0.5f), QPointF(0, 13), -1},
        {"equally near both", world(0.45f, 0.5f), world(0.55f, 0.5f), mid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.start = c.start;
        g.end = c.end;
        g.space = 1;
        g.active = true;
        const QPointF press = worldToScreen(&v, c.start) + c.offsetFromStart;
        // The local point named press hides the helper of that name, so the press is sent through
        // mouse().
        mouse(v, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        mouse(v, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
        RayHit hit;
        ASSERT_TRUE(v.toolContext().castRayAtScreen(press, hit) && hit.hit);
        const QVector3D h(hit.position[0], hit.position[1], hit.position[2]);
        if (c.grabbed == 0) {
            EXPECT_EQ(g.grabbedEnd, 0);
            // A grabbed end jumps to the pressed point at once, without keeping the offset of up
            // to 12 pixels.
            EXPECT_EQ(g.start, h);
            EXPECT_EQ(g.end, c.end);
        } else {
            // A new gradient begins with both ends on the pressed point and the end in hand, so
            // that a drag would pull the end away from the start.
            EXPECT_EQ(g.grabbedEnd, 1);
            EXPECT_EQ(g.start, h);
            EXPECT_EQ(g.end, h);
        }
    }
    // 13 px from the end alone grabs nothing either; 11 px from the end grabs it.
    g.start = world(0.2f, 0.5f);
    g.end = world(0.8f, 0.5f);
    const QPointF nearEnd = worldToScreen(&v, g.end) + QPointF(0, 11);
    mouse(v, QEvent::MouseButtonPress, nearEnd, Qt::LeftButton, Qt::LeftButton);
    mouse(v, QEvent::MouseButtonRelease, nearEnd, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(g.grabbedEnd, 1);
    // The untouched start is what proves the grab: a new gradient would report 1 as well, but it
    // would have moved the start.
    EXPECT_EQ(g.start, world(0.2f, 0.5f));
}

TEST_F(ViewportToolsGlWidgetTest, GradientConfirmNeedsAPaintLayerAndToolChangesDiscardIt)
{
    Viewport3D v;
    open(v);
    v.setTool(Viewport3D::Tool::Gradient);
    GradientController& g = v.gradient();
    drag(v, {at(v, 0.2f, 0.5f), at(v, 0.8f, 0.5f)});
    ASSERT_TRUE(g.active);

    const std::uint32_t fill = set().layerStack.layers.front().id;
    ASSERT_NE(fill, m_layer);
    ASSERT_EQ(set().layerStack.findLayer(fill)->kind, LayerKind::Fill);
    set().layerStack.setActiveLayer(fill, LayerStack::EditTarget::Content);
    // Refusing must leave everything as it was, so the user can pick a paint layer and confirm the
    // same gradient.
    EXPECT_FALSE(g.confirm());
    EXPECT_TRUE(g.active) << "the preview stays";
    EXPECT_TRUE(undo().undoCommands.empty());
    set().layerStack.setActiveLayer(m_layer, LayerStack::EditTarget::Content);

    v.setTool(Viewport3D::Tool::Paint);
    EXPECT_FALSE(g.active);
    posted();
    EXPECT_FALSE(v.toolContext().linePreview()->isVisible());
    EXPECT_TRUE(undo().undoCommands.empty());
}

TEST_F(ViewportToolsGlWidgetTest, StencilOverlayShowsThroughTheEventQueueAndHidesDuringAStroke)
{
    Viewport3D v;
    QImage image(40, 20, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    v.toolContext().stencil().setImage(image); // before the renderer exists
    open(v);
    EXPECT_NE(test::RendererProbe(*v.session().renderer()).paintRenderer().stencilTex, 0u)
        << "the early image reaches the renderer";
    StencilOverlay* overlay = v.toolContext().stencil().overlay();
    ASSERT_NE(overlay, nullptr);
    // The overlay covers the whole view, so without this attribute it would take the clicks meant
    // for painting and for moving the stencil.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    v.setStencilEnabled(true);
    frame(v);
    EXPECT_FALSE(overlay->isVisible()) << "not shown inside the frame";
    posted();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), v.rect());
    EXPECT_EQ(test::RendererProbe(*v.session().renderer()).paintRenderer().stencilPlacementB[2], 128.0f);

    // A paint stroke hides it until the stroke ends.
    v.setTool(Viewport3D::Tool::Paint);
    // Away from the stencil's centre, since a press there moves the stencil instead of painting,
    // as the drag further down shows.
    const QPointF paintAt = at(v, 0.2f, 0.8f);
    mouse(v, QEvent::MouseButtonPress, paintAt, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(v.toolContext().stroke().active);
    frame(v);
    posted();
    EXPECT_FALSE(overlay->isVisible());
    mouse(v, QEvent::MouseButtonRelease, paintAt, Qt::LeftButton, Qt::NoButton);
    frame(v);
    posted();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(layer().baked) << "a stencil stroke bakes the layer";

    // A handle drag keeps it and moves the stencil; no stroke starts.
    const QPointF centre = v.toolContext().stencil().centre();
    // The stroke above may have added steps of its own, so the drag is measured against the count
    // at this point.
    const size_t steps = undo().undoCommands.size();
    drag(v, {centre, centre + QPointF(10, 5)});
    frame(v);
    posted();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(v.toolContext().stencil().centre(), centre + QPointF(10, 5));
    EXPECT_EQ(undo().undoCommands.size(), steps);

    // Switching off needs no frame: the call itself posts the change, so the overlay is still
    // visible until the events run.
    v.setStencilEnabled(false);
    EXPECT_TRUE(overlay->isVisible());
    posted();
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(ViewportToolsGlWidgetTest, LassoAndPaintSelectThroughTheMouseAreOneStepEach)
{
    Viewport3D v;
    open(v, test::makePlaneGrid(4));
    v.setTool(Viewport3D::Tool::Select);
    // Modes as used here: 1 draws a lasso, 2 places a polyline click by click, 0 paints the
    // selection.
    v.setSelectMode(1);
    std::vector<QPointF> lasso;
    // 25 points on a circle of 20 pixels radius; i = 24 gives a full turn, so the last point falls
    // on the first.
    for (int i = 0; i <= 24; ++i) {
        const double a = 2.0 * M_PI * i / 24;
        lasso.push_back(at(v, 0.5f, 0.5f) + QPointF(20 * std::cos(a), 20 * std::sin(a)));
    }
    drag(v, lasso);
    ASSERT_EQ(undo().undoCommands.size(), 1u);
    EXPECT_STREQ(undo().undoCommands.back()->name(), "Selection");
    EXPECT_FALSE(v.toolContext().linePreview()->isVisible());

    // A polyline closed by Enter, with Ctrl at its first click: subtracts.
    v.setSelectMode(2);
    for (const QPointF& p : {at(v, 0.4f, 0.4f), at(v, 0.6f, 0.4f), at(v, 0.6f, 0.6f)}) {
        mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton,
              p == at(v, 0.4f, 0.4f) ? Qt::ControlModifier : Qt::NoModifier);
        mouse(v, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    EXPECT_TRUE(v.toolContext().gestures().open());
    key(v, Qt::Key_Return);
    EXPECT_FALSE(v.toolContext().gestures().open());
    ASSERT_EQ(undo().undoCommands.size(), 2u);

    // Escape drops an open polyline without a step.
    mouse(v, QEvent::MouseButtonPress, at(v, 0.3f, 0.3f), Qt::LeftButton, Qt::LeftButton);
    key(v, Qt::Key_Escape);
    EXPECT_FALSE(v.toolContext().gestures().open());

    // Paint-select: one "Paint Select" step after the frame.
    v.setSelectMode(0);
    drag(v, {at(v, 0.2f, 0.2f), at(v, 0.3f, 0.2f), at(v, 0.4f, 0.2f)}, Qt::ShiftModifier);
    EXPECT_FALSE(v.toolContext().stroke().active);
    frame(v);
    posted();
    // Three and not four: the polyline dropped by Escape has added nothing.
    ASSERT_EQ(undo().undoCommands.size(), 3u);
    EXPECT_STREQ(undo().undoCommands.back()->name(), "Paint Select");
    EXPECT_TRUE(layer().strokes.empty()) << "selection dabs record no strokes";
    const QImage paint = v.session().captureLayerChannels(0, m_layer, {0}).front();
    for (int y = 0; y < paint.height(); ++y)
        for (int x = 0; x < paint.width(); ++x)
            ASSERT_EQ(paint.pixelColor(x, y).alpha(), 0) << "a selection dab reached the layer at " << x << "," << y;
}

} // namespace
} // namespace tsln
