// Image reprojection and polygon selection on the real driver: fixtures whose screen positions are
// known per texel (an orthographic camera over planes whose world x, y follow their UV), two
// parallel quads for occlusion, convex meshes that must never hide themselves and a cube for mirror
// symmetry; results against CPU expectations.
#include "render/UvProjectionPasses.h"

#include "GlTextureTestUtil.h"
#include "PassTestRig.h"
#include "render/CanvasPasses.h"
#include "support/CameraFixtures.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <cmath>
#include <numbers>

namespace tsln::test {
namespace {

using render::UvProjectionPasses;

// The pattern image multiplies pixel coordinates by 8, and 31 * 8 = 248 still fits a byte. The
// bake and the image share this size, so under topView() each texel centre of the unit quad falls
// on a pixel centre.
constexpr int kUvRes = 32;

using UvProjectionPassesGlTest = GlTest;

// Two unit squares facing +Z over world [0, 1]^2: the front one at z = 0 painted by u in [0, 0.5],
// the one hidden behind it at z = -gap by u in [0.5, 1].
std::shared_ptr<Mesh> makeFrontBackQuads(float gap = 1.0f)
{
    auto mesh = std::make_shared<Mesh>();
    for (int q = 0; q < 2; ++q) {
        const float z = q == 0 ? 0.0f : -gap;
        // Each quad spans the whole world width with half the u range, so two texels 16 columns
        // apart share a screen point: column 4 has u = 4.5 / 32 and column 20 has u = 20.5 / 32,
        // and both lie at x = 0.28125.
        const float u0 = q == 0 ? 0.0f : 0.5f;
        const float p[4][3] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
        const float uv[4][2] = {{u0, 0}, {u0 + 0.5f, 0}, {u0 + 0.5f, 1}, {u0, 1}};
        // Both triangles run counter-clockwise seen from +Z, so the winding agrees with the
        // direction the quads face.
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    }
    finishMesh(*mesh);
    return mesh;
}

// Orthographic view from +Z: screen (x, y) = world (x, y) over [0, right] x [0, 1].
QMatrix4x4 topView(float right = 1.0f)
{
    QMatrix4x4 proj;
    // The eye stands at z = 5, so the quads lie at depths 5 to 6, well inside the 0.1 to 10 range.
    // A right of 0.5 keeps the left half of the quad on screen and pushes the rest beyond its
    // edge.
    proj.ortho(0.0f, right, 0.0f, 1.0f, 0.1f, 10.0f);
    QMatrix4x4 view;
    view.lookAt(QVector3D(0, 0, 5), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    return proj * view;
}

// The camera position is handed over apart from the matrix and drives the angle fade. From here
// the corners of the front quad are seen about 8 degrees off their normal (0.707 across, 5 away),
// far below the 60 degrees where the fade of an 80 degree limit begins, so coverage is the image's
// own alpha.
const QVector3D kTopCam(0.5f, 0.5f, 5.0f);

// Holds the mesh sources and the passes under test for one test body. It needs a current GL
// context from construction to destruction, because both ends call into GL objects.
struct ProjectionRig
{
    PassTestRig rig;
    render::CanvasPasses canvas;
    UvProjectionPasses passes;

    ProjectionRig(QOpenGLFunctions_4_5_Core* gl, std::shared_ptr<const Mesh> mesh, int res = kUvRes)
        : rig(gl, std::move(mesh), res, {ChannelKind::BaseColor}), canvas(gl), passes(gl)
    {
        // The canvas must be initialised first, since the projection passes are handed its white
        // texture on the next line.
        canvas.initialize();
        passes.initialize(canvas.whiteTex());
    }
    ~ProjectionRig()
    {
        // Shut down in the reverse order of initialisation: the passes hold a texture name that
        // belongs to the canvas. The members themselves are destroyed only after this body, so all
        // of them still exist here.
        passes.shutdown();
        canvas.shutdown();
    }
};

// A kUvRes x kUvRes image whose pixel (x, y) is (8x, 8y, 77) with alpha 255 on even columns, 128 on odd ones.
QImage patternImage()
{
    // This format stores colour not multiplied by alpha, so the half-transparent columns keep
    // their full 8x and 8y values.
    QImage image(kUvRes, kUvRes, QImage::Format_RGBA8888);
    for (int y = 0; y < kUvRes; ++y)
        for (int x = 0; x < kUvRes; ++x)
            image.setPixelColor(x, y, QColor(x * 8, y * 8, 77, x % 2 == 0 ? 255 : 128));
    return image;
}

// Red checks the column, green the row and blue a constant, so a swapped axis, a flipped image or
// a wrong channel order each show up differently. Alpha alternates by column, so a sampling shift
// of half a pixel would blend 255 with 128 and fail as well.
TEST_F(UvProjectionPassesGlTest, ReprojectionSamplesTheImageTopRowFirstWithItsAlpha)
{
    ProjectionRig p(gl(), makeQuad());
    const QImage result = p.passes.renderReprojectImage(p.rig.sources(), 0, patternImage(), topView(), kTopCam, false, 80.0f);
    ASSERT_FALSE(result.isNull());
    ASSERT_EQ(result.size(), QSize(kUvRes, kUvRes));
    EXPECT_EQ(result.format(), QImage::Format_RGBA8888);
    result.save(testOutputDir() + "/uv_projection_reproject.png");
    // Texel row r looks at screen height (r + 0.5) / kUvRes, which is image row kUvRes - 1 - r.
    int failures = 0;
    // Texel row 0 must read image row 31 with green 248, and row 31 must read image row 0 with
    // green 0. Both loops stop after five failures, because ADD_FAILURE itself lets the test run
    // on.
    for (int r = 0; r < kUvRes && failures < 5; ++r) {
        for (int c = 0; c < kUvRes && failures < 5; ++c) {
            const QColor got = result.pixelColor(c, r);
            const int alpha = c % 2 == 0 ? 255 : 128;
            if (std::abs(got.red() - c * 8) > 1 || std::abs(got.green() - (kUvRes - 1 - r) * 8) > 1 || got.blue() != 77
                || std::abs(got.alpha() - alpha) > 1) {
                ADD_FAILURE() << "texel (" << c << ", " << r << ") " << got.red() << " " << got.green() << " "
                              << got.blue() << " " << got.alpha();
                ++failures;
            }
        }
    }
}

// Both renders ask for through, so occlusion cannot be what empties a texel; only the screen
// bounds and the side of the camera can.
TEST_F(UvProjectionPassesGlTest, ReprojectionCoverageIsZeroOffScreenAndBehindTheCamera)
{
    ProjectionRig p(gl(), makeQuad());
    // The camera sees world x in [0, 0.5] only.
    const QImage half = p.passes.renderReprojectImage(p.rig.sources(), 0, patternImage(), topView(0.5f), kTopCam, true, 80.0f);
    ASSERT_FALSE(half.isNull());
    for (int r = 0; r < kUvRes; ++r) {
        // Column 3 has u = 3.5 / 32, which is 0.22 of this half-width screen, and the lowest alpha
        // in the pattern is 128, above the bound of 100. Column 29 has u = 29.5 / 32 and lands at
        // 1.84, past the right edge, where colour as well as alpha must be zero.
        EXPECT_GT(qAlpha(half.pixel(3, r)), 100) << r;
        EXPECT_EQ(half.pixel(kUvRes - 3, r), 0u) << r;
    }
    // Looking away from the quad, which lies behind the camera.
    QMatrix4x4 proj;
    proj.perspective(60.0f, 1.0f, 0.1f, 10.0f);
    QMatrix4x4 view;
    // The quad's clip w is negative here. Dividing by it without testing the sign would bring the
    // quad's centre back to the middle of the screen, so a pass that checks only the 0 to 1 bounds
    // would paint it.
    view.lookAt(QVector3D(0.5f, 0.5f, 1.0f), QVector3D(0.5f, 0.5f, 2.0f), QVector3D(0, 1, 0));
    const QImage behind = p.passes.renderReprojectImage(p.rig.sources(), 0, patternImage(), proj * view,
                                                        QVector3D(0.5f, 0.5f, 1.0f), true, 80.0f);
    ASSERT_FALSE(behind.isNull());
    for (int r = 0; r < kUvRes; ++r)
        for (int c = 0; c < kUvRes; ++c)
            ASSERT_EQ(behind.pixel(c, r), 0u) << c << ", " << r;
}

// The matrix stays the top view, so every texel is on screen throughout, and only the separate
// camera position changes the angle.
TEST_F(UvProjectionPassesGlTest, ReprojectionFadesWithTheAngleToTheCamera)
{
    ProjectionRig p(gl(), makeQuad());
    // Opaque and uniform, so the alpha of the result is the fade alone.
    QImage white(4, 4, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    const float rad = std::numbers::pi_v<float> / 180.0f;
    // Hermite smoothstep: 0 at e0, 1 at e1 and flat at both ends. It needs e0 below e1, which is
    // why the cosine of the larger angle is passed first.
    auto smooth = [](float e0, float e1, float x) {
        const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    };
    // With a limit of 80 degrees the fade runs from 60 to 80. 30 gives full coverage and 85 none;
    // at 70, t = (0.342 - 0.174) / (0.5 - 0.174) = 0.516, which smooths to 0.524, an alpha of
    // about 134.
    for (float angle : {30.0f, 65.0f, 70.0f, 75.0f, 85.0f}) {
        // A camera far away in the XZ plane sees every texel at very nearly this angle.
        const QVector3D cam(0.5f + 1e4f * std::sin(angle * rad), 0.5f, 1e4f * std::cos(angle * rad));
        const QImage result = p.passes.renderReprojectImage(p.rig.sources(), 0, white, topView(), cam, true, 80.0f);
        ASSERT_FALSE(result.isNull());
        const float expected = smooth(std::cos(80.0f * rad), std::cos(60.0f * rad), std::cos(angle * rad));
        EXPECT_NEAR(qAlpha(result.pixel(kUvRes / 2, kUvRes / 2)), expected * 255.0f, 1.5f) << angle;
    }
}

// Each hidden texel shares its screen point with a front texel 16 columns to its left, so the
// occluded and through renders differ only in the depth decision.
TEST_F(UvProjectionPassesGlTest, ReprojectionThroughReachesTheHiddenQuadOnlyWhenAsked)
{
    ProjectionRig p(gl(), makeFrontBackQuads());
    for (bool through : {false, true}) {
        const QImage result = p.passes.renderReprojectImage(p.rig.sources(), 0, patternImage(), topView(), kTopCam,
                                                            through, 80.0f);
        ASSERT_FALSE(result.isNull());
        if (through)
            result.save(testOutputDir() + "/uv_projection_reproject_through.png");
        // The outermost row at top and bottom and two columns at each side of both halves are left
        // out, so that texels on a quad's border do not decide the result.
        for (int r = 1; r < kUvRes - 1; ++r) {
            for (int c = 2; c < kUvRes / 2 - 2; ++c)
                EXPECT_GT(qAlpha(result.pixel(c, r)), 100) << "front " << c << ", " << r;
            for (int c = kUvRes / 2 + 2; c < kUvRes - 2; ++c) {
                if (through)
                    EXPECT_GT(qAlpha(result.pixel(c, r)), 100) << "hidden, through " << c << ", " << r;
                else
                    EXPECT_EQ(result.pixel(c, r), 0u) << "hidden " << c << ", " << r;
            }
        }
    }
}

// The sphere with every corner given its triangle's own normal.
std::shared_ptr<Mesh> makeFacetedSphere()
{
    // Works on a copy of the sphere's vertices, as the normals are overwritten in place.
    auto mesh = std::make_shared<Mesh>(*makeUvSphere(1.0f, 24, 12));
    // Takes the vertices three at a time without looking at the indices, so it relies on every
    // triangle owning its three corners in sequence. With shared vertices a later triangle would
    // overwrite the normal of an earlier one.
    for (size_t i = 0; i + 2 < mesh->vertices.size(); i += 3) {
        Mesh::Vertex* v = &mesh->vertices[i];
        const QVector3D p0(v[0].position[0], v[0].position[1], v[0].position[2]);
        const QVector3D p1(v[1].position[0], v[1].position[1], v[1].position[2]);
        const QVector3D p2(v[2].position[0], v[2].position[1], v[2].position[2]);
        QVector3D n = QVector3D::crossProduct(p1 - p0, p2 - p0).normalized();
        // The sum of the corners is three times the centroid and points outward on a sphere around
        // the origin, so a negative product means the winding gave an inward normal.
        if (QVector3D::dotProduct(n, p0 + p1 + p2) < 0.0f)
            n = -n;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                v[k].normal[a] = n[a];
    }
    return mesh;
}

// A convex mesh hides none of its front faces, so occlusion must change nothing: on flat faces
// meeting at edges and on facets up to 86 degrees from the camera (coverage 28 and up), under both
// projections; nearly edge-on facets are left to chance. Under smooth normals only texels facing the
// camera within about 78 degrees are compared (coverage 170 and up), as beyond that a facet may turn
// away from the camera while its smooth normal still faces it.
TEST_F(UvProjectionPassesGlTest, ReprojectionHidesNoPartOfAConvexMeshBehindItself)
{
    const int res = 64;
    QImage white(4, 4, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    const QVector3D eye(2.2f, 1.6f, 3.0f);
    const struct {
        const char* name;
        std::shared_ptr<Mesh> mesh;
        // The lowest alpha compared. With a limit of 90 degrees the fade runs from cos 90 = 0 to
        // cos 70 = 0.342: at 86 degrees t = 0.0698 / 0.342 = 0.204, which smooths to 0.108 and
        // gives an alpha of 27.5, hence 28.
        int fromCoverage;
    } meshes[] = {{"cube", makeTwoMaterialCube(), 28},
                  {"faceted sphere", makeFacetedSphere(), 28},
                  {"smooth sphere", makeUvSphere(1.0f, 24, 12), 170}};
    for (const auto& m : meshes) {
        ProjectionRig p(gl(), m.mesh, res);
        for (const bool orthographic : {true, false}) {
            SCOPED_TRACE(testing::Message() << m.name << (orthographic ? ", orthographic" : ", perspective"));
            const QMatrix4x4 camera = viewportCamera(orthographic, eye, QVector3D(0, 0, 0));
            const QImage occluded = p.passes.renderReprojectImage(p.rig.sources(), 0, white, camera, eye, false, 90.0f);
            // The render without occlusion serves as the reference: its alpha tells which texels
            // face the camera and by how much, and the occluded render must repeat it exactly.
            const QImage through = p.passes.renderReprojectImage(p.rig.sources(), 0, white, camera, eye, true, 90.0f);
            ASSERT_FALSE(occluded.isNull());
            ASSERT_FALSE(through.isNull());
            int compared = 0, lost = 0;
            for (int r = 0; r < res; ++r) {
                for (int c = 0; c < res; ++c) {
                    const int alpha = qAlpha(through.pixel(c, r));
                    if (alpha < m.fromCoverage)
                        continue;
                    ++compared;
                    // The increment sits behind the &&, so it runs for every differing texel,
                    // while only the first five are reported one by one. The total still reaches
                    // the check after the loops.
                    if (qAlpha(occluded.pixel(c, r)) != alpha && ++lost <= 5)
                        ADD_FAILURE() << "texel " << c << ", " << r << ": " << qAlpha(occluded.pixel(c, r))
                                      << " instead of " << alpha;
                }
            }
            EXPECT_EQ(lost, 0);
            // At least 512 of the 4096 texels must have been compared, so an almost empty
            // reference cannot pass for success.
            EXPECT_GT(compared, res * res / 8);
        }
    }
}

TEST_F(UvProjectionPassesGlTest, ReprojectionOfAnImageBeyondTheTextureLimitIsScaledNotDropped)
{
    ProjectionRig p(gl(), makeQuad());
    GLint limit = 0;
    gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // One pixel wider than the driver accepts, so it cannot be uploaded as it is. It is a single
    // colour because scaling then leaves the expected value unchanged.
    QImage wide(limit + 1, 2, QImage::Format_RGBA8888);
    wide.fill(QColor(10, 200, 30));
    const QImage result = p.passes.renderReprojectImage(p.rig.sources(), 0, wide, topView(), kTopCam, true, 80.0f);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.pixelColor(kUvRes / 2, kUvRes / 2), QColor(10, 200, 30));

    // A null image must give a null result, and so must set index 1, even with an image that set 0
    // has just accepted.
    EXPECT_TRUE(p.passes.renderReprojectImage(p.rig.sources(), 0, QImage(), topView(), kTopCam, true, 80.0f).isNull());
    EXPECT_TRUE(p.passes.renderReprojectImage(p.rig.sources(), 1, wide, topView(), kTopCam, true, 80.0f).isNull());
}

// ---- Polygon selection ---------------------------------------------------------------------------

const std::vector<QPointF> kWholeScreen = {{-1.0, -1.0}, {4.0, -1.0}, {-1.0, 4.0}};

// The polygon is a triangle that encloses the unit screen with wide margins: its slanted edge is x
// + y = 3, while the far screen corner adds up to 2. No polygon edge comes near a texel, so
// visibility alone decides the mask.
TEST_F(UvProjectionPassesGlTest, SelectionOfTheWholeScreenTakesTheVisibleSurfaceOrAllWhenThrough)
{
    ProjectionRig p(gl(), makeFrontBackQuads());
    gl()->glViewport(0, 0, 64, 64);
    for (bool through : {false, true}) {
        const std::vector<uint8_t> mask = p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, kWholeScreen, topView(),
                                                                          kTopCam, through, false, 0, 0.0f);
        ASSERT_EQ(mask.size(), size_t(kUvRes * kUvRes));
        for (int r = 0; r < kUvRes; ++r) {
            for (int c = 0; c < kUvRes; ++c) {
                const bool front = c < kUvRes / 2;
                // The condition groups as (front || through) ? 255 : 0, so the right half is
                // expected only in the through pass.
                EXPECT_EQ(mask[size_t(r * kUvRes + c)], front || through ? 255 : 0)
                    << (through ? "through " : "") << c << ", " << r;
            }
        }
    }
    // Two points enclose no area. The call answers with an empty vector, which a caller can tell
    // from a full-sized mask of zeros.
    EXPECT_TRUE(p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, {{0.1, 0.1}, {0.9, 0.9}}, topView(), kTopCam,
                                                 true, false, 0, 0.0f)
                    .empty());
}

// The smallest gap, 0.02, bounds the depth tolerance from one side: too generous and the rear quad
// is selected too. The front count bounds it from the other: too strict and the front quad hides
// parts of itself.
TEST_F(UvProjectionPassesGlTest, SelectionLeavesOutAQuadJustBehindAnotherUnderBothProjections)
{
    gl()->glViewport(0, 0, 64, 64);
    // Centred on the quads, so in perspective the rear quad looks smaller and stays within the
    // outline of the front one, and in the orthographic view the outlines coincide. Either way all
    // of it is covered.
    const QVector3D eye(0.5f, 0.5f, 2.5f);
    for (const float gap : {0.02f, 0.1f, 0.5f, 1.0f}) {
        ProjectionRig p(gl(), makeFrontBackQuads(gap));
        for (const bool orthographic : {true, false}) {
            const QMatrix4x4 camera = viewportCamera(orthographic, eye, QVector3D(0.5f, 0.5f, 0.0f));
            for (const bool through : {false, true}) {
                SCOPED_TRACE(testing::Message() << (orthographic ? "orthographic" : "perspective") << ", gap " << gap
                                                << (through ? ", through" : ""));
                const std::vector<uint8_t> mask = p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, kWholeScreen,
                                                                                  camera, eye, through, false, 0, 0.0f);
                ASSERT_EQ(mask.size(), size_t(kUvRes * kUvRes));
                int front = 0, behind = 0;
                // The conditional picks which counter to add to by the column. Only a full 255
                // counts, so the expected 512 for the front demands complete selection of each of
                // its texels.
                for (int i = 0; i < kUvRes * kUvRes; ++i)
                    (i % kUvRes < kUvRes / 2 ? front : behind) += mask[size_t(i)] == 255 ? 1 : 0;
                EXPECT_EQ(front, kUvRes * kUvRes / 2);
                EXPECT_EQ(behind, through ? kUvRes * kUvRes / 2 : 0);
            }
        }
    }
}

TEST_F(UvProjectionPassesGlTest, LongLassoSelectsExactlyWhatItEncloses)
{
    ProjectionRig p(gl(), makeQuad());
    gl()->glViewport(0, 0, 64, 64); // anti-alias band: 2 / 64 of the screen, one texel
    std::vector<QPointF> circle;
    const int points = 1000;
    // With 1000 points the polygon departs from the true circle by about 0.0000015, so the
    // circle's own distance can serve as the expectation below.
    for (int i = 0; i < points; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / points;
        circle.emplace_back(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a));
    }
    const std::vector<uint8_t> mask =
        p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, circle, topView(), kTopCam, true, false, 0, 0.0f);
    ASSERT_EQ(mask.size(), size_t(kUvRes * kUvRes));
    const float band = 2.0f / 64.0f;
    int inside = 0;
    for (int r = 0; r < kUvRes; ++r) {
        for (int c = 0; c < kUvRes; ++c) {
            // Signed distance from the texel centre to the circle in screen units, negative
            // inside. It works because UV and screen coordinates agree for this quad and view.
            const float d = std::hypot((c + 0.5f) / kUvRes - 0.5f, (r + 0.5f) / kUvRes - 0.5f) - 0.3f;
            const int got = mask[size_t(r * kUvRes + c)];
            if (d < -band) {
                EXPECT_EQ(got, 255) << c << ", " << r;
                ++inside;
            } else if (d > band) {
                EXPECT_EQ(got, 0) << c << ", " << r;
            } else {
                // Within the band the value falls linearly and is 127.5 on the outline itself. At
                // d = band / 4 it is 0.25 * 255, about 64; from half a band outward it is 0, and
                // from half a band inward 255.
                EXPECT_NEAR(got, std::clamp(0.5f - d / band, 0.0f, 1.0f) * 255.0f, 8.0f) << c << ", " << r;
            }
        }
    }
    // The disc that is surely inside has radius 0.3 - 0.031, which covers about 232 of the 1024
    // texels.
    EXPECT_GT(inside, 200);
}

