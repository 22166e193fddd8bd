// Screen rays and projections against geometry worked out by hand for cameras whose frame is known.
#include "viewport/ScreenRays.h"

#include "mesh/Raycast.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tsln {
namespace {

// Eye on +z of the target looking down -z: right is +x, up is +y.
OrbitCamera frontCamera(const QVector3D& target, float distance, bool ortho)
{
    OrbitCamera cam;
    cam.target = target;
    cam.setYawPitch(0.0f, 0.0f);
    cam.setDistance(distance);
    cam.orthographic = ortho;
    return cam;
}

// Ray stores its origin and direction as float arrays; as QVector3D they gain the length and dot
// product the tests need.
QVector3D vec(const std::array<float, 3>& a)
{
    return {a[0], a[1], a[2]};
}

TEST(ScreenRaysTest, RayThroughAQuadPixelHitsThePredictedUv)
{
    const auto quad = test::makeQuad();
    const QSizeF size(200, 100);
    // Half of a 35 degree vertical field of view, converted to radians: tan(17.5 degrees) is about
    // 0.3153.
    const float tanHalf = std::tan(35.0f * std::numbers::pi_v<float> / 360.0f);
    for (bool ortho : {false, true}) {
        const OrbitCamera cam = frontCamera({0.5f, 0.5f, 0.0f}, 2.0f, ortho);
        for (QPointF pixel : {QPointF(100, 50), QPointF(80, 30), QPointF(121.5, 66.25), QPointF(100, 80)}) {
            SCOPED_TRACE(testing::Message() << "ortho " << ortho << " pixel " << pixel.x() << "," << pixel.y());
            // Pixel y grows downward and world y upward, hence the reversed sign in ndcY. Pixel
            // (80, 30) gives ndc (-0.2, 0.4); with distance 2 and an aspect of 200 / 100 = 2 the
            // expected point is x = 0.5 - 0.252 = 0.248, y = 0.5 + 0.252 = 0.752.
            const double ndcX = 2.0 * pixel.x() / size.width() - 1.0, ndcY = 1.0 - 2.0 * pixel.y() / size.height();
            // Both cameras frame a height of 2 * tanHalf * distance at the target plane.
            const double x = 0.5 + ndcX * 2.0 * tanHalf * 2.0, y = 0.5 + ndcY * tanHalf * 2.0;
            Ray ray;
            ASSERT_TRUE(screenRay(cam, size, pixel, ray));
            EXPECT_NEAR(vec(ray.direction).length(), 1.0f, 1e-5f);
            const RayHit hit = Raycaster::raycast(ray, *quad);
            ASSERT_TRUE(hit.hit);
            // Comparing uv directly with world x and y relies on a quad whose uv equals its xy.
            EXPECT_NEAR(hit.uv[0], x, 1e-4);
            EXPECT_NEAR(hit.uv[1], y, 1e-4);
            EXPECT_NEAR(hit.position[2], 0.0f, 1e-5f);
        }
    }
}

TEST(ScreenRaysTest, CentreRayFollowsTheViewAndOrthographicRaysAreParallel)
{
    OrbitCamera cam;
    cam.target = {1.0f, 2.0f, -3.0f};
    cam.setYawPitch(2.2f, -0.6f);
    const QVector3D forward = (cam.target - cam.position()).normalized();
    const QSizeF size(320, 240);

    Ray centre;
    ASSERT_TRUE(screenRay(cam, size, QPointF(160, 120), centre));
    // For unit vectors the dot product is the cosine of the angle between them, so the 1e-5
    // tolerance allows about 0.0045 radians.
    EXPECT_NEAR(QVector3D::dotProduct(vec(centre.direction), forward), 1.0f, 1e-5f);

    cam.orthographic = true;
    for (QPointF pixel : {QPointF(0, 0), QPointF(319, 5), QPointF(160, 120), QPointF(7, 239)}) {
        Ray ray;
        ASSERT_TRUE(screenRay(cam, size, pixel, ray));
        EXPECT_NEAR(QVector3D::dotProduct(vec(ray.direction), forward), 1.0f, 1e-5f)
            << pixel.x() << "," << pixel.y();
    }

    Ray untouched;
    // With zero height a pixel has no relative position in the view, so the call has to report
    // failure.
    EXPECT_FALSE(screenRay(cam, QSizeF(320, 0), QPointF(1, 1), untouched));
}

TEST(ScreenRaysTest, WorldToScreenInvertsTheRayAndMarksPointsBehindTheEye)
{
    OrbitCamera cam;
    cam.target = {0.3f, -0.2f, 0.1f};
    const QSizeF size(400, 300);
    const QPointF centre = worldToScreen(cam, size, cam.target);
    EXPECT_NEAR(centre.x(), 200.0, 1e-3);
    EXPECT_NEAR(centre.y(), 150.0, 1e-3);

    const QPointF pixel(57.0, 211.0);
    Ray ray;
    ASSERT_TRUE(screenRay(cam, size, pixel, ray));
    // The direction has unit length, so this point lies three world units along the ray and must
    // project back to the pixel that produced it.
    const QVector3D along = vec(ray.origin) + 3.0f * vec(ray.direction);
    const QPointF back = worldToScreen(cam, size, along);
    EXPECT_NEAR(back.x(), pixel.x(), 1e-2);
    EXPECT_NEAR(back.y(), pixel.y(), 1e-2);

    // The target reflected through the eye. A bare perspective divide would still yield finite
    // coordinates here, so the exact sentinel is what tells such points apart.
    const QVector3D behind = cam.position() + (cam.position() - cam.target);
    EXPECT_EQ(worldToScreen(cam, size, behind), QPointF(kOffScreen, kOffScreen));
    EXPECT_EQ(worldToScreen(cam, QSizeF(0, 300), cam.target), QPointF(kOffScreen, kOffScreen));
}

TEST(ScreenRaysTest, WorldPerPixelUsesDistanceFovAndHeight)
{
    const float tanHalf = std::tan(35.0f * std::numbers::pi_v<float> / 360.0f);
    OrbitCamera cam = frontCamera({0, 0, 0}, 4.0f, false);
    EXPECT_NEAR(worldPerPixelAt(cam, 100.0f, {0, 0, 0}), 2.0f * tanHalf * 4.0f / 100.0f, 1e-6f);
    // The eye is at z = 4, so this point is 2 away instead of 4 and a pixel covers half as much:
    // about 0.0126 against 0.0252.
    EXPECT_NEAR(worldPerPixelAt(cam, 100.0f, {0, 0, 2}), 2.0f * tanHalf * 2.0f / 100.0f, 1e-6f);
    // A height of 0 counts as one pixel.
    EXPECT_NEAR(worldPerPixelAt(cam, 0.0f, {0, 0, 0}), 2.0f * tanHalf * 4.0f, 1e-5f);
    // At the eye the depth is 0; the expected value puts 0.01 in its place, which keeps the scale
    // above zero.
    EXPECT_NEAR(worldPerPixelAt(cam, 100.0f, cam.position()), 2.0f * tanHalf * 0.01f / 100.0f, 1e-8f);
    cam.orthographic = true;
    // Orthographic scale depends on the camera distance of 4, not on this point's depth of 0.5.
    EXPECT_NEAR(worldPerPixelAt(cam, 100.0f, {0, 0, 3.5f}), 2.0f * tanHalf * 4.0f / 100.0f, 1e-6f);
}

TEST(ScreenRaysTest, RectangleCornersGoRoundFromTheFirstPoint)
{
    const std::vector<QPointF> expected = {{1, 2}, {5, 2}, {5, 7}, {1, 7}};
    EXPECT_EQ(rectCornerPoly({1, 2}, {5, 7}), expected);
}

} // namespace
} // namespace tsln
