#include "viewport/stroke/Uv2DStrokeDriver.h"

#include "model/PaintOperation.h"
#include "model/Project.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/UvStrokeHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tsln {
namespace {

// A UV view whose square fills the widget (zoom = width = height, no pan), over a flat surface where
// one UV unit spans `spanU` world units along u and `spanV` along v; `gutter` marks texels without
// surface.
class FakeUvCanvas : public UvStrokeHost
{
public:
    FakeUvCanvas()
    {
        project = std::make_unique<Project>();
        project->textureSets = {TextureSet::makeWithChannels(
            "Set", 64, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Normal})};
        project->brush.sizePixels = 32.0f;
        project->brush.hardness = 0.25f;
    }

    std::unique_ptr<Project> project;
    double zoom = 512.0;
    int resolution = 64;
    float diagonal = 0.0f;
    float spanU = 1.0f, spanV = 1.0f;
    std::function<bool(float, float)> gutter = [](float, float) { return false; };
    bool selecting = false, subtracting = false;
    std::vector<PaintOperation> queued;

    TextureSet& set() { return project->textureSets[0]; }
    // The widget point of a UV point.
    QPointF at(double u, double v) const { return uvToWidget(uvPlacement(), {u, v}); }

    Project* uvStrokeProject() const override { return project.get(); }
    const Brush* uvStrokeBrush() const override { return &project->brush; }
    UvPlacement uvPlacement() const override { return {zoom, zoom, zoom, 0.0, 0.0}; }
    bool sampleSurface(float u, float v, std::array<float, 3>& world) const override
    {
        if (gutter(u, v))
            return false;
        world = {u * spanU, v * spanV, 0.0f};
        return true;
    }
    int gbufferResolution() const override { return resolution; }
    float meshDiagonal() const override { return diagonal; }
    bool paintSelectActive() const override { return selecting; }
    bool paintSelectSubtracts() const override { return subtracting; }
    void enqueueDab(const PaintOperation& op) override { queued.push_back(op); }
};

// Emits dabs one position at a time, without the spacing walk in between.
class DabProbe : public Uv2DStrokeDriver
{
public:
    using Uv2DStrokeDriver::Uv2DStrokeDriver;
    void begin(QPointF at) { onBeginStroke(at, 1.0f); }
    void dab(QPointF at, float pressure = 1.0f) { emitDab(at, pressure); }
};

