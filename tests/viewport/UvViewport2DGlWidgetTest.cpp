// The UV view as real GL widgets under X beside a 3D viewport that shares its context: what the
// canvas shows for each view mode, when it repaints, and how the wheel and panning move the square.
#include "viewport/UvViewport2D.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/SelectionGestures.h"
#include "viewport/SessionUvViewDocument.h"
#include "viewport/TexelSelection.h"
#include "viewport/UvViewDocument.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/stroke/Uv2DStrokeDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QOpenGLFunctions_4_5_Core>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tsln {
namespace {

// Side of the texture sets in texels. One texel is 1/64, about 0.016 in UV, which is the scale for
// the margins used around painted bands below.
constexpr int kUvRes = 64;

// Delivers a mouse event directly to the widget, so its handler has run when this returns.
// `button` is the one that changed and `buttons` those still held afterwards: a move passes no
// button, and a release leaves its own out of `buttons`.
void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(w, &event);
}

// `delta` is the vertical angle delta in Qt's units, where 120 is one notch of a common wheel; 240
// therefore means two notches. The pixel delta stays empty.
void sendWheel(QWidget* w, QPointF at, int delta)
{
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &event);
}

// Runs the event loop until `done` holds or two seconds pass.
template <typename Done> bool waitFor(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true during the last round of
    // events still counts. `done` may run many times and must not change anything.
    return done();
}

// Base for the tests that build their own viewports and views. Those are locals of the test bodies
// and so are destroyed before the project they point to.
class UvViewport2DGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Four channels give the set the composite slots 0 to 3 that the view mode test fills. The
        // mask on the active layer is needed for the mask view and for mask strokes.
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kUvRes,
            {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal})};
        m_project->textureSets[0].bakeResolution = kUvRes;
        m_project->textureSets[0].layerStack.activeLayer()->mask = LayerMask{};
    }

    // The viewport with the project and the quad, after its first frame.
    void openViewport(Viewport3D& v)
    {
        // Project and mesh go in before the widget is shown, so the frame grabbed below already
        // has something to composite. That frame must run before the renderer is asked for.
        v.session().setProject(m_project.get());
        v.setMesh(test::makeQuad());
        v.resize(64, 64);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        v.grabFramebuffer();
        ASSERT_NE(v.session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
    }

    // Shows the view at a fixed size and waits until it is exposed, so that its canvas can be
    // grabbed afterwards.
    static void openView(UvViewport2D& view)
    {
        view.resize(300, 320);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Sets every texel of a renderer texture, in the viewport's context.
    static void fill(Viewport3D& v, GLuint texture, const std::array<float, 4>& rgba)
    {
        ASSERT_NE(texture, 0u);
        // Texture names have a meaning only within a context or its share group, so the viewport's
        // own context is made current before the call.
        v.makeCurrent();
        QOpenGLFunctions_4_5_Core* gl = test::RendererProbe(*v.session().renderer()).functions();
        gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, rgba.data());
        // The canvas samples the texture from another context. Waiting here makes sure the clear
        // is complete before that context reads it.
        gl->glFinish();
    }

    // The canvas's pixel at a UV point.
    static QColor shownAt(UvViewport2DCanvas& canvas, double u, double v)
    {
        // Grabbing draws a new frame, so the pixel reflects the state at the time of the call
        // without any repaint having to be waited for.
        const QImage image = canvas.grabFramebuffer();
        const QPointF at = uvToWidget(canvas.placement(), {u, v});
        return image.pixelColor(int(at.x()), int(at.y()));
    }

    std::unique_ptr<Project> m_project;
};

// Gives each source texture its own flat colour and then switches modes, so the middle pixel alone
// tells which texture is shown and whether gamma or grey was applied. It ends with the dimming
// under a selection and with a mode that has no texture.
TEST_F(UvViewport2DGlWidgetTest, ViewModesShowTheirTextureWithItsFlags)
{
    Viewport3D v;
    openViewport(v);
    SessionUvViewDocument document(&v.session());
    document.setProject(m_project.get());
    UvViewport2D view(document);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    render::LayerTextures& store = test::RendererProbe(*v.session().renderer()).layerTextures();

    // The upload is there to make the AO texture exist. Its image is left uninitialised because
    // fill() overwrites the whole texture below.
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::AO)),
                                              QImage(kUvRes, kUvRes, QImage::Format_RGBA8888), {}));
    // The upload lands in a step of the session's work, not in a view's frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.bakeTex(0, BakedMap::AO) != 0; }, 10000));
    // All four colours differ, so a wrong slot cannot pass for the right one. Slot 0 also tells
    // gamma from raw: its red of 0.2 is shown as about 0.48 with gamma.
    const std::array<std::array<float, 4>, 4> slotColours = {{{0.2f, 0.4f, 0.6f, 1.0f},
                                                              {0.9f, 0.1f, 0.3f, 1.0f},
                                                              {0.05f, 0.5f, 0.95f, 1.0f},
                                                              {0.7f, 0.7f, 0.2f, 1.0f}}};
    for (int slot = 0; slot < 4; ++slot)
        fill(v, store.compositeTex(0, slot), slotColours[size_t(slot)]);
    // Red differs from green and blue in the mask and the AO texture. A grey of 0.6 or 0.3
    // therefore shows that red was spread over all three channels.
    fill(v, store.maskTex(0, m_project->textureSets[0].layerStack.activeLayerId), {0.6f, 0.1f, 0.1f, 1.0f});
    fill(v, store.bakeTex(0, BakedMap::AO), {0.3f, 0.9f, 0.9f, 1.0f});

    const auto gamma = [](float c) { return std::pow(c, 1.0f / 2.2f); };
    struct Case
    {
        int mode;
        std::array<float, 3> expected;
    };
    const std::array<float, 4>& s0 = slotColours[0];
    const Case cases[] = {
        {0, {gamma(s0[0]), gamma(s0[1]), gamma(s0[2])}}, // Shaded: slot 0 for display
        {1, {gamma(s0[0]), gamma(s0[1]), gamma(s0[2])}},
        {2, {0.9f, 0.1f, 0.3f}}, // slot 1 whatever channel sits there
        {3, {0.05f, 0.5f, 0.95f}},
        {4, {0.7f, 0.7f, 0.2f}},
        {5, {0.6f, 0.6f, 0.6f}},  // the active layer's mask as grey
        {6, {0.2f, 0.4f, 0.6f}},  // Flat: slot 0 as stored
        {10, {0.3f, 0.3f, 0.3f}}, // baked AO as grey
        {13, {gamma(s0[0]), gamma(s0[1]), gamma(s0[2])}},
        {17, {gamma(s0[0]), gamma(s0[1]), gamma(s0[2])}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        v.setViewMode(c.mode);
        const QColor shown = shownAt(canvas, 0.5, 0.5);
        EXPECT_TRUE(canvas.lastPaintHadSource());
        // The tolerance of two and a half 8-bit steps leaves room for rounding when the colour is
        // stored and again when it is drawn.
        EXPECT_NEAR(shown.redF(), c.expected[0], 2.5 / 255);
        EXPECT_NEAR(shown.greenF(), c.expected[1], 2.5 / 255);
        EXPECT_NEAR(shown.blueF(), c.expected[2], 2.5 / 255);
        EXPECT_EQ(shown.alpha(), 255) << "covered texels are opaque";
    }

    // A selection dims the unselected left half to 40 %.
    v.setViewMode(6);
    // Selects columns 32 to 63. The points u = 0.25 and u = 0.75 checked below then lie well
    // inside the unselected and the selected half.
    std::vector<std::uint8_t> selection(size_t(kUvRes * kUvRes), 0);
    for (int y = 0; y < kUvRes; ++y)
        for (int x = kUvRes / 2; x < kUvRes; ++x)
            selection[size_t(y * kUvRes + x)] = 255;
    v.session().applySelectionState(0, true, selection, kUvRes);
    // Slot 0 has a blue of 0.6, so the dimmed half should show 0.6 * 0.4 = 0.24.
    EXPECT_NEAR(shownAt(canvas, 0.25, 0.5).blueF(), 0.6 * 0.4, 2.5 / 255);
    EXPECT_NEAR(shownAt(canvas, 0.75, 0.5).blueF(), 0.6, 2.5 / 255);

    // A mode whose texture does not exist (Position was never baked) shows the empty square.
    v.setViewMode(7);
    const QColor empty = shownAt(canvas, 0.1, 0.1);
    EXPECT_FALSE(canvas.lastPaintHadSource());
    EXPECT_EQ(empty, QColor(64, 64, 64));
}

