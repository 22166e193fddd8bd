// The 3D view's gestures, keys, wheel, tablet pen and picks through synthesised events on a real GL
// widget looking straight at a quad whose UV equals its (x, y).
#include "viewport/Viewport3D.h"

#include "model/ImageAsset.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/StencilController.h"
#include "viewport/ViewportInput.h"
#include "viewport/ViewportTestEvents.h"
#include "viewport/ViewportToolContext.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

using test::events::at;
using test::events::frame;
using test::events::mouse;

// Each test makes a view on the stack, has it open the fixture's project, sends it input and then
// checks the brush, layer, light or camera, along with signal spies that count what the view
// announced. The key, wheel and pen helpers go through QApplication::sendEvent, which runs the
// handler before it returns, so results can be read at once. Pixels queued on the session are
// followed by a frame before a test picks from them. Expected values are literal numbers, so a
// change to a gesture's rate, limit or step must be matched in the case tables.
constexpr int kInputRes = 32;

// Holds the one project that a test's view edits. The views are locals of the test bodies, so they
// are destroyed before the project they point to.
class ViewportInputGlWidgetTest : public ::testing::Test
{
public:
    // Runs before each test, so brush, strokes and undo steps never carry over from one test to
    // the next.
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {
            TextureSet::makeWithChannels("Set", kInputRes, {ChannelKind::BaseColor, ChannelKind::Roughness})};
        m_project->brush.sizePixels = 8.0f;
        // The id of the layer that is active at the start, which is the one strokes are expected
        // to land on.
        m_layer = m_project->textureSets[0].layerStack.activeLayerId;
    }

    // Looks the layer up by id on every call instead of keeping a pointer, so it stays right if
    // the stack moves its layers. The result is dereferenced unchecked, so the layer must still
    // exist.
    Layer& layer() { return *m_project->textureSets[0].layerStack.findLayer(m_layer); }

    void open(Viewport3D& v) { test::events::openHeadOn(v, m_project.get(), test::makeQuad()); }

    static void drag(Viewport3D& v, QPointF from, QPointF to, Qt::MouseButton button, Qt::KeyboardModifiers mods)
    {
        test::events::drag(v, from, to, 1, button, mods);
    }

    // Sends the press straight to the view, so no keyboard focus is needed, and returns whether
    // the view accepted it. A new key event starts out accepted, so false means that the handler
    // explicitly ignored it.
    static bool key(Viewport3D& v, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, k, mods, QString(), repeat);
        QApplication::sendEvent(&v, &event);
        return event.isAccepted();
    }

    static bool wheel(Viewport3D& v, QPoint angleDelta, Qt::KeyboardModifiers mods)
    {
        const QPointF pos(32, 32);
        // The pixel delta is left empty so that only the angle delta counts; 120 is one notch of
        // an ordinary wheel.
        QWheelEvent event(pos, v.mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &event);
        return event.isAccepted();
    }

    // Sends a pen event and tells whether the view took it (an untaken one reaches the mouse path).
    static bool pen(Viewport3D& v, QEvent::Type type, QPointF pos, double pressure, float xTilt = 0, float yTilt = 0,
                    Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Static because the event keeps only a pointer to its device, and so that every event of
        // a stroke comes from the same pen.
        static const QPointingDevice stylus("test pen", 4242, QInputDevice::DeviceType::Stylus,
                                            QPointingDevice::PointerType::Pen,
                                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                                                QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                                            1, 3);
        // Qt reports the buttons held after the event, so a release has none while a press or move
        // has the left one.
        const Qt::MouseButtons buttons = type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
        QTabletEvent event(type, &stylus, pos, v.mapToGlobal(pos), pressure, xTilt, yTilt, 0.0f, 0.0, 0.0f, mods,
                           Qt::LeftButton, buttons);
        QApplication::sendEvent(&v, &event);
        return event.isAccepted();
    }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_layer = 0;
};