TEST(Uv2DStrokeDriverTest, UvRadiusFollowsTheZoomAndWorldRadiusTheNeighbourMedian)
{
    struct Case
    {
        const char* what;
        double zoom;
        float sizePx;
        float radiusUV;
    };
    const Case cases[] = {
        {"zoom 512", 512.0, 32.0f, 0.0625f},
        {"zoom below 1: size unscaled", 0.5, 32.0f, 32.0f},
        {"tiny dab floored", 65536.0, 1.0f, 0.0005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUvCanvas canvas;
        canvas.zoom = c.zoom;
        canvas.project->brush.sizePixels = c.sizePx;
        canvas.spanU = 2.0f;
        canvas.spanV = 2.0f;
        DabProbe driver(&canvas);
        driver.begin(canvas.at(0.5, 0.5));
        driver.dab(canvas.at(0.5, 0.5));
        ASSERT_EQ(canvas.queued.size(), 1u);
        const PaintOperation& op = canvas.queued[0];
        EXPECT_FLOAT_EQ(op.radiusUV, c.radiusUV);
        EXPECT_EQ(op.useUvDistance, 1);
        EXPECT_NEAR(op.uv[0], 0.5f, 1e-6f);
        EXPECT_NEAR(op.worldPos[0], 1.0f, 1e-5f);
        EXPECT_NEAR(op.radius3D, 2.0f * c.radiusUV, 1e-3f * c.radiusUV); // two world units per UV unit
        EXPECT_FLOAT_EQ(op.radiusPx, std::max(c.sizePx, 1.0f));
    }
}

TEST(Uv2DStrokeDriverTest, WorldRadiusRules)
{
    struct Case
    {
        const char* what;
        std::vector<float> spacings;
        float diagonal;
        float expected; // for a UV radius of 0.1
    };
    const Case cases[] = {
        {"median of three, not the mean", {10.0f, 1.0f, 2.0f}, 0.0f, 0.2f},
        {"mean of the middle two", {4.0f, 1.0f, 3.0f, 100.0f}, 0.0f, 0.35f},
        {"capped at a tenth of the diagonal", {10.0f}, 5.0f, 0.5f},
        {"below the cap", {1.0f}, 5.0f, 0.1f},
        {"no neighbour: the diagonal rule", {}, 3.0f, 0.3f},
        {"no neighbour and no mesh: the UV radius", {}, 0.0f, 0.1f},
    };
    for (Case c : cases)
        EXPECT_NEAR(Uv2DStrokeDriver::worldRadiusFor(c.spacings, 0.1f, c.diagonal), c.expected, 1e-6f)
            << c.what;
    std::vector<float> wide{1.0f};
    EXPECT_NEAR(Uv2DStrokeDriver::worldRadiusFor(wide, 2.0f, 3.0f), 0.3f, 1e-6f); // 2 > 0.3: the cap

    // Through the driver: along u one UV unit spans 1 world unit, along v 10. The last column loses
    // its +u neighbour, a G-buffer of one texel loses all four.
    struct Placement
    {
        const char* what;
        double u, v;
        int resolution;
        float diagonal;
        float expectedPerUv;
        bool onlyTheRowHasSurface = false;
    };
    const Placement placements[] = {
        {"interior: median of 1, 1, 10, 10", 0.5, 0.5, 64, 0.0f, 5.5f},
        {"last column: 1, 10, 10", 0.9999, 0.5, 64, 0.0f, 10.0f},
        {"last row and column: 1, 10", 0.9999, 0.9999, 64, 0.0f, 5.5f},
        {"one texel: none, diagonal 4", 0.5, 0.5, 1, 4.0f, 4.0f},
        {"neighbours in a gutter are skipped", 0.25, 0.25, 64, 0.0f, 1.0f, true},
    };
    for (const Placement& c : placements) {
        SCOPED_TRACE(c.what);
        FakeUvCanvas canvas;
        canvas.spanV = 10.0f;
        canvas.resolution = c.resolution;
        canvas.diagonal = c.diagonal;
        if (c.onlyTheRowHasSurface)
            canvas.gutter = [](float, float v) { return std::abs(v - 0.25f) > 1e-4f; };
        DabProbe driver(&canvas);
        driver.begin(canvas.at(c.u, c.v));
        driver.dab(canvas.at(c.u, c.v));
        ASSERT_EQ(canvas.queued.size(), 1u);
        EXPECT_NEAR(canvas.queued[0].radius3D, c.expectedPerUv * canvas.queued[0].radiusUV, 1e-3f);
    }
}

TEST(Uv2DStrokeDriverTest, RefusedPositionsQueueNothingAndLeaveTheHistory)
{
    FakeUvCanvas canvas;
    canvas.gutter = [](float u, float) { return u > 0.4f && u < 0.6f; };
    DabProbe driver(&canvas);
    driver.begin(canvas.at(0.1, 0.1));
    driver.dab(canvas.at(1.0, 0.5));   // u = 1.0 exactly
    driver.dab(canvas.at(0.5, -0.01)); // above the square
    driver.dab(canvas.at(0.5, 0.5));   // a gutter texel
    EXPECT_TRUE(canvas.queued.empty());

    // The first dab that lands still starts the history.
    driver.dab(canvas.at(0.2, 0.2));
    driver.dab(canvas.at(0.3, 0.2));
    ASSERT_EQ(canvas.queued.size(), 2u);
    EXPECT_FALSE(canvas.queued[0].hasPrevWorldPos);
    EXPECT_EQ(canvas.queued[0].prevWorldPos, canvas.queued[0].worldPos);
    EXPECT_TRUE(canvas.queued[1].hasPrevWorldPos);
    EXPECT_EQ(canvas.queued[1].prevWorldPos, canvas.queued[0].worldPos);
    EXPECT_EQ(canvas.queued[0].strokeId, driver.currentStrokeId());

    // No G-buffer, a dab under one pixel, no active layer: nothing.
    canvas.queued.clear();
    canvas.resolution = 0;
    driver.dab(canvas.at(0.2, 0.2));
    canvas.resolution = 64;
    canvas.project->brush.sizePixels = 1.0f;
    for (DynamicSensor& sensor : canvas.project->brush.dynamics.size.sensors)
        sensor.enabled = sensor.kind == SensorKind::Pressure;
    driver.dab(canvas.at(0.2, 0.2), 0.5f); // half a pixel
    canvas.project->brush.sizePixels = 32.0f;
    canvas.set().layerStack.activeLayerId = 0;
    driver.dab(canvas.at(0.2, 0.2));
    EXPECT_TRUE(canvas.queued.empty());
}

TEST(Uv2DStrokeDriverTest, TargetsFanOutAndColours)
{
    // Normal channel active and no channel set on the brush: Normal takes no dabs.
    {
        FakeUvCanvas canvas;
        canvas.set().activeChannelIndex = 2;
        Uv2DStrokeDriver driver(&canvas);
        driver.beginStroke(canvas.at(0.5, 0.5), 1.0f);
        driver.addSample(canvas.at(0.7, 0.5), 1.0f);
        driver.endStroke();
        EXPECT_TRUE(canvas.queued.empty());
    }
    // A channel set paints every chosen kind the set has, in kind order, with its own colour.
    {
        FakeUvCanvas canvas;
        canvas.project->brush.channelMask = {ChannelKind::Roughness, ChannelKind::BaseColor,
                                             ChannelKind::Metallic};
        canvas.project->brush.color = {0.5f, 1.0f, 0.0f};
        canvas.project->brush.roughness = 0.3f;
        DabProbe driver(&canvas);
        driver.begin(canvas.at(0.5, 0.5));
        driver.dab(canvas.at(0.5, 0.5));
        ASSERT_EQ(canvas.queued.size(), 2u);
        EXPECT_EQ(canvas.queued[0].channel, 0);
        EXPECT_NEAR(canvas.queued[0].color[0], srgbToLinear(0.5f), 1e-6f);
        EXPECT_EQ(canvas.queued[1].channel, 1);
        EXPECT_EQ(canvas.queued[1].color, (std::array<float, 4>{0.3f, 1.0f, 0.0f, 1.0f}));
        EXPECT_FALSE(canvas.queued[0].toMask);
    }
    // A paint mask entry: the dab goes to the mask with the entry id and the mask grey.
    {
        FakeUvCanvas canvas;
        Layer* layer = canvas.set().layerStack.activeLayer();
        layer->mask = LayerMask{};
        MaskEntry entry;
        entry.id = 7;
        entry.kind = MaskEntryKind::Paint;
        layer->mask->stack.push_back(entry);
        layer->mask->activeEntryId = 7;
        canvas.set().layerStack.activeEditTarget = LayerStack::EditTarget::MaskEntry;
        canvas.project->brush.maskValue = 0.25f;
        DabProbe driver(&canvas);
        driver.begin(canvas.at(0.5, 0.5));
        driver.dab(canvas.at(0.5, 0.5));
        ASSERT_EQ(canvas.queued.size(), 1u);
        EXPECT_TRUE(canvas.queued[0].toMask);
        EXPECT_EQ(canvas.queued[0].maskEntryId, 7u);
        EXPECT_EQ(canvas.queued[0].color, (std::array<float, 4>{0.25f, 0.25f, 0.25f, 1.0f}));
        // A generator as the active entry refuses the stroke.
        layer->mask->stack[0].kind = MaskEntryKind::Generator;
        driver.dab(canvas.at(0.5, 0.5));
        EXPECT_EQ(canvas.queued.size(), 1u);
    }
}

TEST(Uv2DStrokeDriverTest, PaintSelectDabsGoToTheSelection)
{
    for (const bool subtract : {false, true}) {
        FakeUvCanvas canvas;
        canvas.selecting = true;
        canvas.subtracting = subtract;
        canvas.zoom = 256.0;
        canvas.project->brush.sizePixels = 0.5f; // the selection dab is at least one pixel
        canvas.project->brush.falloffPreset = BrushFalloff::Constant;
        canvas.set().activeChannelIndex = 2; // Normal would refuse a paint dab, not a selection dab
        DabProbe driver(&canvas);
        driver.begin(canvas.at(0.25, 0.75));
        driver.dab(canvas.at(0.25, 0.75), 0.1f);
        driver.dab(canvas.at(1.0, 0.75));
        ASSERT_EQ(canvas.queued.size(), 1u);
        const PaintOperation& op = canvas.queued[0];
        EXPECT_TRUE(op.toMask);
        EXPECT_EQ(op.channel, -1);
        EXPECT_EQ(op.useUvDistance, 1);
        EXPECT_FLOAT_EQ(op.radiusUV, 1.0f / 256.0f);
        EXPECT_FLOAT_EQ(op.radius3D, op.radiusUV);
        EXPECT_FLOAT_EQ(op.radiusPx, 1.0f);
        EXPECT_FLOAT_EQ(op.opacity, 1.0f); // pressure plays no part
        EXPECT_FLOAT_EQ(op.hardness, 0.25f);
        EXPECT_EQ(op.falloff, int(BrushFalloff::Constant));
        EXPECT_TRUE(op.doMasking);
        EXPECT_FALSE(op.erase);
        const float v = subtract ? 0.0f : 1.0f;
        EXPECT_EQ(op.color, (std::array<float, 4>{v, v, v, 1.0f}));
    }
}

} // namespace
} // namespace tsln