// A document the test drives by hand: all the view sees of the document is what this gives and says.
class HandDrivenUvDocument final : public UvViewDocument
{
public:
    // Returns whatever the test has put into `shown`. Assigning the field emits nothing, so the
    // view learns of a change when the test calls one of the say functions or grabs a frame.
    Project* project() const override { return shown; }
    ViewportToolContext* viewTools() const override { return tools; }
    void sayProjectChanged() { emit projectChanged(); }
    void sayShownChanged() { emit shownChanged(); }

    // Neither pointer is owned; the test keeps the project and the viewport alive.
    Project* shown = nullptr;
    ViewportToolContext* tools = nullptr;
};

// The view reaches the document through its UvViewDocument alone: it shows and paints the project
// the document gives through the tools it gives, repaints when the document says what it shows
// changed (here another active set), and at another project forgets where its last stroke ended.
TEST_F(UvViewport2DGlWidgetTest, TheViewWorksThroughItsDocument)
{
    // A second set with a single channel, so that making it active changes what there is to show.
    m_project->textureSets.push_back(TextureSet::makeWithChannels("Other", kUvRes, {ChannelKind::BaseColor}));
    Viewport3D v;
    openViewport(v);
    HandDrivenUvDocument document;
    document.shown = m_project.get();
    document.tools = &v.toolContext();
    UvViewport2D view(document);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    canvas.grabFramebuffer();
    EXPECT_TRUE(canvas.lastPaintHadSource());
    // Tells whether `say` leads to a repaint. Events already waiting are handled before the
    // counter is read, so an older repaint request is not credited to it.
    const auto repaintsWhen = [&](const std::function<void()>& say) {
        QCoreApplication::processEvents();
        const std::uint32_t before = canvas.paintCount();
        say();
        return waitFor([&] { return canvas.paintCount() > before; });
    };

    m_project->setActiveTextureSetIndex(1);
    // The 3D view draws a frame for the new active set before the document announces it, so that
    // the set's composite is ready when the canvas repaints.
    v.grabFramebuffer();
    EXPECT_TRUE(repaintsWhen([&] { document.sayShownChanged(); }));
    canvas.grabFramebuffer();
    EXPECT_TRUE(canvas.lastPaintHadSource()) << "the other set's composite";
    m_project->setActiveTextureSetIndex(0);
    v.grabFramebuffer();

    // A stroke paints the document's project and leaves its end as the start of a straight line.
    Brush& brush = m_project->brush;
    // A brush size in pixels is the radius, and the zoom is the number of pixels per UV unit, so
    // this is a radius of 0.06 UV.
    brush.sizePixels = float(0.06 * canvas.zoom());
    brush.hardness = 1.0f;
    // A press, ten moves and a release along v = 0.5, followed by three viewport frames that paint
    // the queued dabs.
    const auto drag = [&](double fromU, double toU) {
        const QPointF from = uvToWidget(canvas.placement(), {fromU, 0.5});
        const QPointF to = uvToWidget(canvas.placement(), {toU, 0.5});
        sendMouse(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 10; ++i)
            sendMouse(&canvas, QEvent::MouseMove, from + (to - from) * (i / 10.0), Qt::NoButton, Qt::LeftButton);
        sendMouse(&canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        for (int i = 0; i < 3; ++i)
            v.grabFramebuffer();
    };
    drag(0.2, 0.8);
    EXPECT_EQ(m_project->undoStack.undoCommands.size(), 1u);
    EXPECT_TRUE(canvas.hasLastPoint());

    // No project: nothing to show or paint, and no straight line from the old project's stroke.
    document.shown = nullptr;
    // The change of project must be announced for the last point to be dropped; setting `shown`
    // alone tells the view nothing.
    EXPECT_TRUE(repaintsWhen([&] { document.sayProjectChanged(); }));
    EXPECT_FALSE(canvas.hasLastPoint());
    canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
    drag(0.2, 0.8);
    // Still the one step of the first drag. The second drag had no project to paint.
    EXPECT_EQ(m_project->undoStack.undoCommands.size(), 1u);

    document.shown = m_project.get();
    document.sayProjectChanged();
    canvas.grabFramebuffer();
    EXPECT_TRUE(canvas.lastPaintHadSource());
    // Without the 3D view's tools it shows the empty square.
    document.tools = nullptr;
    canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
}

// Covers two ways of having nothing to show: a document without a session, and a viewport whose
// project and mesh were not filled in. In both the canvas must still draw, just without a source.
TEST_F(UvViewport2DGlWidgetTest, WithoutComposites)
{
    // No session: the empty grey square on the background; and no renderer textures either.
    SessionUvViewDocument none(nullptr);
    UvViewport2D view(none);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    ASSERT_TRUE(canvas.isGlInitialised());
    const QImage image = canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
    const QRectF square = uvSquareRect(canvas.placement());
    // Eight pixels in from the corner of the square is clear of its outline. The point (2, 2)
    // below lies in the margin, which is 16 pixels wide at the fitted zoom.
    EXPECT_EQ(image.pixelColor(square.toRect().topLeft() + QPoint(8, 8)), QColor(64, 64, 64));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(22, 22, 22));

    Viewport3D v;
    auto empty = std::make_unique<Project>();
    v.session().setProject(empty.get());
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.grabFramebuffer();
    SessionUvViewDocument document(&v.session());
    document.setProject(empty.get());
    UvViewport2D over(document);
    openView(over);
    over.canvas()->grabFramebuffer();
    EXPECT_FALSE(over.canvas()->lastPaintHadSource());
}

