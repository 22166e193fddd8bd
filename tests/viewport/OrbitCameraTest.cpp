// The camera's matrices against look-at, perspective and orthographic formulas written out here
// from first principles, plus the rules of its operations (clamps, snap, fit, pan direction).
#include "viewport/OrbitCamera.h"

#include <QMatrix4x4>
#include <QVector4D>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tsln {
namespace {

// Compares an orbiting camera's view and projection matrices with ones worked out independently in
// double precision, then pins the rules that govern its angles, distance, target and fit. Three
// reference builders return arrays indexed by row then column, and expectMatrixNear sets them
// against what the camera returns. The remaining tests call one or two operations and read back
// public fields or position(). Every test builds its own cameras, so no state passes between
// tests. Yaw and pitch are in radians, the field of view in degrees.
constexpr float kPi = std::numbers::pi_v<float>;

using M4 = std::array<std::array<double, 4>, 4>; // [row][column]

// Divides by the eye-to-centre distance and then by the horizontal length of the view direction,
// so the eye must differ from the centre and the view must not be vertical. The cases stop at
// pitch 1.55, where that horizontal length is still about 0.02.
M4 referenceLookAt(const QVector3D& eyeF, const QVector3D& centreF)
{
    const double eye[3] = {eyeF.x(), eyeF.y(), eyeF.z()};
    double f[3] = {centreF.x() - eye[0], centreF.y() - eye[1], centreF.z() - eye[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& c : f)
        c /= fl;
    // s = f x up(0, 1, 0), u = s x f
    double s[3] = {-f[2], 0.0, f[0]};
    const double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    for (double& c : s)
        c /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    auto dot = [&eye](const double* a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
    // Each last-column entry moves the eye to the origin. The third row is negated because the
    // camera looks down its own -z: a point d ahead of the eye comes out at z = -d.
    return {{{s[0], s[1], s[2], -dot(s)}, {u[0], u[1], u[2], -dot(u)}, {-f[0], -f[1], -f[2], dot(f)}, {0, 0, 0, 1}}};
}

M4 referencePerspective(double fovDeg, double aspect, double n, double f)
{
    // Half the angle in radians is degrees * pi / 360. At 60 degrees c is 1.732, and aspect 1.777
    // then gives an x scale of about 0.975.
    const double c = 1.0 / std::tan(fovDeg * std::numbers::pi / 360.0);
    return {{{c / aspect, 0, 0, 0}, {0, c, 0, 0}, {0, 0, -(f + n) / (f - n), -2 * f * n / (f - n)}, {0, 0, -1, 0}}};
}

M4 referenceOrtho(double l, double r, double b, double t, double n, double f)
{
    // Maps l to -1 and r to +1, and likewise b and t. The test passes symmetric bounds, so the x
    // and y offsets in the last column come out as zero.
    return {{{2 / (r - l), 0, 0, -(r + l) / (r - l)},
             {0, 2 / (t - b), 0, -(t + b) / (t - b)},
             {0, 0, -2 / (f - n), -(f + n) / (f - n)},
             {0, 0, 0, 1}}};
}

// The tolerance is absolute for entries up to 1 and relative above that: an expected -40 with
// tolerance 1e-4 may be off by 0.004, which leaves room for the camera's float arithmetic.
void expectMatrixNear(const QMatrix4x4& actual, const M4& expected, double tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected[r][c], tolerance * std::max(1.0, std::fabs(expected[r][c])))
                << "row " << r << " column " << c;
}

TEST(OrbitCameraTest, MatricesMatchTheReferenceFormulas)
{
    struct Case
    {
        QVector3D target;
        float yaw, pitch, distance, fov, aspect;
        bool ortho;
    };
    // Yaw 7.0 goes past a full turn and pitch 1.55 sits exactly on the clamp. A steeper pitch
    // would break the comparison, because the expected eye below is computed from the unclamped
    // value.
    const Case cases[] = {
        {{0, 0, 0}, 0.6f, 0.35f, 5.0f, 35.0f, 1.0f, false},
        {{1, -2, 3}, -2.0f, -1.2f, 0.5f, 60.0f, 1.777f, false},
        {{0, 0, 0}, 7.0f, 1.55f, 40.0f, 20.0f, 0.5f, false},
        {{0.25f, 0.5f, -4}, 0.0f, 0.0f, 3.0f, 35.0f, 1.5f, true},
        {{10, 0, 0}, 3.0f, -0.7f, 12.0f, 90.0f, 0.75f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " ortho " << c.ortho);
        OrbitCamera cam;
        cam.target = c.target;
        cam.setYawPitch(c.yaw, c.pitch);
        cam.setDistance(c.distance);
        cam.fovDegrees = c.fov;
        cam.orthographic = c.ortho;

        // Yaw 0 and pitch 0 put the eye on +z of the target; growing yaw swings it towards +x and
        // growing pitch raises it.
        const QVector3D eye = c.target + c.distance * QVector3D(std::cos(c.pitch) * std::sin(c.yaw), std::sin(c.pitch),
                                                                std::cos(c.pitch) * std::cos(c.yaw));
        EXPECT_NEAR((cam.position() - eye).length(), 0.0f, 1e-4f * c.distance);
        expectMatrixNear(cam.view(), referenceLookAt(eye, c.target), 1e-4);
        if (c.ortho) {
            // The orthographic half height equals that of the perspective picture at the target's
            // distance. With 90 degrees and distance 12 it is 12, and aspect 0.75 makes the half
            // width 9. The 0.01 and 1000 are the camera's default planes, which the loop leaves
            // alone.
            const double h = std::tan(c.fov * std::numbers::pi / 360.0) * c.distance;
            expectMatrixNear(cam.projection(c.aspect), referenceOrtho(-c.aspect * h, c.aspect * h, -h, h, 0.01, 1000.0),
                             1e-5);
        } else {
            expectMatrixNear(cam.projection(c.aspect), referencePerspective(c.fov, c.aspect, 0.01, 1000.0), 1e-5);
        }
    }
}

TEST(OrbitCameraTest, DefaultsAreTheViewportsStartingView)
{
    const OrbitCamera cam;
    EXPECT_EQ(cam.target, QVector3D(0, 0, 0));
    EXPECT_FLOAT_EQ(cam.yaw, 0.6f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.35f);
    EXPECT_FLOAT_EQ(cam.distance, 5.0f);
    EXPECT_FLOAT_EQ(cam.fovDegrees, 35.0f);
    EXPECT_FALSE(cam.orthographic);
    EXPECT_FALSE(cam.angleSnap);
    EXPECT_FLOAT_EQ(cam.snapStep, kPi / 4.0f);
    EXPECT_FLOAT_EQ(cam.nearPlane, 0.01f);
    EXPECT_FLOAT_EQ(cam.farPlane, 1000.0f);
}

TEST(OrbitCameraTest, PitchAndDistanceAreClampedAndYawNeverWraps)
{
    OrbitCamera cam;
    cam.orbit(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 1.55f);
    cam.orbit(0.0f, -20.0f);
    EXPECT_FLOAT_EQ(cam.pitch, -1.55f);
    cam.setYawPitch(1.0f, 3.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 1.55f);
    const float yaw = cam.yaw;
    cam.orbit(7.0f, 0.0f);
    EXPECT_FLOAT_EQ(cam.yaw, yaw + 7.0f);

    // A new camera for each factor, since the first dolly already leaves the distance at its
    // floor. A factor f scales the distance by 1 + f, so -1 would give 0 and -5 would give -20.
    for (float f : {-1.0f, -5.0f}) {
        OrbitCamera dollied;
        dollied.dolly(f);
        EXPECT_FLOAT_EQ(dollied.distance, 0.001f) << "dolly " << f;
    }
    cam.dolly(0.5f);
    // 5 * (1 + 0.5) = 7.5, from the default distance that orbiting left untouched.
    EXPECT_FLOAT_EQ(cam.distance, 7.5f);
    cam.setDistance(0.0f);
    EXPECT_FLOAT_EQ(cam.distance, 0.001f);
}

TEST(OrbitCameraTest, SnapShowsSnappedAnglesUntilSwitchedOffThenCommitsThem)
{
    OrbitCamera cam;
    cam.setYawPitch(0.5f, 0.2f);
    // In steps of pi/4, yaw 0.5 is 0.64 of a step and rounds to one; pitch 0.2 is 0.25 of a step
    // and rounds to zero.
    cam.setAngleSnap(true, kPi / 4.0f);
    OrbitCamera exact = cam;
    // The flag is cleared directly because setAngleSnap(false) would commit the snapped angles in
    // the copy.
    exact.angleSnap = false;
    exact.setYawPitch(kPi / 4.0f, 0.0f);
    EXPECT_NEAR((cam.position() - exact.position()).length(), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(cam.yaw, 0.5f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.2f);

    cam.setAngleSnap(false, kPi / 4.0f);
    EXPECT_FLOAT_EQ(cam.yaw, kPi / 4.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.0f);
    EXPECT_FALSE(cam.angleSnap);

    // A snapped pitch beyond the limit is held at it, in the eye and in the commit.
    cam.setYawPitch(-0.4f, 1.5f);
    // Pitch 1.5 rounds up to pi/2, about 1.571, which is past the 1.55 limit; yaw -0.4 rounds to
    // zero.
    cam.setAngleSnap(true, kPi / 2.0f);
    EXPECT_NEAR(cam.position().y(), cam.distance * std::sin(1.55f), 1e-5f);
    cam.setAngleSnap(false, kPi / 2.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 1.55f);
    EXPECT_FLOAT_EQ(cam.yaw, -0.0f);

    // A zero step shows the exact angles and commits nothing.
    OrbitCamera zero;
    zero.setYawPitch(0.5f, 0.2f);
    const QVector3D before = zero.position();
    zero.setAngleSnap(true, 0.0f);
    EXPECT_EQ(zero.position(), before);
    zero.setAngleSnap(false, 0.0f);
    EXPECT_FLOAT_EQ(zero.yaw, 0.5f);
    EXPECT_FLOAT_EQ(zero.pitch, 0.2f);
}

TEST(OrbitCameraTest, FitToBoundsCentresAndFramesTheLargestExtent)
{
    OrbitCamera cam;
    cam.setYawPitch(1.0f, 0.3f);
    cam.fitToBounds({-2, 0, -1}, {2, 0, 1});
    EXPECT_EQ(cam.target, QVector3D(0, 0, 0));
    // Twice the largest side: the box is 4 by 0 by 2, so the distance is 8 whatever the angles.
    EXPECT_FLOAT_EQ(cam.distance, 8.0f);
    EXPECT_FLOAT_EQ(cam.yaw, 1.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.3f);
    cam.fitToBounds({3, 4, 5}, {3, 4, 5});
    EXPECT_EQ(cam.target, QVector3D(3, 4, 5));
    // A box of no size still gets a distance of 0.1, so the eye does not land on the target.
    EXPECT_FLOAT_EQ(cam.distance, 0.1f);
}

// After a fit, every corner of the box lies inside the picture (normalised device coordinates within
// +-1) from every direction, perspective and orthographic, in pictures wider and taller than wide.
TEST(OrbitCameraTest, FitToBoundsKeepsEveryCornerInViewFromEveryDirection)
{
    struct Box
    {
        const char* what;
        QVector3D min, max;
    };
    for (const Box& box : {Box{"a 2-unit cube", {-1, -1, -1}, {1, 1, 1}}, Box{"a tall post", {-0.2f, 0, -0.2f}, {0.2f, 3, 0.2f}},
                           Box{"a flat plate", {-2, 0, -1}, {2, 0, 1}}, Box{"an offset crate", {3, 4, 5}, {5, 5, 9}}}) {
        for (const float aspect : {1.5f, 1.0f, 0.87f, 0.45f}) {
        for (const bool ortho : {false, true}) {
            // Steps of about 20 degrees around the full turn; the pitches stay just inside the
            // clamp.
            for (float yaw = 0.0f; yaw < 6.3f; yaw += 0.35f) {
                for (float pitch = -1.5f; pitch <= 1.5f; pitch += 0.25f) {
                    OrbitCamera cam;
                    cam.orthographic = ortho;
                    cam.setYawPitch(yaw, pitch);
                    cam.fitToBounds(box.min, box.max, aspect);
                    const QMatrix4x4 viewProjection = cam.projection(aspect) * cam.view();
                    // The three bits of the corner number choose max or min on x, y and z: corner
                    // 5 is max x, min y, max z.
                    for (int corner = 0; corner < 8; ++corner) {
                        const QVector3D p((corner & 1) ? box.max.x() : box.min.x(), (corner & 2) ? box.max.y() : box.min.y(),
                                          (corner & 4) ? box.max.z() : box.min.z());
                        const QVector4D clip = viewProjection * QVector4D(p, 1.0f);
                        // Checked before the division: in perspective w is the depth in front of
                        // the eye, and a corner behind it could divide into the +-1 range and
                        // pass.
                        ASSERT_GT(clip.w(), 0.0f) << box.what;
                        const float x = clip.x() / clip.w(), y = clip.y() / clip.w();
                        ASSERT_TRUE(std::abs(x) <= 1.0f && std::abs(y) <= 1.0f)
                            << box.what << (ortho ? " ortho" : " persp") << " aspect " << aspect << " yaw " << yaw
                            << " pitch " << pitch << " corner " << corner << " at " << x << ", " << y;
                    }
                }
            }
        }
        }
    }
    // A picture at least as wide as tall is framed by its height alone, as before.
    OrbitCamera wide, square;
    wide.fitToBounds({-1, -1, -1}, {1, 1, 1}, 1.5f);
    square.fitToBounds({-1, -1, -1}, {1, 1, 1});
    EXPECT_FLOAT_EQ(wide.distance, square.distance);
}

TEST(OrbitCameraTest, PanMovesTheTargetAcrossTheViewScaledByDistance)
{
    OrbitCamera cam;
    cam.setYawPitch(0.0f, 0.0f); // eye on +z looking down -z: right is +x, up is +y
    cam.setDistance(4.0f);
    // Each component is multiplied by the distance: 0.5 * 4 moves the target 2 units and 0.25 * 4
    // moves it 1.
    cam.pan(0.5f, 0.25f);
    // The scene follows the drag, so the target goes the other way horizontally and up for a drag down.
    EXPECT_NEAR(cam.target.x(), -2.0f, 1e-6f);
    EXPECT_NEAR(cam.target.y(), 1.0f, 1e-6f);
    EXPECT_NEAR(cam.target.z(), 0.0f, 1e-6f);
}

} // namespace
} // namespace tsln