TEST_F(ViewportInputGlWidgetTest, ToolAndBracketKeys)
{
    Viewport3D v;
    open(v);
    QSignalSpy tools(&v, &Viewport3D::toolShortcut);
    QSignalSpy adjusted(&v, &Viewport3D::brushAdjustedByGesture);
    struct Case
    {
        int key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        int tool; // -1: no shortcut
    };
    // A plain or keypad press selects a tool; Ctrl, auto-repeat and an unassigned key must leave
    // the event unaccepted and send no signal.
    const Case cases[] = {
        {Qt::Key_B, Qt::NoModifier, false, 0},   {Qt::Key_A, Qt::NoModifier, false, 1},
        {Qt::Key_E, Qt::NoModifier, false, 2},   {Qt::Key_F, Qt::NoModifier, false, 3},
        {Qt::Key_S, Qt::NoModifier, false, 8},   {Qt::Key_G, Qt::NoModifier, false, 11},
        {Qt::Key_B, Qt::KeypadModifier, false, 0}, {Qt::Key_B, Qt::ControlModifier, false, -1},
        {Qt::Key_E, Qt::NoModifier, true, -1},   {Qt::Key_X, Qt::NoModifier, false, -1},
    };
    for (const Case& c : cases) {
        // Cleared so that the count below covers this case alone.
        tools.clear();
        const bool taken = key(v, c.key, c.mods, c.repeat);
        EXPECT_EQ(taken, c.tool >= 0) << c.key;
        // Must stop the test on a wrong count, as the next check reads the first recorded signal.
        ASSERT_EQ(tools.count(), c.tool >= 0 ? 1 : 0) << c.key;
        if (c.tool >= 0) {
            EXPECT_EQ(tools.at(0).at(0).toInt(), c.tool);
        }
    }

    // Brackets repeat and take modifiers.
    m_project->brush.sizePixels = 5.0f;
    EXPECT_TRUE(key(v, Qt::Key_BracketRight, Qt::ControlModifier, true));
    // Ten percent of 5 would be only 0.5, yet the step is a whole pixel: small brushes grow by at
    // least 1.
    EXPECT_FLOAT_EQ(m_project->brush.sizePixels, 6.0f);
    m_project->brush.sizePixels = 100.0f;
    key(v, Qt::Key_BracketRight);
    EXPECT_NEAR(m_project->brush.sizePixels, 110.0f, 1e-3f);
    key(v, Qt::Key_BracketLeft);
    // The step down undoes the step up: 110 / 1.1 = 100. Taking ten percent off 110 would give 99
    // and fail.
    EXPECT_NEAR(m_project->brush.sizePixels, 100.0f, 1e-3f);
    // One signal for each of the three bracket presses; setting the size directly sends none, and
    // neither did the tool keys above.
    EXPECT_EQ(adjusted.count(), 3);
}

TEST_F(ViewportInputGlWidgetTest, ShiftWheelStepsTheSmoothingAndThePlainWheelDollies)
{
    Viewport3D v;
    open(v);
    QSignalSpy readouts(&v, &Viewport3D::smoothIntensityChanged);
    struct Case
    {
        QPoint delta;
        int expected;
        bool signalled;
    };
    // The cases build on each other, starting from level 2. One notch gives 3, half a notch
    // changes nothing, three notches give 6, and ten stop at the top level 8. Two notches back
    // give 6, a sideways notch counts like a vertical one and gives 7, and twenty back stop at 1.
    // Reordering the rows changes the expected values.
    const Case cases[] = {
        {{0, 120}, 3, true},   {{0, 60}, 3, false}, {{0, 360}, 6, true}, {{0, 1200}, 8, true},
        {{0, -240}, 6, true},  {{120, 0}, 7, true}, {{0, -2400}, 1, true},
    };
    for (const Case& c : cases) {
        readouts.clear();
        wheel(v, c.delta, Qt::ShiftModifier);
        EXPECT_EQ(v.toolContext().strokes().smoothIntensity(), c.expected)
            << c.delta.x() << "," << c.delta.y();
        // An event that moves several levels at once still sends a single signal, and one that
        // leaves the level alone sends none.
        EXPECT_EQ(readouts.count(), c.signalled ? 1 : 0);
    }
    // Two notches up from level 1, where the table ended, give the 3 in the readout.
    wheel(v, {0, 240}, Qt::ShiftModifier);
    EXPECT_EQ(readouts.last().at(0).toString(), QString::fromUtf8("Smooth intensity: 3 / 8   (7\u00d77 kernel)"));

    const float distance = v.camera().distance;
    wheel(v, {0, 120}, Qt::NoModifier);
    EXPECT_LT(v.camera().distance, distance);
    // The plain wheel moved the camera only; the smoothing stays where the Shift wheel left it.
    EXPECT_EQ(v.toolContext().strokes().smoothIntensity(), 3);
}