// Wires the view to the session before the viewport has been shown, the reverse of the order in
// the other tests. The repaint must work although there was no renderer to listen to at that time.
TEST_F(UvViewport2DGlWidgetTest, RepaintsWhenTheViewportDrawsAlsoWhenWiredBeforeItsContext)
{
    Viewport3D v;
    SessionUvViewDocument document(&v.session()); // before the viewport has a renderer
    document.setProject(m_project.get());
    UvViewport2D view(document);
    openView(view);
    openViewport(v);
    UvViewport2DCanvas& canvas = *view.canvas();
    // Waits for the first paint and then empties the event queue, so the counts below start from
    // rest and a rise must come from the action that follows.
    ASSERT_TRUE(waitFor([&] { return canvas.paintCount() > 0; }));
    QCoreApplication::processEvents();

    const std::uint32_t before = canvas.paintCount();
    v.grabFramebuffer(); // a frame of the 3D view
    EXPECT_TRUE(waitFor([&] { return canvas.paintCount() > before; }))
        << "the frame's listener repaints the view";

    // Counted again after the frame's repaint, so that the change of mode has to cause one of its
    // own.
    const std::uint32_t beforeMode = canvas.paintCount();
    v.setViewMode(3);
    EXPECT_TRUE(waitFor([&] { return canvas.paintCount() > beforeMode; }));
}

// Runs one document and one UV view through two 3D views in turn, both built on the same session.
// The session is declared first, so it outlives the others when the test ends.
TEST_F(UvViewport2DGlWidgetTest, TheViewFollowsTheThreeDViewsOfItsSession)
{
    // The application's session outlives its 3D view: the UV view works through the tools of the
    // session's 3D view, loses them when that view goes, and takes those of the next one.
    DocumentSession session;
    SessionUvViewDocument document(&session);
    document.setProject(m_project.get());
    UvViewport2D view(document);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    // Without a 3D view the session has no tools to give.
    EXPECT_EQ(session.viewTools(), nullptr);

    auto first = std::make_unique<Viewport3D>(session);
    openViewport(*first);
    EXPECT_EQ(session.viewTools(), &first->toolContext());
    canvas.grabFramebuffer();
    EXPECT_TRUE(canvas.lastPaintHadSource());

    first.reset();
    // The session is the test's own here, so the document keeps it. Only the tools went with the
    // 3D view.
    EXPECT_EQ(document.session(), &session);
    EXPECT_EQ(session.viewTools(), nullptr);
    canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
    // A press without tools has nothing to work on. The test asks that the canvas gets through it
    // and still takes up the next 3D view.
    sendMouse(&canvas, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&canvas, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);

    Viewport3D second(session);
    openViewport(second);
    EXPECT_EQ(session.viewTools(), &second.toolContext());
    canvas.grabFramebuffer();
    // Nothing was rewired between the two 3D views, so the source can only have come back through
    // the session.
    EXPECT_TRUE(canvas.lastPaintHadSource());
    const std::uint32_t beforeMode = canvas.paintCount();
    second.setViewMode(3);
    EXPECT_TRUE(waitFor([&] { return canvas.paintCount() > beforeMode; })) << "the new view's mode repaints";
}