TEST_F(UvProjectionPassesGlTest, MirrorSymmetrySelectsTheHiddenPartnersOfVisibleTexels)
{
    const int res = 64;
    // Set 0 of this cube holds the four faces around Y, each in its own atlas cell.
    ProjectionRig p(gl(), makeTwoMaterialCube(), res);
    QMatrix4x4 proj;
    proj.perspective(60.0f, 1.0f, 0.5f, 20.0f);
    QMatrix4x4 view;
    // From here -X and +Y are visible while +X, the mirror image of -X, is turned away.
    const QVector3D cam(-3.0f, 1.5f, 3.0f);
    view.lookAt(cam, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    // Supplies the normal and coverage of each texel on the CPU, so the mask can be judged per
    // cube face without assuming an atlas layout.
    const render::GBufferBuilder::View g = p.rig.gbuffer.gbufferWithCpuSurface(0, p.rig.project.mesh, res);
    ASSERT_TRUE(g.valid);
    ASSERT_NE(g.cpuWorldNormal, nullptr);
    ASSERT_FALSE(g.cpuWorldNormal->empty());
    ASSERT_NE(g.cpuUvMask, nullptr);

    // Faces by normal: -X and +Y face the camera; +X and -Y do not.
    auto faceOf = [&](int i) {
        // Four floats per texel. The cube's normals lie along an axis, so exactly one component
        // exceeds 0.5 in size and its sign completes the face number.
        const float* n = &(*g.cpuWorldNormal)[size_t(i) * 4];
        const int axis = std::abs(n[0]) > 0.5f ? 0 : (std::abs(n[1]) > 0.5f ? 1 : 2);
        return axis * 2 + (n[axis] > 0 ? 0 : 1); // +X 0, -X 1, +Y 2, -Y 3, +Z 4, -Z 5
    };
    for (bool symmetry : {false, true}) {
        const std::vector<uint8_t> mask = p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, kWholeScreen, proj * view,
                                                                          cam, false, symmetry, 0, 0.0f);
        ASSERT_EQ(mask.size(), size_t(res * res));
        int selected[6] = {}, total[6] = {};
        for (int i = 0; i < res * res; ++i) {
            const int y = i / res, x = i % res;
            // Texels outside the islands belong to no face and would distort the fractions.
            if (g.cpuUvMask->constScanLine(y)[x] < 128)
                continue;
            const int face = faceOf(i);
            ++total[face];
            selected[face] += mask[size_t(i)] == 255 ? 1 : 0;
        }
        // In the order +X, -X, +Y, -Y. Symmetry adds only +X, the partner of the visible -X.
        // Mirroring in x maps +Y and -Y onto themselves, so the hidden -Y finds no visible partner
        // and stays unselected.
        const bool expectSelected[4] = {symmetry, true, true, false};
        for (int face = 0; face < 4; ++face) {
            ASSERT_GT(total[face], 0) << face;
            // A fraction rather than an exact count lets a few texels along a face's edges go
            // either way.
            const float fraction = float(selected[face]) / float(total[face]);
            if (expectSelected[face])
                EXPECT_GT(fraction, 0.9f) << "face " << face << (symmetry ? " with symmetry" : "");
            else
                EXPECT_LT(fraction, 0.1f) << "face " << face << (symmetry ? " with symmetry" : "");
        }
    }
}

TEST_F(UvProjectionPassesGlTest, PassesPutBackTheFramebuffersViewportAndEnables)
{
    ProjectionRig p(gl(), makeFrontBackQuads());
    // Created after the rig, so that only the passes under test run between setting the state and
    // checking it. The same object serves both calls, so the second one starts from what the first
    // one put back.
    HostileDrawState hostile(gl());
    EXPECT_FALSE(p.passes.renderReprojectImage(p.rig.sources(), 0, patternImage(), topView(), kTopCam, false, 80.0f)
                     .isNull());
    hostile.check("reprojection");
    EXPECT_FALSE(p.passes.gpuPolygonSelectionMask(p.rig.sources(), 0, kWholeScreen, topView(), kTopCam, false, true, 0,
                                                  0.5f)
                     .empty());
    hostile.check("polygon selection");
}

} // namespace
} // namespace tsln::test