TEST_F(ViewportInputGlWidgetTest, CtrlRightDragSizesOrHardensAndCtrlLeftDragRotates)
{
    Viewport3D v;
    open(v);
    QSignalSpy adjusted(&v, &Viewport3D::brushAdjustedByGesture);
    struct Case
    {
        QPoint move;
        float size, hardness;
    };
    // Size changes by half a unit per pixel across: 20 + 10 * 0.5 = 25. Hardness changes by 1/300
    // per pixel down: 0.5 + 30 / 300 = 0.6. A drag of 100 to the left would give -30 and stops at
    // 1; one of 300 up would give -0.5 and stops at 0. An exact diagonal favours neither axis and
    // changes nothing.
    const Case cases[] = {{{10, 0}, 25.0f, 0.5f}, {{0, 30}, 20.0f, 0.6f}, {{-100, 0}, 1.0f, 0.5f},
                          {{10, 10}, 20.0f, 0.5f}, {{0, -300}, 20.0f, 0.0f}};
    const QPointF start = at(v, 0.5f, 0.5f);
    for (const Case& c : cases) {
        // Each drag starts from the same values, so unlike the wheel cases these do not depend on
        // their order.
        m_project->brush.sizePixels = 20.0f;
        m_project->brush.hardness = 0.5f;
        drag(v, start, start + QPointF(c.move), Qt::RightButton, Qt::ControlModifier);
        EXPECT_FLOAT_EQ(m_project->brush.sizePixels, c.size) << c.move.x() << "," << c.move.y();
        EXPECT_NEAR(m_project->brush.hardness, c.hardness, 1e-6) << c.move.x() << "," << c.move.y();
    }
    // Five signals for five drags, although the diagonal one changed neither value.
    EXPECT_EQ(adjusted.count(), 5);

    m_project->brush.rotation = 350.0f;
    drag(v, start, start + QPointF(30, 0), Qt::LeftButton, Qt::ControlModifier);
    // Half a degree per pixel, wrapped at a full turn: 350 + 30 * 0.5 = 365, which becomes 5.
    EXPECT_FLOAT_EQ(m_project->brush.rotation, 5.0f);
    EXPECT_TRUE(layer().strokes.empty());

    // The Select tool takes no brush gestures: its Ctrl+left drag neither rotates nor paints.
    v.setTool(Viewport3D::Tool::Select);
    drag(v, start, start + QPointF(30, 0), Qt::LeftButton, Qt::ControlModifier);
    // Had the gesture still worked, the angle would now be 20.
    EXPECT_FLOAT_EQ(m_project->brush.rotation, 5.0f);
}