// Here the viewport makes its own session, so destroying it takes the session away too. Viewport
// and document are then removed in turn while the UV view stays open.
TEST_F(UvViewport2DGlWidgetTest, TheViewOutlivesItsViewport)
{
    auto v = std::make_unique<Viewport3D>();
    openViewport(*v);
    auto document = std::make_unique<SessionUvViewDocument>(&v->session());
    document->setProject(m_project.get());
    UvViewport2D view(*document);
    openView(view);
    v.reset(); // the main window may destroy its central viewport first
    // The document must notice that its session is gone instead of keeping the old pointer, as the
    // canvas asks it again at the next frame.
    EXPECT_EQ(document->session(), nullptr);
    view.canvas()->grabFramebuffer();
    EXPECT_FALSE(view.canvas()->lastPaintHadSource());
    // A press and release after the viewport is gone, to show that the canvas reaches for nothing
    // that went with it.
    sendMouse(view.canvas(), QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.canvas(), QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
    // And its document: the view shows the empty square and takes presses as before.
    document.reset();
    // The view keeps no pointer to a destroyed document, which is what makes the frame and the
    // presses below possible.
    EXPECT_EQ(view.document(), nullptr);
    view.canvas()->grabFramebuffer();
    EXPECT_FALSE(view.canvas()->lastPaintHadSource());
    sendMouse(view.canvas(), QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.canvas(), QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
}

// Zoom and pan need no project, so the view gets a document without a session. The steps build on
// each other: the resize and the drags start from the zoomed state the wheel left.
TEST_F(UvViewport2DGlWidgetTest, WheelZoomsAboutTheCursorAndDragsPan)
{
    SessionUvViewDocument none(nullptr);
    UvViewport2D view(none);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    const UvPlacement fitted = canvas.placement();
    // The fitted square is 32 pixels smaller than the canvas's shorter side, and at least 64: a
    // canvas of 300 x 320 would give 268.
    EXPECT_EQ(fitted.zoom, std::max(std::min(fitted.width, fitted.height) - 32.0, 64.0));
    EXPECT_EQ(canvas.pan(), QPointF(0, 0));

    // The cursor is off centre on purpose. Zooming about the middle of the canvas would move the
    // UV point under it, which the checks below would catch.
    const QPointF cursor(70.0, 90.0);
    const QPointF uv = widgetToUv(canvas.placement(), cursor);
    sendWheel(&canvas, cursor, 240);
    // Two notches of the wheel, each multiplying the zoom by 1.15, make a factor of 1.3225.
    EXPECT_NEAR(canvas.zoom(), fitted.zoom * 1.15 * 1.15, 1e-9);
    const QPointF after = widgetToUv(canvas.placement(), cursor);
    EXPECT_NEAR(after.x(), uv.x(), 1e-9);
    EXPECT_NEAR(after.y(), uv.y(), 1e-9);

    // A later resize keeps the zoom and the pan.
    const double zoom = canvas.zoom();
    const QPointF pan = canvas.pan();
    // By now the zoom is no longer the fitted one, so a resize that fitted the square again would
    // change it.
    view.resize(340, 360);
    QCoreApplication::processEvents();
    canvas.grabFramebuffer();
    EXPECT_EQ(canvas.zoom(), zoom);
    EXPECT_EQ(canvas.pan(), pan);

    struct Drag
    {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool pans;
    };
    // The middle button and Alt with the left button pan; the plain right button must leave the
    // pan as it is.
    for (const Drag& d :
         {Drag{Qt::MiddleButton, Qt::NoModifier, true}, Drag{Qt::LeftButton, Qt::AltModifier, true},
          Drag{Qt::RightButton, Qt::NoModifier, false}}) {
        const QPointF start = canvas.pan();
        sendMouse(&canvas, QEvent::MouseButtonPress, {100, 100}, d.button, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseMove, {110, 95}, Qt::NoButton, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseMove, {130, 80}, Qt::NoButton, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseButtonRelease, {130, 80}, d.button, Qt::NoButton, d.modifiers);
        // A move with no button held, after the release. A pan that had not ended would add
        // another 20 pixels in x.
        sendMouse(&canvas, QEvent::MouseMove, {150, 80}, Qt::NoButton, Qt::NoButton);
        // The pan follows the way from the press to the last move before the release: 130 - 100 =
        // 30 and 80 - 100 = -20. Moves in between must not add up to anything else.
        EXPECT_EQ(canvas.pan(), start + (d.pans ? QPointF(30, -20) : QPointF(0, 0))) << int(d.button);
    }
}

// Painting: a 64^2 set over a quad, or over two quads on separate UV rectangles.
class UvViewPaintGlWidgetTest : public UvViewport2DGlWidgetTest
{
protected:
    // Viewport, view and canvas wired and drawn once; a hard brush of 0.06 UV in radius.
    void open(std::shared_ptr<const Mesh> mesh = test::makeQuad())
    {
        // Built from the viewport outwards, because the document needs the session and the view
        // needs the document.
        m_viewport = std::make_unique<Viewport3D>();
        m_viewport->session().setProject(m_project.get());
        m_viewport->setMesh(std::move(mesh));
        m_viewport->resize(64, 64);
        m_viewport->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewport.get()));
        m_viewport->grabFramebuffer();
        ASSERT_NE(m_viewport->session().renderer(), nullptr);
        m_document = std::make_unique<SessionUvViewDocument>(&m_viewport->session());
        m_document->setProject(m_project.get());
        m_view = std::make_unique<UvViewport2D>(*m_document);
        openView(*m_view);
        m_canvas = m_view->canvas();
        m_canvas->grabFramebuffer();
        Brush& brush = m_project->brush;
        // The size is worked out from the zoom at this moment, so a test that zoomed afterwards
        // would get another radius in UV.
        brush.sizePixels = float(0.06 * m_canvas->zoom());
        brush.hardness = 1.0f;
        // Together with full hardness, opacity and flow this gives a flat dab with a sharp edge.
        // The checks for alpha above 200 inside a band and 0 outside it depend on that.
        brush.falloffPreset = BrushFalloff::Constant;
        brush.spacing = 0.05f;
        brush.opacity = brush.flow = 1.0f;
    }

    // Canvas position of a UV point under the present placement.
    QPointF at(double u, double v) const { return uvToWidget(m_canvas->placement(), {u, v}); }
    Layer& layer() { return *m_project->textureSets[0].layerStack.activeLayer(); }
    std::size_t steps() const { return m_project->undoStack.undoCommands.size(); }

    // Drags in twenty even moves, so a drag over 0.6 UV advances 0.03 at a time, half the brush
    // radius.
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        sendMouse(m_canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
        for (int i = 1; i <= 20; ++i)
            sendMouse(m_canvas, QEvent::MouseMove, from + (to - from) * (i / 20.0), Qt::NoButton,
                      Qt::LeftButton, modifiers);
        sendMouse(m_canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
    }

    // Runs the 3D frames that paint the queued dabs and settle the composite.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            m_viewport->grabFramebuffer();
        // Sent after the frames, so that work they posted is done before a test counts undo steps
        // or reads texels.
        QCoreApplication::sendPostedEvents();
    }

    // Alpha of the layer's base-colour paint at a UV point.
    int paintAlphaAt(double u, double v)
    {
        const QImage paint = m_viewport->session().readbacks.readLayerPaint(0, layer().id, 0);
        // No image counts as unpainted, so tests can ask about a layer before anything has been
        // painted on it.
        if (paint.isNull())
            return 0;
        // u and v must be at least 0 and below 1: 0.5 falls on texel 32, while 1.0 would ask for
        // texel 64, one past the last.
        return paint.pixelColor(int(u * kUvRes), int(v * kUvRes)).alpha();
    }

    bool sendTablet(QEvent::Type type, QPointF pos, qreal pressure, Qt::MouseButton button,
                    Qt::MouseButtons buttons)
    {
        // Static, because each event refers to the device by pointer and all events of a stroke
        // should come from the same pen.
        static const QPointingDevice pen(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus,
                                         QPointingDevice::PointerType::Pen,
                                         QInputDevice::Capability::Pressure, 1, 3);
        QTabletEvent event(type, &pen, pos, m_canvas->mapToGlobal(pos), pressure, 30.0f, -90.0f, 0.0f, 0.0,
                           0.0f, Qt::NoModifier, button, buttons);
        // Events start out accepted, so the flag is cleared first. The result then tells whether
        // the canvas took the event itself.
        event.setAccepted(false);
        QCoreApplication::sendEvent(m_canvas, &event);
        return event.isAccepted();
    }

    // The active set's selection byte at a UV point; 0 without a selection.
    int selectedAt(double u, double v)
    {
        // Pending work is brought into the store first, so that the bytes include the last
        // committed change.
        if (!m_viewport->toolContext().bringStoreUpToDate())
            return 0;
        render::LayerTextures& store = test::RendererProbe(*m_viewport->session().renderer()).layerTextures();
        std::vector<std::uint8_t> bytes;
        int side = 0;
        if (!store.hasSelection(0) || !store.selectionClip(0, 0, bytes, side) || side <= 0)
            return 0;
        // The index uses the side reported with the bytes. With a side of 64, the point (0.5, 0.2)
        // is row 12, column 32, which is byte 800.
        return bytes[size_t(int(v * side) * side + int(u * side))];
    }

    // A press and release on the same point with no move between them.
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        sendMouse(m_canvas, QEvent::MouseButtonPress, at, button, button);
        sendMouse(m_canvas, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }

    void key(int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(m_canvas, &press);
    }

    // Members are destroyed from the last up: the view goes first, then its document, then the
    // viewport, and the base class's project after all of them.
    std::unique_ptr<Viewport3D> m_viewport;
    std::unique_ptr<SessionUvViewDocument> m_document;
    std::unique_ptr<UvViewport2D> m_view;
    UvViewport2DCanvas* m_canvas = nullptr;
};

