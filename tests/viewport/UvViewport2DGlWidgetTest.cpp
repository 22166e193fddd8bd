// The UV view as real GL widgets under X beside a 3D viewport that shares its context: what the
// canvas shows for each view mode, when it repaints, and how the wheel and panning move the square.
#include "viewport/UvViewport2D.h"

#include "model/Project.h"
#include "render/Renderer.h"
#include "support/MeshFixtures.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QOpenGLFunctions_4_5_Core>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

constexpr int kRes = 64;

void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(w, &event);
}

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
    return done();
}

class UvViewport2DGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kRes,
            {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal})};
        m_project->textureSets[0].bakeResolution = kRes;
        m_project->textureSets[0].layerStack.activeLayer()->mask = LayerMask{};
    }

    // The viewport with the project and the quad, after its first frame.
    void openViewport(Viewport3D& v)
    {
        v.setProject(m_project.get());
        v.setMesh(test::makeQuad());
        v.resize(64, 64);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        v.grabFramebuffer();
        ASSERT_NE(v.renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
    }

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
        v.makeCurrent();
        v.renderer()->functions()->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, rgba.data());
        v.renderer()->functions()->glFinish();
    }

    // The canvas's pixel at a UV point.
    static QColor shownAt(UvViewport2DCanvas& canvas, double u, double v)
    {
        const QImage image = canvas.grabFramebuffer();
        const QPointF at = uvToWidget(canvas.placement(), {u, v});
        return image.pixelColor(int(at.x()), int(at.y()));
    }

    std::unique_ptr<Project> m_project;
};

TEST_F(UvViewport2DGlWidgetTest, ViewModesShowTheirTextureWithItsFlags)
{
    Viewport3D v;
    openViewport(v);
    UvViewport2D view;
    view.setProject(m_project.get());
    view.setViewport(&v);
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    render::LayerTextures& store = v.renderer()->layerTextures();

    v.queuePendingUpload(
        PendingTextureUpload::meshMap(0, int(BakedMap::AO), QImage(kRes, kRes, QImage::Format_RGBA8888), {}));
    v.grabFramebuffer();
    const std::array<std::array<float, 4>, 4> slotColours = {{{0.2f, 0.4f, 0.6f, 1.0f},
                                                              {0.9f, 0.1f, 0.3f, 1.0f},
                                                              {0.05f, 0.5f, 0.95f, 1.0f},
                                                              {0.7f, 0.7f, 0.2f, 1.0f}}};
    for (int slot = 0; slot < 4; ++slot)
        fill(v, store.compositeTex(0, slot), slotColours[size_t(slot)]);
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
        EXPECT_NEAR(shown.redF(), c.expected[0], 2.5 / 255);
        EXPECT_NEAR(shown.greenF(), c.expected[1], 2.5 / 255);
        EXPECT_NEAR(shown.blueF(), c.expected[2], 2.5 / 255);
        EXPECT_EQ(shown.alpha(), 255) << "covered texels are opaque";
    }

    // A selection dims the unselected left half to 40 %.
    v.setViewMode(6);
    std::vector<std::uint8_t> selection(size_t(kRes * kRes), 0);
    for (int y = 0; y < kRes; ++y)
        for (int x = kRes / 2; x < kRes; ++x)
            selection[size_t(y * kRes + x)] = 255;
    v.applySelectionState(0, true, selection, kRes);
    EXPECT_NEAR(shownAt(canvas, 0.25, 0.5).blueF(), 0.6 * 0.4, 2.5 / 255);
    EXPECT_NEAR(shownAt(canvas, 0.75, 0.5).blueF(), 0.6, 2.5 / 255);

    // A mode whose texture does not exist (Position was never baked) shows the empty square.
    v.setViewMode(7);
    const QColor empty = shownAt(canvas, 0.1, 0.1);
    EXPECT_FALSE(canvas.lastPaintHadSource());
    EXPECT_EQ(empty, QColor(64, 64, 64));
}