TEST_F(ViewportInputGlWidgetTest, ShiftRightDragTurnsTheKeyLight)
{
    Viewport3D v;
    open(v);
    QSignalSpy readouts(&v, &Viewport3D::lightRotationReadout);
    QSignalSpy done(&v, &Viewport3D::lightAdjustedByGesture);
    // Pointing along +Z puts azimuth and elevation at 0, so after a sideways drag the x component
    // is the sine of the angle turned.
    m_project->lighting.lights[0].direction = {0.0f, 0.0f, 1.0f};
    const QPointF start(32, 32);
    drag(v, start, start + QPointF(10, 0), Qt::RightButton, Qt::ShiftModifier);
    ASSERT_EQ(readouts.count(), 1);
    // The readout is rounded to whole degrees: 10 pixels at 0.008 radians each are 0.08 radians,
    // about 4.6 degrees, shown as 5.
    EXPECT_EQ(readouts.at(0).at(0).toString(), QString::fromUtf8("Key light \u2014 Az 5\u00b0  El 0\u00b0"));
    EXPECT_NEAR(m_project->lighting.lights[0].direction[0], std::sin(0.08f), 1e-6);
    EXPECT_EQ(done.count(), 1);
    // Ten times slower with Ctrl held during the drag (Ctrl at the press makes it a brush-size drag).
    m_project->lighting.lights[0].direction = {0.0f, 0.0f, 1.0f};
    // Sent one by one because the drag helper takes a single set of modifiers, and here Ctrl must
    // join only after the press.
    mouse(v, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
    mouse(v, QEvent::MouseMove, start + QPointF(10, 0), Qt::NoButton, Qt::RightButton,
          Qt::ShiftModifier | Qt::ControlModifier);
    mouse(v, QEvent::MouseButtonRelease, start + QPointF(10, 0), Qt::RightButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_NEAR(m_project->lighting.lights[0].direction[0], std::sin(0.008f), 1e-6);
}

TEST_F(ViewportInputGlWidgetTest, PenPaintsWithPressureAndTiltAndOtherwiseGoesTheMouseWay)
{
    Viewport3D v;
    open(v);
    const QPointF a = at(v, 0.3f, 0.5f), b = at(v, 0.7f, 0.5f);
    EXPECT_TRUE(pen(v, QEvent::TabletPress, a, 0.25, 30.0f, -90.0f));
    // Tilt reaches the stroke driver as a fraction, not in degrees: 30 becomes 0.5 and -90 becomes
    // -1. It is read here while the stroke is still running.
    EXPECT_FLOAT_EQ(v.toolContext().strokes().driver().tiltX, 0.5f);
    EXPECT_FLOAT_EQ(v.toolContext().strokes().driver().tiltY, -1.0f);
    EXPECT_TRUE(pen(v, QEvent::TabletMove, b, 0.25, 30.0f, -90.0f));
    EXPECT_TRUE(pen(v, QEvent::TabletRelease, b, 0.0));
    ASSERT_FALSE(layer().strokes.empty());
    // Press, move and release together make one undo step.
    EXPECT_EQ(m_project->undoStack.undoCommands.size(), 1u);
    // Copied now, because the next stroke adds to the same list.
    const float lightRadius = layer().strokes.front().radiusPx;

    EXPECT_TRUE(pen(v, QEvent::TabletPress, a, 1.0));
    EXPECT_TRUE(pen(v, QEvent::TabletRelease, a, 0.0));
    // The last record still has the full radius although the release came with pressure 0, so
    // lifting the pen does not shrink the stroke's end.
    const float fullRadius = layer().strokes.back().radiusPx;
    // Comparing the two radii cancels out the brush size and leaves the pressures: 0.25 / 1.0.
    EXPECT_NEAR(lightRadius / fullRadius, 0.25f, 0.02f) << "pressure drives the size";

    // Not taken: Alt, a tool that does not paint, a press off the mesh with what follows it.
    const size_t records = layer().strokes.size();
    EXPECT_FALSE(pen(v, QEvent::TabletPress, a, 1.0, 0, 0, Qt::AltModifier));
    EXPECT_FALSE(pen(v, QEvent::TabletRelease, a, 0.0, 0, 0, Qt::AltModifier));
    v.setTool(Viewport3D::Tool::Move);
    EXPECT_FALSE(pen(v, QEvent::TabletPress, a, 1.0));
    EXPECT_FALSE(pen(v, QEvent::TabletRelease, a, 0.0));
    v.setTool(Viewport3D::Tool::Paint);
    EXPECT_FALSE(pen(v, QEvent::TabletPress, QPointF(1, 1), 1.0));
    // The pen is over the mesh now, but the press was refused, so the move must not start a stroke
    // halfway.
    EXPECT_FALSE(pen(v, QEvent::TabletMove, a, 1.0));
    EXPECT_FALSE(pen(v, QEvent::TabletRelease, a, 0.0));
    EXPECT_EQ(layer().strokes.size(), records);
    EXPECT_FALSE(v.strokeRunning());
}

TEST_F(ViewportInputGlWidgetTest, VPicksTheSrgbColourOfTheCompositeUnderTheCursor)
{
    Viewport3D v;
    open(v);
    QImage image(kInputRes, kInputRes, QImage::Format_RGBA8888);
    image.fill(QColor(64, 128, 200, 255));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_layer, 0), image));
    frame(v);
    QSignalSpy picked(&v, &Viewport3D::brushColorPicked);

    // Over the background nothing changes.
    m_project->brush.color = {0.1f, 0.1f, 0.1f, 1.0f};
    // A key event carries no position, so the pick goes by the real cursor, which has to be moved.
    QCursor::setPos(v.mapToGlobal(QPoint(1, 1)));
    // The key is taken even when there is nothing under the cursor to pick.
    EXPECT_TRUE(key(v, Qt::Key_V));
    EXPECT_EQ(picked.count(), 0);
    EXPECT_FLOAT_EQ(m_project->brush.color[0], 0.1f);

    QCursor::setPos(v.mapToGlobal(at(v, 0.5f, 0.5f).toPoint()));
    // Some platforms refuse to move the cursor; stopping here keeps that from looking like a wrong
    // colour.
    ASSERT_EQ(v.mapFromGlobal(QCursor::pos()), at(v, 0.5f, 0.5f).toPoint()) << "the X server did not move the cursor";
    key(v, Qt::Key_V);
    ASSERT_EQ(picked.count(), 1);
    const QImage composite = v.session().readbacks.readChannelComposite(0, 0);
    // The layer is one flat colour, so the exact texel does not matter as long as it lies inside
    // the image.
    const QColor texel = composite.pixelColor(kInputRes / 2, kInputRes / 2);
    // The tight tolerance ties the pick to the same composite texel and the same conversion; the
    // looser checks below compare it with the colour painted.
    EXPECT_NEAR(m_project->brush.color[0], ViewportInput::linearToSrgb(float(texel.redF())), 1e-6);
    EXPECT_NEAR(m_project->brush.color[1], ViewportInput::linearToSrgb(float(texel.greenF())), 1e-6);
    EXPECT_NEAR(m_project->brush.color[2], ViewportInput::linearToSrgb(float(texel.blueF())), 1e-6);
    // The composite holds linear colour: the pick gives back the painted sRGB value.
    EXPECT_NEAR(m_project->brush.color[0], 64 / 255.0f, 0.01f);
    EXPECT_NEAR(m_project->brush.color[2], 200 / 255.0f, 0.01f);
}