// The basic stroke, checked at each stage: the canvas's state, the undo step, the records and the
// texels. It is then undone and redone to show that the records alone can bring the paint back.
TEST_F(UvViewPaintGlWidgetTest, ADragPaintsItsUvBandAsOneUndoStep)
{
    open();
    const std::size_t before = steps();
    drag(at(0.2, 0.5), at(0.8, 0.5));
    // The stroke is over at the release, though its dabs are painted by the frames that settle()
    // runs.
    EXPECT_FALSE(m_canvas->strokeActive());
    settle();
    EXPECT_EQ(steps(), before + 1);
    ASSERT_FALSE(layer().strokes.empty());
    // Each dab must carry its UV position and a radius in UV, with distance measured in UV. The
    // radius has to come out as the 0.06 that open() turned into pixels.
    for (const StrokeRecord& r : layer().strokes) {
        EXPECT_EQ(r.useUvDistance, 1);
        EXPECT_NEAR(r.uv[1], 0.5f, 0.01f);
        EXPECT_NEAR(r.radiusUV, 0.06f, 1e-3f);
    }
    // Inside the band painted, a little beyond its edge untouched; one texel of tolerance at the edges.
    for (double u : {0.25, 0.5, 0.75}) {
        // The band reaches from v = 0.44 to 0.56. At 0.54 it must be painted; 0.59 and 0.41 are
        // 0.03 beyond its edge, about two texels.
        EXPECT_GT(paintAlphaAt(u, 0.5), 200) << u;
        EXPECT_GT(paintAlphaAt(u, 0.5 + 0.04), 200) << u;
        EXPECT_EQ(paintAlphaAt(u, 0.5 + 0.09), 0) << u;
        EXPECT_EQ(paintAlphaAt(u, 0.5 - 0.09), 0) << u;
    }
    // The round ends reach to about 0.2 - 0.06 = 0.14 and 0.8 + 0.06 = 0.86, so 0.05 and 0.95 stay
    // clear.
    EXPECT_EQ(paintAlphaAt(0.05, 0.5), 0);
    EXPECT_EQ(paintAlphaAt(0.95, 0.5), 0);
    EXPECT_TRUE(m_canvas->hasLastPoint());
    EXPECT_EQ(m_canvas->lastPoint(), at(0.8, 0.5)) << "the release starts the next straight line";

    // The step takes the whole stroke back and gives it again, as a 3D stroke's does.
    m_project->undoStack.undo();
    settle();
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_EQ(paintAlphaAt(0.5, 0.5), 0);
    m_project->undoStack.redo();
    settle();
    EXPECT_GT(paintAlphaAt(0.5, 0.5), 200);
}

// A fast drag (three far-apart moves) ends under the pointer: its last dab lies at the release point
// less one spacing step, and the band is painted up to there.
TEST_F(UvViewPaintGlWidgetTest, AFastDragEndsUnderThePointer)
{
    open();
    sendMouse(m_canvas, QEvent::MouseButtonPress, at(0.2, 0.5), Qt::LeftButton, Qt::LeftButton);
    for (const double u : {0.4, 0.6, 0.8})
        sendMouse(m_canvas, QEvent::MouseMove, at(u, 0.5), Qt::NoButton, Qt::LeftButton);
    sendMouse(m_canvas, QEvent::MouseButtonRelease, at(0.8, 0.5), Qt::LeftButton, Qt::NoButton);
    settle();
    ASSERT_FALSE(layer().strokes.empty());
    // The last dab may not pass the release point, allowing for float rounding, and may fall short
    // of it by at most 0.01.
    EXPECT_LE(layer().strokes.back().uv[0], 0.8f + 1e-4f);
    EXPECT_GT(layer().strokes.back().uv[0], 0.79f);
    // A dab centred beyond 0.79 with a radius of 0.06 reaches past 0.85, so this texel confirms
    // the end of the band in the paint itself.
    EXPECT_GT(paintAlphaAt(0.85, 0.5), 200);
}

TEST_F(UvViewPaintGlWidgetTest, TheBrushRingHasTheDabsScreenRadius)
{
    open();
    m_project->brush.sizePixels = 40.0f;
    const QPointF centre = at(0.5, 0.5);
    // A move with no button held is enough to put the cursor, and with it the ring, on the canvas.
    sendMouse(m_canvas, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    const QImage image = m_canvas->grabFramebuffer();
    // The ranges are wide because the ring is blended with what lies under it, so its pixels are
    // not one exact colour.
    const auto orange = [&](QPointF p) {
        const QColor c = image.pixelColor(p.toPoint());
        return c.red() > 150 && c.green() > 70 && c.green() < 170 && c.blue() < 90;
    };
    // Either of two neighbouring pixels will do, as rounding decides which one the thin line falls
    // on.
    EXPECT_TRUE(orange(centre + QPointF(40, 0)) || orange(centre + QPointF(39, 0)));
    EXPECT_TRUE(orange(centre - QPointF(0, 40)) || orange(centre - QPointF(0, 39)));
    // At 20 pixels the ring would mean the size was taken as a diameter instead of a radius.
    EXPECT_FALSE(orange(centre + QPointF(20, 0))) << "not half the dab";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_canvas, &leave);
    EXPECT_FALSE(m_canvas->cursorInside());
    const QImage without = m_canvas->grabFramebuffer();
    // With the cursor gone the ring is no longer drawn, so the pixel it covered must change.
    EXPECT_NE(without.pixelColor((centre + QPointF(40, 0)).toPoint()),
              image.pixelColor((centre + QPointF(40, 0)).toPoint()));
}