TEST_F(UvViewport2DGlWidgetTest, WithoutComposites)
{
    // No viewport: the empty grey square on the background; and no renderer textures either.
    UvViewport2D view;
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    ASSERT_TRUE(canvas.isGlInitialised());
    const QImage image = canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
    const QRectF square = uvSquareRect(canvas.placement());
    EXPECT_EQ(image.pixelColor(square.toRect().topLeft() + QPoint(8, 8)), QColor(64, 64, 64));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(22, 22, 22));

    Viewport3D v;
    auto empty = std::make_unique<Project>();
    v.setProject(empty.get());
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.grabFramebuffer();
    view.setProject(empty.get());
    view.setViewport(&v);
    canvas.grabFramebuffer();
    EXPECT_FALSE(canvas.lastPaintHadSource());
}

TEST_F(UvViewport2DGlWidgetTest, RepaintsWhenTheViewportDrawsAlsoWhenWiredBeforeItsContext)
{
    Viewport3D v;
    UvViewport2D view;
    view.setProject(m_project.get());
    view.setViewport(&v); // before the viewport has a renderer
    openView(view);
    openViewport(v);
    UvViewport2DCanvas& canvas = *view.canvas();
    ASSERT_TRUE(waitFor([&] { return canvas.paintCount() > 0; }));
    QCoreApplication::processEvents();

    const std::uint32_t before = canvas.paintCount();
    v.grabFramebuffer(); // a frame of the 3D view
    EXPECT_TRUE(waitFor([&] { return canvas.paintCount() > before; }))
        << "the frame's listener repaints the view";

    const std::uint32_t beforeMode = canvas.paintCount();
    v.setViewMode(3);
    EXPECT_TRUE(waitFor([&] { return canvas.paintCount() > beforeMode; }));
}

TEST_F(UvViewport2DGlWidgetTest, TheViewOutlivesItsViewport)
{
    auto v = std::make_unique<Viewport3D>();
    openViewport(*v);
    UvViewport2D view;
    view.setProject(m_project.get());
    view.setViewport(v.get());
    openView(view);
    v.reset(); // the main window may destroy its central viewport first
    EXPECT_EQ(view.viewport(), nullptr);
    view.canvas()->grabFramebuffer();
    EXPECT_FALSE(view.canvas()->lastPaintHadSource());
    sendMouse(view.canvas(), QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.canvas(), QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(UvViewport2DGlWidgetTest, WheelZoomsAboutTheCursorAndDragsPan)
{
    UvViewport2D view;
    openView(view);
    UvViewport2DCanvas& canvas = *view.canvas();
    const UvPlacement fitted = canvas.placement();
    EXPECT_EQ(fitted.zoom, std::max(std::min(fitted.width, fitted.height) - 32.0, 64.0));
    EXPECT_EQ(canvas.pan(), QPointF(0, 0));

    const QPointF cursor(70.0, 90.0);
    const QPointF uv = widgetToUv(canvas.placement(), cursor);
    sendWheel(&canvas, cursor, 240);
    EXPECT_NEAR(canvas.zoom(), fitted.zoom * 1.15 * 1.15, 1e-9);
    const QPointF after = widgetToUv(canvas.placement(), cursor);
    EXPECT_NEAR(after.x(), uv.x(), 1e-9);
    EXPECT_NEAR(after.y(), uv.y(), 1e-9);

    // A later resize keeps the zoom and the pan.
    const double zoom = canvas.zoom();
    const QPointF pan = canvas.pan();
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
    for (const Drag& d :
         {Drag{Qt::MiddleButton, Qt::NoModifier, true}, Drag{Qt::LeftButton, Qt::AltModifier, true},
          Drag{Qt::RightButton, Qt::NoModifier, false}}) {
        const QPointF start = canvas.pan();
        sendMouse(&canvas, QEvent::MouseButtonPress, {100, 100}, d.button, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseMove, {110, 95}, Qt::NoButton, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseMove, {130, 80}, Qt::NoButton, d.button, d.modifiers);
        sendMouse(&canvas, QEvent::MouseButtonRelease, {130, 80}, d.button, Qt::NoButton, d.modifiers);
        sendMouse(&canvas, QEvent::MouseMove, {150, 80}, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(canvas.pan(), start + (d.pans ? QPointF(30, -20) : QPointF(0, 0))) << int(d.button);
    }
}

} // namespace
} // namespace tsln