TEST_F(ViewportInputGlWidgetTest, IdPickClickTakesTheMaterialIdColourAndLeavesTheMode)
{
    Viewport3D v;
    open(v);
    QImage ids(kInputRes, kInputRes, QImage::Format_RGBA8888);
    ids.fill(QColor(255, 0, 128, 255));
    v.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::MaterialID)), ids, {}));
    frame(v);
    // A mode other than the default to come back to, so that the later check proves the earlier
    // mode was restored.
    v.setViewMode(2);
    QSignalSpy picked(&v, &Viewport3D::idColorPicked);
    QSignalSpy mode(&v, &Viewport3D::idPickModeChanged);
    v.setIdPickMode(true);
    // Entering the mode switches the display by itself.
    EXPECT_EQ(v.viewMode(), 17);
    mouse(v, QEvent::MouseButtonPress, at(v, 0.5f, 0.5f), Qt::LeftButton, Qt::LeftButton);
    mouse(v, QEvent::MouseButtonRelease, at(v, 0.5f, 0.5f), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(picked.count(), 1);
    const QColor c = picked.at(0).at(0).value<QColor>();
    EXPECT_NEAR(c.redF(), 1.0, 0.01);
    EXPECT_NEAR(c.greenF(), 0.0, 0.01);
    // The ID colour comes back as stored, 128 / 255 or about 0.5, without the linear to sRGB
    // conversion that the V pick applies.
    EXPECT_NEAR(c.blueF(), 128 / 255.0, 0.01);
    EXPECT_FALSE(v.idPickMode());
    EXPECT_EQ(v.viewMode(), 2);
    // One signal for entering and one for leaving.
    EXPECT_EQ(mode.count(), 2);
    // The click was used up by the pick and did not paint, though the left button normally does.
    EXPECT_TRUE(layer().strokes.empty());

    // Escape leaves it too; a click off the mesh picks nothing.
    v.setIdPickMode(true);
    EXPECT_TRUE(key(v, Qt::Key_Escape));
    EXPECT_FALSE(v.idPickMode());
    v.setIdPickMode(true);
    // Only the press is sent: the mode ends there, without waiting for a release.
    mouse(v, QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(v.idPickMode());
    EXPECT_EQ(picked.count(), 1);
}

TEST_F(ViewportInputGlWidgetTest, DropsOfImageAssetsNeedTheStencilAndADecodableImage)
{
    QImage png(4, 4, QImage::Format_RGBA8888);
    png.fill(QColor(10, 20, 30, 255));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    ImageAsset good;
    good.id = 3;
    // An asset holds the encoded file, not pixels, so whether it is usable shows only when it is
    // decoded.
    good.bytes.assign(encoded.begin(), encoded.end());
    ImageAsset broken;
    broken.id = 4;
    broken.bytes = {1, 2, 3};
    m_project->importedImages = {good, broken};

    Viewport3D v;
    open(v);
    // Offers the same data under different formats, so acceptance depends on the format and on the
    // stencil being on.
    const auto enter = [&](const char* format) {
        QMimeData data;
        data.setData(format, "3");
        QDragEnterEvent event(QPoint(32, 32), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that a true result can only come from the view.
        event.setAccepted(false);
        QApplication::sendEvent(&v, &event);
        return event.isAccepted();
    };
    const auto drop = [&](const QByteArray& id) {
        QMimeData data;
        data.setData("application/x-tsln-imageasset", id);
        QDragEnterEvent entering(QPoint(32, 32), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&v, &entering); // as a real drag enters before it drops
        QDropEvent event(QPointF(32, 32), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(&v, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(enter("application/x-tsln-smartmaterial"));
    EXPECT_FALSE(enter("text/plain"));
    EXPECT_FALSE(enter("application/x-tsln-imageasset")) << "refused while the stencil is off";
    // Image 3 is a good one, so the refusal comes from the stencil being off.
    EXPECT_FALSE(drop("3"));

    v.setStencilEnabled(true);
    EXPECT_TRUE(enter("application/x-tsln-imageasset"));
    EXPECT_FALSE(drop("4")) << "bytes that do not decode";
    EXPECT_FALSE(drop("9")) << "no such image";
    // Not a number, so it names no image at all.
    EXPECT_FALSE(drop("x"));
    EXPECT_TRUE(drop("3"));
    // The size matches the PNG made above, which shows that the dropped image was decoded and
    // handed to the stencil.
    EXPECT_EQ(v.toolContext().stencil().image().size(), QSize(4, 4));
}

} // namespace
} // namespace tsln