// Paints black into the white mask and reads back both the painted mask and its evaluated result,
// since a stroke that reached just the first would not affect the layer.
TEST_F(UvViewPaintGlWidgetTest, AMaskStrokeChangesTheMaskAndItsEvaluatedResult)
{
    open();
    m_project->textureSets[0].layerStack.activeEditTarget = LayerStack::EditTarget::Mask;
    m_project->brush.maskValue = 0.0f;
    const std::uint32_t id = layer().id;
    // The renderer is called directly here, not through the session's readbacks, so the test has
    // to make the context current itself. The same holds for the second reading below.
    m_viewport->makeCurrent();
    ASSERT_EQ(qGray(m_viewport->session().renderer()->readLayerMaskEvaluated(0, id).pixel(32, 32)), 255);
    drag(at(0.2, 0.5), at(0.8, 0.5));
    settle();
    EXPECT_EQ(qGray(m_viewport->session().readbacks.readLayerMask(0, id).pixel(32, 32)), 0);
    m_viewport->makeCurrent();
    const QImage evaluated = m_viewport->session().renderer()->readLayerMaskEvaluated(0, id);
    // Texel (32, 32) lies in the middle of the band. Texel (32, 8) is at v = 0.125, far from it,
    // and must have kept its white.
    EXPECT_EQ(qGray(evaluated.pixel(32, 32)), 0);
    EXPECT_EQ(qGray(evaluated.pixel(32, 8)), 255);
    ASSERT_FALSE(layer().strokes.empty());
    EXPECT_TRUE(layer().strokes.front().toMask);
}

TEST_F(UvViewPaintGlWidgetTest, ConstrainToUvIslandKeepsTheStrokeOnThePressedIsland)
{
    for (const bool constrain : {true, false}) {
        SCOPED_TRACE(constrain);
        // The view and the viewport go before SetUp() replaces the project they work on. Each pass
        // then starts with a fresh project and an empty layer.
        m_view.reset();
        m_viewport.reset();
        SetUp();
        open(test::makeTwoIslandQuads());
        m_project->brush.constrainToUvIsland = constrain;
        // The drag starts on one island and ends on the other, crossing the gap between them at u
        // = 0.5.
        drag(at(0.3, 0.5), at(0.8, 0.5));
        settle();
        EXPECT_GT(paintAlphaAt(0.4, 0.5), 200);
        if (constrain)
            EXPECT_EQ(paintAlphaAt(0.7, 0.5), 0);
        else
            EXPECT_GT(paintAlphaAt(0.7, 0.5), 200);
        // The records carry the island, so a replay stays on it too.
        ASSERT_FALSE(layer().strokes.empty());
        // The mask is stored in the record exactly when the stroke was constrained.
        EXPECT_EQ(layer().strokes.front().fillIslandMaskSize > 0, constrain);
    }
}

TEST_F(UvViewPaintGlWidgetTest, PressesOutsideTheSurfaceStartNothing)
{
    open(test::makeTwoIslandQuads());
    // The four points are the gap between the islands, the right edge of the square, a spot beyond
    // the islands in v, and one just left of the square.
    for (const QPointF uv : {QPointF(0.5, 0.5), QPointF(1.0, 0.5), QPointF(0.3, 0.95), QPointF(-0.01, 0.5)}) {
        SCOPED_TRACE(uv.x());
        sendMouse(m_canvas, QEvent::MouseButtonPress, at(uv.x(), uv.y()), Qt::LeftButton, Qt::LeftButton);
        // Checked between press and release, because after the release no stroke would be active
        // in any case.
        EXPECT_FALSE(m_canvas->strokeActive());
        sendMouse(m_canvas, QEvent::MouseButtonRelease, at(uv.x(), uv.y()), Qt::LeftButton, Qt::NoButton);
    }
    settle();
    EXPECT_TRUE(layer().strokes.empty());
    EXPECT_TRUE(m_project->undoStack.undoCommands.empty());
}

TEST_F(UvViewPaintGlWidgetTest, CtrlShiftClicksDrawStraightLinesFromTheLastPoint)
{
    open();
    const Qt::KeyboardModifiers line = Qt::ControlModifier | Qt::ShiftModifier;
    // There is no last point yet, so this click cannot draw a line and has to leave one dab and
    // one undo step.
    sendMouse(m_canvas, QEvent::MouseButtonPress, at(0.2, 0.3), Qt::LeftButton, Qt::LeftButton, line);
    sendMouse(m_canvas, QEvent::MouseButtonRelease, at(0.2, 0.3), Qt::LeftButton, Qt::NoButton, line);
    settle();
    ASSERT_EQ(layer().strokes.size(), 1u) << "the first click is a single dab";
    EXPECT_EQ(steps(), 1u);
    EXPECT_FALSE(m_canvas->strokeActive());

    // The next click draws from there; snapping is off, so it ends where clicked.
    m_project->brush.angleSnapEnabled = false;
    sendMouse(m_canvas, QEvent::MouseButtonPress, at(0.7, 0.35), Qt::LeftButton, Qt::LeftButton, line);
    sendMouse(m_canvas, QEvent::MouseButtonRelease, at(0.7, 0.35), Qt::LeftButton, Qt::NoButton, line);
    settle();
    EXPECT_EQ(steps(), 2u);
    ASSERT_GT(layer().strokes.size(), 5u);
    // Record 0 is the dab of the first click, so the line's own records start at index 1.
    const StrokeRecord& first = layer().strokes[1];
    EXPECT_NEAR(first.uv[0], 0.2f, 0.005f);
    for (size_t i = 1; i < layer().strokes.size(); ++i) {
        const StrokeRecord& r = layer().strokes[i];
        // How far along the line the dab lies, from 0 to 1. At u = 0.45 it is 0.5, and v should be
        // 0.3 + 0.05 * 0.5 = 0.325.
        const float t = (r.uv[0] - 0.2f) / 0.5f;
        EXPECT_NEAR(r.uv[1], 0.3f + 0.05f * t, 0.005f) << "on the segment";
    }
    EXPECT_NEAR(layer().strokes.back().uv[0], 0.7f, 0.005f) << "the line ends where clicked";
    EXPECT_EQ(m_canvas->lastPoint(), at(0.7, 0.35));

    // A line shorter than 2 pixels: one sample at its end, a pixel from the press dab, which wide
    // spacing leaves without a dab of its own.
    m_project->brush.spacing = 0.5f;
    // The count is taken before the short line, so that exactly one new dab can be required
    // although the click makes an undo step of its own.
    const std::size_t count = layer().strokes.size();
    const QPointF near = m_canvas->lastPoint() + QPointF(1.0, 0.0);
    sendMouse(m_canvas, QEvent::MouseButtonPress, near, Qt::LeftButton, Qt::LeftButton, line);
    settle();
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(layer().strokes.size(), count + 1);
}

