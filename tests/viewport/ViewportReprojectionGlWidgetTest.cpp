// Projecting images from the camera onto the active paint layer through the 3D viewport, on flat
// quads seen head-on: coverage by angle and occlusion, one step per set, and the capture state.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/ViewCapture.h"
#include "viewport/ViewportTestEvents.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <numbers>

namespace tsln {
namespace {

// Small enough to compare a whole layer texel by texel: 16 * 16 = 256 texels.
constexpr int kReprojectRes = 16;
using test::events::frame;

// The lower left corner sits at (x, 0, z), and the material index selects the texture set the quad
// is painted in.
struct Quad
{
    float x = 0.0f;
    float z = 0.0f;
    std::uint32_t material = 0;
};

// Unit quads in planes of constant z facing +z, each with UV 0..1 in its own texture set.
std::shared_ptr<Mesh> quads(const std::vector<Quad>& list)
{
    auto mesh = std::make_shared<Mesh>();
    std::vector<std::uint32_t> materials;
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const Quad& q : list) {
        // The corners run counter-clockwise seen from +z, in the same order as uv, so both
        // triangles face the camera and share the diagonal from corner 0 to corner 2.
        const float p[4][3] = {{q.x, 0, q.z}, {q.x + 1, 0, q.z}, {q.x + 1, 1, q.z}, {q.x, 1, q.z}};
        test::appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        test::appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        // Materials are stored per triangle, so a quad adds its index twice, in the order its
        // triangles were appended.
        materials.insert(materials.end(), {q.material, q.material});
    }
    test::finishMesh(*mesh, materials);
    return mesh;
}

// One colour throughout, so the expected texel colour does not depend on which image pixel lands
// on it.
QImage solid(QColor colour)
{
    QImage image(64, 64, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

class ViewportReprojectionGlWidgetTest : public ::testing::Test
{
protected:
    // The sets are built before the view gets the project, and set i serves the quads with
    // material i. With an orthographic camera the view rays are parallel, so a flat quad is seen
    // at the same angle over its whole area.
    void open(int sets, std::shared_ptr<const Mesh> mesh)
    {
        for (int i = 0; i < sets; ++i)
            m_project.textureSets.push_back(TextureSet::makeWithChannels("Set", kReprojectRes, {ChannelKind::BaseColor}));
        test::events::openHeadOn(m_view, &m_project, std::move(mesh));
        m_view.setCameraOrthographic(true);
    }

    // Looked up at call time, so it follows a test that switches the active layer.
    std::uint32_t paintLayer(int set) const { return m_project.textureSets[size_t(set)].layerStack.activeLayerId; }

    // The active paint layer's colour at the middle texel of the set.
    QColor middle(int set)
    {
        const std::vector<QImage> images = m_view.session().captureLayerChannels(set, paintLayer(set), {0});
        // A failed read gives an invalid colour, which compares unequal even to transparent black
        // and so cannot pass as an unpainted texel.
        return images.empty() || images[0].isNull() ? QColor() : images[0].pixelColor(kReprojectRes / 2, kReprojectRes / 2);
    }

    std::size_t steps() const { return m_project.undoStack.undoCommands.size(); }

    // The view holds a pointer to the project, so the project is declared first and destroyed
    // last.
    Project m_project;
    Viewport3D m_view;
};

TEST_F(ViewportReprojectionGlWidgetTest, CoverageFollowsTheAngleToTheSurfaceAndUndoTakesItBack)
{
    open(1, quads({{0, 0, 0}}));
    const QColor red(255, 0, 0, 255);
    // The quad is head-on, at 0 degrees, well inside the 80 degree limit; false keeps paint from
    // passing through occluders.
    m_view.capture().reprojectImageFromView(solid(Qt::red), false, 80.0f);
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(m_project.undoStack.undoText(), QByteArray("Reproject Image"));
    EXPECT_EQ(middle(0), red);
    m_project.undoStack.undo();
    EXPECT_EQ(middle(0).alpha(), 0);

    struct Case
    {
        float degrees;
        bool painted;
    };
    // The yaw equals the angle between the view and the quad's normal, so with the limit at 80
    // degrees a yaw of 55 paints and a yaw of 85 does not.
    for (const Case c : {Case{55.0f, true}, Case{85.0f, false}}) {
        SCOPED_TRACE(c.degrees);
        m_view.camera().setYawPitch(c.degrees * std::numbers::pi_v<float> / 180.0f, 0.0f);
        frame(m_view);
        m_view.capture().reprojectImageFromView(solid(Qt::red), false, 80.0f);
        EXPECT_EQ(middle(0), c.painted ? red : QColor(0, 0, 0, 0));
        // Undone so that the next angle starts from an empty layer; red left over from 55 degrees
        // would fail the check at 85.
        m_project.undoStack.undo();
    }

    // A fully transparent image still is a step, and changes nothing.
    m_view.camera().setYawPitch(0.0f, 0.0f);
    const std::size_t before = steps();
    m_view.capture().reprojectImageFromView(solid(QColor(0, 0, 0, 0)), false, 80.0f);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(middle(0).alpha(), 0);
}

TEST_F(ViewportReprojectionGlWidgetTest, OccludedTexelsArePaintedOnlyThroughTheOccluder)
{
    // Set 1's quad hides set 0's from the camera on +z.
    open(2, quads({{0, 0, 0}, {0, 1.0f, 1}}));
    // In perspective the camera has a real position in front of both quads, and that position is
    // handed to the projection below.
    m_view.setCameraOrthographic(false);
    frame(m_view);
    // Set 0 is named outright along with the matrix and eye position, so this exercises the
    // projection without going through a capture.
    m_view.session().reprojectIntoSet(0, solid(Qt::red), m_view.camera().projection(m_view.aspectRatio()) * m_view.camera().view(),
                            m_view.camera().position(), false, 80.0f, "Reproject Image", 0);
    EXPECT_EQ(middle(0).alpha(), 0);
    // Only the through flag differs from the call above, so the red that appears now comes from
    // ignoring the occluder.
    m_view.session().reprojectIntoSet(0, solid(Qt::red), m_view.camera().projection(m_view.aspectRatio()) * m_view.camera().view(),
                            m_view.camera().position(), true, 80.0f, "Reproject Image", 0);
    EXPECT_EQ(middle(0), QColor(255, 0, 0, 255));
}

TEST_F(ViewportReprojectionGlWidgetTest, CapturedEditsReachAQuadJustBehindAnotherOnlyThroughIt)
{
    // Set 0's quad in front, set 1's the same quad `gap` behind it, framed by the orbit camera from +z.
    open(2, quads({{0, 0, 0}, {0, -1.0f, 1}}));
    // Counts texels that are exactly opaque red, so a quad painted in part, or with soft edges,
    // falls short of 256.
    auto painted = [&](int set) {
        const std::vector<QImage> images = m_view.session().captureLayerChannels(set, paintLayer(set), {0});
        int count = 0;
        for (int y = 0; y < kReprojectRes; ++y)
            for (int x = 0; x < kReprojectRes; ++x)
                count += images.empty() ? 0 : (images[0].pixelColor(x, y) == QColor(255, 0, 0, 255) ? 1 : 0);
        return count;
    };
    const int all = kReprojectRes * kReprojectRes;
    for (const bool orthographic : {true, false}) {
        // The smallest gap is the hard one: a depth tolerance wider than 0.02 would take the rear
        // quad for the visible surface and paint it.
        for (const float gap : {0.02f, 0.1f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << (orthographic ? "orthographic" : "perspective") << ", gap " << gap);
            m_view.setMesh(quads({{0, 0, 0}, {0, -gap, 1}}));
            m_view.camera().setYawPitch(0.0f, 0.0f);
            m_view.setCameraOrthographic(orthographic);
            frame(m_view);
            // Taken again after the mesh and camera change, because the edits below are projected
            // from the captured view.
            m_view.capture().captureViewForEditing(0);
            for (const bool through : {false, true}) {
                const std::size_t before = steps();
                m_view.capture().applyCapturedEditAllSets(solid(Qt::red), through, 80.0f);
                // One step for either set, even when the rear quad is hidden and receives no
                // paint.
                ASSERT_EQ(steps(), before + 2);
                EXPECT_EQ(painted(0), all) << "front, through " << through;
                EXPECT_EQ(painted(1), through ? all : 0) << "behind, through " << through;
                // Both steps go, or the red that went through to set 1 would still be there when
                // the next gap expects 0 texels.
                m_project.undoStack.undo();
                m_project.undoStack.undo();
            }
        }
    }
}

TEST_F(ViewportReprojectionGlWidgetTest, CapturedEditsGoToTheCapturedLayerAndOneStepPerSet)
{
    // The quads span x from 0 to 1, 1.2 to 2.2 and 2.4 to 3.4, so none hides another from the
    // front.
    open(3, quads({{0, 0, 0}, {1.2f, 0, 1}, {2.4f, 0, 2}}));
    const QImage red = solid(Qt::red);

    // Nothing applies before a capture.
    m_view.capture().applyCapturedEdit(red, false, 80.0f);
    m_view.capture().applyCapturedEditAllSets(red, false, 80.0f);
    EXPECT_EQ(steps(), 0u);

    const QSize framebuffer = m_view.size() * m_view.devicePixelRatio();
    struct Case
    {
        int scale;
        int factor;
    };
    // The scale is clamped to 1 to 4: 3 stays, 8 becomes 4 and 0 becomes 1. The last capture, at
    // factor 1, is the one the edits below use.
    for (const Case c : {Case{3, 3}, Case{8, 4}, Case{0, 1}}) {
        SCOPED_TRACE(c.scale);
        const QImage capture = m_view.capture().captureViewForEditing(c.scale);
        EXPECT_EQ(capture.size(), framebuffer * c.factor);
        EXPECT_EQ(capture.format(), QImage::Format_RGBA8888);
    }
    EXPECT_TRUE(m_view.capture().captureValid());
    EXPECT_EQ(m_view.capture().captureLayerId(), paintLayer(0));

    // Set 1's active layer is a fill layer: all sets give two steps.
    LayerStack& stack1 = m_project.textureSets[1].layerStack;
    const std::uint32_t fill1 = stack1.layers.front().id;
    // A fill layer takes no projected paint, so set 1 is skipped and sets 0 and 2 give the two
    // steps.
    stack1.setActiveLayer(fill1, LayerStack::EditTarget::Content);
    m_view.capture().applyCapturedEditAllSets(red, false, 80.0f);
    EXPECT_EQ(steps(), 2u);
    EXPECT_EQ(m_project.undoStack.undoText(), QByteArray("Apply External Edit (All Sets)"));

    // The captured layer is gone: the edit lands on the set's active paint layer.
    LayerStack& stack0 = m_project.textureSets[0].layerStack;
    const std::uint32_t captured = m_view.capture().captureLayerId();
    const std::uint32_t other = stack0.addPaintLayer("Other", 1);
    ASSERT_TRUE(stack0.removeLayer(captured));
    // Made active by hand so that the fallback has a paint layer to find; middle(0) then reads
    // this layer too.
    stack0.setActiveLayer(other, LayerStack::EditTarget::Content);
    // The stack was edited directly, not through the session, so the session has to be told that
    // its layers changed.
    m_view.session().mark(render::FrameDirtyMarks::layers());
    m_view.capture().applyCapturedEdit(red, false, 80.0f);
    ASSERT_EQ(steps(), 3u);
    EXPECT_EQ(m_project.undoStack.undoText(), QByteArray("Apply External Edit"));
    EXPECT_EQ(middle(0), QColor(255, 0, 0, 255));

    // Another project ends the capture.
    Project fresh;
    // The new project has a set of the same shape, so an edit would have somewhere to land if the
    // old capture were still honoured.
    fresh.textureSets.push_back(TextureSet::makeWithChannels("Set", kReprojectRes, {ChannelKind::BaseColor}));
    m_view.session().setProject(&fresh);
    EXPECT_FALSE(m_view.capture().captureValid());
    m_view.capture().applyCapturedEdit(red, false, 80.0f);
    EXPECT_TRUE(fresh.undoStack.undoCommands.empty());
    // The local project dies before the fixture's view, so the view must let go of it first.
    m_view.session().setProject(nullptr);
}

} // namespace
} // namespace tsln