TEST_F(UvViewPaintGlWidgetTest, APenPaintsWithPressureOnlyWhereTheMouseWould)
{
    open();
    m_viewport->setTool(ViewportTool::Gradient);
    // When the canvas does not accept a pen press, Qt sends a mouse press in its place. The test
    // sends that mouse press by hand below.
    EXPECT_FALSE(sendTablet(QEvent::TabletPress, at(0.3, 0.5), 0.5, Qt::LeftButton, Qt::LeftButton))
        << "the Gradient tool's press is left to the mouse table";
    EXPECT_FALSE(m_canvas->strokeActive());
    // Qt then delivers it as a left press, which places the gradient.
    sendMouse(m_canvas, QEvent::MouseButtonPress, at(0.3, 0.5), Qt::LeftButton, Qt::LeftButton);
    sendMouse(m_canvas, QEvent::MouseButtonRelease, at(0.3, 0.5), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(m_viewport->gradient().active);
    sendTablet(QEvent::TabletRelease, at(0.3, 0.5), 0.0, Qt::LeftButton, Qt::NoButton);
    settle();
    // Neither the refused pen press nor the gradient drag may have left a dab on the layer.
    EXPECT_TRUE(layer().strokes.empty());

    m_viewport->setTool(ViewportTool::Paint);
    sendTablet(QEvent::TabletPress, at(0.3, 0.5), 0.5, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(m_canvas->strokeActive());
    // The pen reports tilts of 30 and -90 degrees. The driver holds them on a scale from -1 to 1,
    // where 30 is 0.5 and -90 ends at the limit of -1.
    EXPECT_FLOAT_EQ(m_canvas->driver().tiltX, 0.5f);
    EXPECT_FLOAT_EQ(m_canvas->driver().tiltY, -1.0f);
    // Ten moves of 0.04 from 0.3 to 0.7, at the same pressure as the press.
    for (int i = 1; i <= 10; ++i)
        sendTablet(QEvent::TabletMove, at(0.3 + 0.04 * i, 0.5), 0.5, Qt::NoButton, Qt::LeftButton);
    sendTablet(QEvent::TabletRelease, at(0.7, 0.5), 0.0, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(m_canvas->strokeActive());
    settle();
    EXPECT_EQ(steps(), 1u);
    ASSERT_GT(layer().strokes.size(), 3u);
    // With full opacity and flow, a pressure of 0.5 should give 0.5 in each record. The release
    // reports a pressure of 0, so a dab made from it would fail here.
    for (const StrokeRecord& r : layer().strokes)
        EXPECT_NEAR(r.opacity, 0.5f * m_project->brush.opacity * m_project->brush.flow, 0.02f);
}

TEST_F(UvViewPaintGlWidgetTest, PaintSelectStrokesSelectTheirBandAsOneStep)
{
    open();
    m_viewport->setTool(ViewportTool::Select);
    m_viewport->setSelectMode(SelectionGestures::PaintSelect);
    drag(at(0.2, 0.5), at(0.8, 0.5));
    settle();
    // The point (0.5, 0.5) is on the band. The point (0.5, 0.2) is far outside it, which shows
    // that the selection is not simply everything.
    EXPECT_EQ(selectedAt(0.5, 0.5), 255);
    EXPECT_EQ(selectedAt(0.5, 0.2), 0);
    EXPECT_TRUE(layer().strokes.empty()) << "selection dabs are no paint records";
    EXPECT_EQ(steps(), 1u);
}

// A stroke begun before any frame painted the previous stroke's last dabs: those dabs keep their
// own stroke's settings (here: into the selection) and the new stroke keeps its own.
TEST_F(UvViewPaintGlWidgetTest, AStrokeBegunBeforeTheLastOnesDabsArePaintedLeavesThemTheirOwnSettings)
{
    // Two strokes with different tools, and no settle() between them, so the dabs of the first are
    // still queued when the second begins.
    open();
    m_viewport->setTool(ViewportTool::Select);
    m_viewport->setSelectMode(SelectionGestures::PaintSelect);
    drag(at(0.2, 0.5), at(0.8, 0.5)); // no frame runs between this stroke and the next
    m_viewport->setTool(ViewportTool::Paint);
    drag(at(0.2, 0.5), at(0.4, 0.5));
    settle();
    // u = 0.7 is reached by the first stroke alone: the second ends at 0.4 and its dabs extend to
    // about 0.46.
    EXPECT_EQ(selectedAt(0.7, 0.5), 255) << "the selection stroke's dabs went into the selection";
    EXPECT_EQ(paintAlphaAt(0.7, 0.5), 0) << "and not into the layer's paint";
    EXPECT_GT(paintAlphaAt(0.3, 0.5), 0) << "the paint stroke painted inside the new selection";
    // One step for each stroke, even though the frames painted them together.
    EXPECT_EQ(steps(), 2u);
}

// A stroke under a selection is clipped by the selection taken when it began, live and when undo and
// redo rebuild it from its records.
TEST_F(UvViewPaintGlWidgetTest, AStrokeUnderASelectionPaintsOnlyInsideIt)
{
    open();
    std::vector<std::uint8_t> selection(size_t(kUvRes * kUvRes), 0);
    for (int y = 0; y < kUvRes; ++y)
        for (int x = 0; x < kUvRes / 2; ++x)
            selection[size_t(y * kUvRes + x)] = 255;
    // The left half, texel columns 0 to 31, is selected. The drag below runs from inside it to
    // well outside, past its edge at u = 0.5.
    m_viewport->session().applySelectionState(0, true, selection, kUvRes);
    drag(at(0.2, 0.5), at(0.8, 0.5));
    settle();
    // The same check serves for the live stroke and for the one rebuilt by redo, so both have to
    // give the same clipping.
    const auto expectClipped = [&](const char* when) {
        EXPECT_GT(paintAlphaAt(0.3, 0.5), 200) << when << ": inside the selection";
        EXPECT_EQ(paintAlphaAt(0.7, 0.5), 0) << when << ": outside the selection";
    };
    expectClipped("live");
    m_project->undoStack.undo();
    settle();
    m_project->undoStack.redo();
    settle();
    expectClipped("rebuilt from the records");
}

// Draws each selection shape with canvas events and checks the result at three points. Shapes with
// fewer than three points must close without a selection and without an undo step.
TEST_F(UvViewPaintGlWidgetTest, SelectionShapesCommitInUvSpace)
{
    open();
    m_viewport->setTool(ViewportTool::Select);
    struct Case
    {
        const char* what;
        int mode;
        std::function<void()> draw;
        bool commits;
    };
    // Clicks the points in turn and closes the shape with Return. With `removeOne` a right click
    // first takes back the last point, which turns three points into two.
    const auto polyline = [&](std::vector<QPointF> uvs, bool removeOne) {
        for (const QPointF& uv : uvs)
            click(at(uv.x(), uv.y()));
        if (removeOne)
            click(at(0.5, 0.5), Qt::RightButton);
        key(Qt::Key_Return);
    };
    const Case cases[] = {
        {"rectangle", SelectionGestures::Rectangle, [&] { drag(at(0.3, 0.3), at(0.7, 0.7)); }, true},
        {"lasso", SelectionGestures::Lasso,
         [&] {
             sendMouse(m_canvas, QEvent::MouseButtonPress, at(0.3, 0.3), Qt::LeftButton, Qt::LeftButton);
             for (const QPointF uv : {QPointF(0.7, 0.3), QPointF(0.7, 0.7), QPointF(0.3, 0.7)})
                 sendMouse(m_canvas, QEvent::MouseMove, at(uv.x(), uv.y()), Qt::NoButton, Qt::LeftButton);
             sendMouse(m_canvas, QEvent::MouseButtonRelease, at(0.3, 0.7), Qt::LeftButton, Qt::NoButton);
         },
         true},
        {"polyline", SelectionGestures::Polyline,
         [&] {
             polyline({{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}}, false);
         },
         true},
        {"polyline of two points", SelectionGestures::Polyline,
         [&] {
             polyline({{0.3, 0.3}, {0.7, 0.7}}, false);
         },
         false},
        {"polyline with its third point taken back", SelectionGestures::Polyline,
         [&] {
             polyline({{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}}, true);
         },
         false},
        {"lasso of two points", SelectionGestures::Lasso, [&] { drag(at(0.3, 0.3), at(0.3, 0.3)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_viewport->selection().deselectAll();
        settle();
        // Counted after the Deselect has settled, so its step is not taken for one of the shape.
        const std::size_t before = steps();
        m_viewport->setSelectMode(c.mode);
        c.draw();
        settle();
        // Holds for refused shapes too: neither an open gesture nor its preview line may be left
        // behind.
        EXPECT_FALSE(m_canvas->selectionGestures().open());
        EXPECT_FALSE(m_canvas->linePreview()->isVisible());
        EXPECT_EQ(steps(), before + (c.commits ? 1 : 0));
        // The centre lies inside every committing shape, which all run from 0.3 to 0.7. The points
        // at 0.85 and 0.15 lie outside them.
        EXPECT_EQ(selectedAt(0.5, 0.5), c.commits ? 255 : 0);
        EXPECT_EQ(selectedAt(0.85, 0.5), 0);
        EXPECT_EQ(selectedAt(0.5, 0.15), 0);
    }

    // Escape drops an open polyline.
    m_viewport->setSelectMode(SelectionGestures::Polyline);
    // Two clicks without Return leave the polyline open, with its preview line showing, so Escape
    // has something to drop.
    click(at(0.3, 0.3));
    click(at(0.7, 0.3));
    EXPECT_TRUE(m_canvas->selectionGestures().polylineOpen());
    EXPECT_TRUE(m_canvas->linePreview()->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(m_canvas->selectionGestures().open());
}

// Checks what a press with the Gradient tool does: it replaces a world-space gradient, grabs a
// nearby end of a UV axis, or starts a new axis. A press within 12 pixels of an end grabs it.
TEST_F(UvViewPaintGlWidgetTest, GradientPressesStartOrGrabTheUvAxis)
{
    open();
    m_viewport->setTool(ViewportTool::Gradient);
    GradientController& g = m_viewport->gradient();
    const auto uvOf = [](const QVector3D& p) { return QPointF(p.x(), p.y()); };
    // The gradient stores floats while the targets are doubles, so points are compared with a
    // small tolerance in UV.
    const auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-6; };

    // A world-space gradient is replaced by a UV one at the press.
    g.active = true;
    // Sets up a gradient in the other space, with a depth in its start. After the drag the space
    // must be 0 and the start's z cleared.
    g.space = 1;
    g.start = QVector3D(0.2f, 0.1f, 0.7f);
    drag(at(0.3, 0.5), at(0.7, 0.5));
    EXPECT_TRUE(g.active);
    EXPECT_EQ(g.space, 0);
    EXPECT_TRUE(near(uvOf(g.start), {0.3, 0.5}));
    EXPECT_TRUE(near(uvOf(g.end), {0.7, 0.5}));
    EXPECT_EQ(g.start.z(), 0.0f);
    EXPECT_FALSE(m_canvas->gradientDragging());

    // Presses by their distance in pixels to the ends of an axis from (100, y) to (100 + length, y).
    struct Case
    {
        const char* what;
        double length, pressOffset; // press at the start plus this many pixels along the axis
        const char* grabs;          // "start", "end" or "new"
    };
    // In the third row the press is 39 pixels along a 26-pixel axis, 13 past its end, and so grabs
    // neither end. In the last row it is 10 from both ends and the start wins.
    const Case cases[] = {
        {"12 px from the start", 200, 12, "start"}, {"12 px before the end", 200, 188, "end"},
        {"13 px from both", 26, 13 + 26, "new"},    {"13 px from the start only", 200, -13, "new"},
        {"equally far from both", 20, 10, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPointF a = at(0.2, 0.4);
        const QPointF b = a + QPointF(c.length, 0);
        // One placement is used for the whole case, so the ends, the press and the target are all
        // converted in the same way.
        const UvPlacement p = m_canvas->placement();
        g.start = QVector3D(float(widgetToUv(p, a).x()), float(widgetToUv(p, a).y()), 0.0f);
        g.end = QVector3D(float(widgetToUv(p, b).x()), float(widgetToUv(p, b).y()), 0.0f);
        g.space = 0;
        const QPointF press = a + QPointF(c.pressOffset, 0);
        // The drag goes 30 pixels across the axis, so the end that moved cannot be confused with
        // the one that stayed.
        const QPointF to = press + QPointF(0, 30);
        drag(press, to);
        const QPointF target = widgetToUv(p, to);
        // A grabbed end jumps to the release point and the other end must stay where it was. A new
        // axis runs from the press to the release.
        if (std::string(c.grabs) == "start") {
            EXPECT_TRUE(near(uvOf(g.start), target));
            EXPECT_TRUE(near(uvOf(g.end), widgetToUv(p, b)));
        } else if (std::string(c.grabs) == "end") {
            EXPECT_TRUE(near(uvOf(g.end), target));
            EXPECT_TRUE(near(uvOf(g.start), widgetToUv(p, a)));
        } else {
            EXPECT_TRUE(near(uvOf(g.start), widgetToUv(p, press)));
            EXPECT_TRUE(near(uvOf(g.end), target));
        }
    }

    // The preview shows through the canvas without disturbing its frame.
    g.start = QVector3D(0.1f, 0.5f, 0.0f);
    // A long axis across the square, so the preview has something to draw. The background pixel
    // must still have its usual grey afterwards.
    g.end = QVector3D(0.9f, 0.5f, 0.0f);
    const QImage shown = m_canvas->grabFramebuffer();
    EXPECT_TRUE(m_canvas->lastPaintHadSource());
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(22, 22, 22));
}

} // namespace
} // namespace tsln
