/*
 * Runs paint strokes through a fake 3D view and checks the dabs that come out. A test sets up the
 * brush, project and view flags, then presses, drags and releases in widget pixels; the driver
 * asks the view for ray hits, pixel size and closest surface points, and hands finished dabs back
 * to a list the test reads. The view also owns the stroke record whose last surface point shows
 * whether a dab entered the history. Brush settings that go into the stroke configuration have to
 * be in place before the configuration is built, which happens ahead of the press. Other tests
 * call the pure helpers directly: pressure modes, colour conversion, the per-dab hash, symmetry
 * and the configuration builder.
 */
#include "viewport/stroke/ViewportStrokeDriver.h"

#include "mesh/Raycast.h"
#include "model/PaintOperation.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "support/MeshFixtures.h"
#include "viewport/stroke/StrokeConfigBuilder.h"
#include "viewport/stroke/ViewportStrokeHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tsln::ui {
namespace {

// A view with a fixed orthographic camera: `ray` maps a widget position to a world ray, one pixel
// covers `pixel` world units, and queued dabs are collected.
class FakeView : public ViewportStrokeHost
{
public:
    // The body reads the mesh through the member because the parameter has already been moved
    // from. Texture sets are built from the mesh's materials, so a two-material mesh gives tests a
    // second set to switch to.
    explicit FakeView(std::shared_ptr<const Mesh> m) : mesh(std::move(m))
    {
        project = std::make_unique<Project>();
        project->rebuildTextureSetsFromMesh(*mesh, 64);
        project->brush.hardness = 0.5f;
    }

    std::shared_ptr<const Mesh> mesh;
    std::unique_ptr<Project> project;
    Stroke stroke;
    // World units per widget pixel, used both by the default ray and for the dab's world radius.
    // At 0.01, widget x = 50 lands on world x = 0.5 and a 40 px radius covers 0.4 world units.
    float pixel = 0.01f;
    // Looks down -z; widget (x, y) -> world (x, y) * pixel.
    std::function<Ray(QPointF)> ray = [this](QPointF p) {
        return Ray{{static_cast<float>(p.x()) * pixel, static_cast<float>(p.y()) * pixel, 10.0f}, {0, 0, -1}};
    };
    std::function<bool(QPointF)> misses = [](QPointF) { return false; };
    // When set, this hit is reported for every position and neither the ray nor `misses` is
    // consulted. It lets a test present hits that a real ray could not produce.
    std::optional<RayHit> forcedHit;
    bool hasMesh = true;
    bool hasProject = true;
    bool selecting = false;
    bool subtracting = false;
    std::vector<PaintOperation> queued;

    // The active index is used unchecked, so a test that points it past the last set must not call
    // this afterwards.
    TextureSet& set() { return project->textureSets[static_cast<size_t>(project->activeTextureSetIndex)]; }

    const Mesh* strokeMesh() const override { return hasMesh ? mesh.get() : nullptr; }
    Project* strokeProject() const override { return hasProject ? project.get() : nullptr; }
    // Stays available even when `hasProject` is off, so that the case without a project is refused
    // for the missing project and not for a missing brush.
    const Brush* strokeBrush() const override { return &project->brush; }
    Stroke* brushStroke() override { return &stroke; }
    bool castRayAtScreen(QPointF position, RayHit& hit) const override
    {
        if (forcedHit) {
            hit = *forcedHit;
            return true;
        }
        if (misses(position))
            return false;
        // The result is written even on a miss; the return value tells whether it may be used.
        hit = Raycaster::raycast(ray(position), *mesh);
        return hit.hit;
    }
    float worldPerPixelAt(const std::array<float, 3>&) const override { return pixel; }
    ClosestHit closestPointOnMesh(const std::array<float, 3>& point) const override
    {
        return Raycaster::closestPointOnMesh(point, *mesh);
    }
    bool paintSelectActive() const override { return selecting; }
    bool paintSelectSubtracts() const override { return subtracting; }
    void enqueueDab(const PaintOperation& op) override { queued.push_back(op); }
};

StrokeConfig configFor(const Brush& brush, ViewportTool tool = ViewportTool::Paint)
{
    StrokeConfig c = buildStrokeConfig(brush, tool, false, 2, false);
    // A window of one sample switches position averaging off, so dabs fall exactly where the
    // spacing arithmetic in the tests puts them.
    c.smoothingWindow = 1;
    return c;
}

// One press and release at a widget position.
void tap(FakeView& view, QPointF at, float pressure = 1.0f, ViewportTool tool = ViewportTool::Paint)
{
    // The press alone places the dab, so a tap queues one dab per painted channel, plus any
    // symmetry copies. The brush is read here, so changes to it must come before the call.
    ViewportStrokeDriver driver(&view);
    driver.setConfig(configFor(view.project->brush, tool));
    driver.beginStroke(at, pressure);
    driver.endStroke();
}

// The per-dab hash written out again with 64-bit arithmetic cut to 32 bits by hand.
float hashOracle(uint64_t id, uint64_t salt)
{
    // Every step that can pass 32 bits is cut back before a right shift follows. Left uncut, bits
    // 32 to 36 of the last product would be moved by the shift of 13 into bits 19 to 23, which the
    // result uses. The products themselves fit in 64 bits because both factors are below 2^32.
    const uint64_t m = 0xFFFFFFFFull;
    const uint64_t h = (id * 747796405ull + 2891336453ull) & m;
    uint64_t x = h ^ ((salt + 0x9E3779B9ull + ((h << 6) & m) + (h >> 2)) & m);
    x ^= x >> 15;
    x = (x * 0x85EBCA77ull) & m;
    x ^= x >> 13;
    // The low 24 bits are divided by 2^24. A float holds each such integer exactly, so the largest
    // result is 1 - 2^-24 and 1.0 is not reached.
    return static_cast<float>(x & 0xFFFFFF) / 16777216.0f;
}

TEST(ViewportStrokeDriverTest, StrokeModesFeedTheirPressuresToTheDynamics)
{
    struct Case
    {
        StrokeMode mode;
        float size, opacity, flow;
    };
    const float p = 0.6f;
    const float z = 0.7f; // above p, so the size floor shows
    // Expected size, opacity and flow pressures. Custom, Inking and Both feed max(0.6, 0.7) = 0.7
    // to the size; Droplet inverts the pressure first, max(1 - 0.6, 0.7), and gives 0.7 as well. A
    // mode value outside the enumeration acts like Constant and feeds 1 everywhere.
    const std::vector<Case> cases = {
        {StrokeMode::Custom, 0.7f, p, p},      {StrokeMode::Inking, 0.7f, 1, 1}, {StrokeMode::Painting, 1, 1, p},
        {StrokeMode::Both, 0.7f, 1, p},        {StrokeMode::Droplet, 0.7f, 1, 1}, {StrokeMode::Constant, 1, 1, 1},
        {static_cast<StrokeMode>(42), 1, 1, 1},
    };
    for (const Case& c : cases) {
        const DabPressures fed = strokeModePressures(c.mode, p, z);
        EXPECT_FLOAT_EQ(fed.size, c.size) << int(c.mode);
        EXPECT_FLOAT_EQ(fed.opacity, c.opacity) << int(c.mode);
        EXPECT_FLOAT_EQ(fed.flow, c.flow) << int(c.mode);
    }
    // With no floor the inversion becomes visible: 1 - 0.3 = 0.7. In the table above the floor
    // hides it.
    EXPECT_FLOAT_EQ(strokeModePressures(StrokeMode::Droplet, 0.3f, 0.0f).size, 0.7f);
    EXPECT_FLOAT_EQ(strokeModePressures(StrokeMode::Inking, 0.3f, 5.0f).size, 1.0f); // floor clamped to 1

    // On the mesh: "Droplet" with a full press and a floor of 0.2 feeds 0.2 to the size curve.
    FakeView view(test::makeQuad());
    view.project->brush.strokeMode = StrokeMode::Droplet;
    view.project->brush.zeroPressureRadius = 0.2f;
    view.project->brush.sizePixels = 40.0f;
    tap(view, QPointF(50, 50), 1.0f);
    ASSERT_EQ(view.queued.size(), 1u);
    // Full pressure inverts to 0, the floor lifts that to 0.2, and 0.2 of 40 px is 8 px.
    EXPECT_NEAR(view.queued[0].radiusPx, 8.0f, 1e-4f);
}

TEST(ViewportStrokeDriverTest, DabSizeOpacityAndWorldRadius)
{
    struct Case
    {
        const char* what;
        float sizePixels;
        bool sizeFollowsPressure;
        StrokeMode mode;
        float pressure;
        bool queued;
        float radiusPx;
        float opacity; // brush opacity 0.8 x flow 0.5 x pressure x dynamics
    };
    // The raw pressure multiplies the opacity in every mode, so Constant at half pressure keeps 30
    // px but still gives 0.8 x 0.5 x 0.5 = 0.2. The order of the one-pixel rules matters too: a
    // 0.5 px brush is first raised to 1 px, then dynamics are applied, and 1 x 0.5 = 0.5 is under
    // a pixel and drops the dab.
    const std::vector<Case> cases = {
        {"plain", 30.0f, false, StrokeMode::Custom, 1.0f, true, 30.0f, 0.4f},
        {"size follows pressure", 30.0f, true, StrokeMode::Custom, 0.5f, true, 15.0f, 0.2f},
        {"sub-pixel size counts as one", 0.5f, false, StrokeMode::Custom, 1.0f, true, 1.0f, 0.4f},
        {"half a pixel after dynamics", 0.5f, true, StrokeMode::Custom, 0.5f, false, 0.0f, 0.0f},
        {"constant mode keeps the pressure in opacity", 30.0f, true, StrokeMode::Constant, 0.5f, true, 30.0f, 0.2f},
    };
    for (const Case& c : cases) {
        FakeView view(test::makeQuad());
        // At this scale widget (250, 250) is world (0.5, 0.5), the middle of the quad, and a 30 px
        // dab has a world radius of 0.06.
        view.pixel = 0.002f;
        Brush& b = view.project->brush;
        b.sizePixels = c.sizePixels;
        b.opacity = 0.8f;
        b.flow = 0.5f;
        b.strokeMode = c.mode;
        b.dynamics.size.enabled = c.sizeFollowsPressure;
        tap(view, QPointF(250, 250), c.pressure);
        ASSERT_EQ(view.queued.size(), c.queued ? 1u : 0u) << c.what;
        if (!c.queued)
            continue;
        const PaintOperation& op = view.queued[0];
        EXPECT_NEAR(op.radiusPx, c.radiusPx, 1e-4f) << c.what;
        EXPECT_NEAR(op.radius3D, c.radiusPx * 0.002f, 1e-6f) << c.what;
        EXPECT_NEAR(op.opacity, c.opacity, 1e-5f) << c.what;
        EXPECT_NEAR(op.worldPos[0], 0.5f, 1e-5f) << c.what;
        EXPECT_NEAR(op.uv[1], 0.5f, 1e-5f) << c.what;
        EXPECT_FLOAT_EQ(op.hardness, 0.5f) << c.what;
        EXPECT_FALSE(op.hasPrevWorldPos) << c.what;
        EXPECT_EQ(op.layerId, view.set().layerStack.activeLayerId) << c.what;
        // Zero is not a valid id for a running stroke.
        EXPECT_NE(op.strokeId, 0u) << c.what;
    }
}

TEST(ViewportStrokeDriverTest, UvRadiusComesFromTheHitTrianglesFirstEdge)
{
    // The quad's first edge is 1 world unit long and spans `uvSpan` in UV.
    struct Case
    {
        const char* what;
        float uvSpan;
        float pixel;
        float expected;
    };
    // The UV radius is the world radius times the edge's UV length over its world length, held
    // between 0.001 and 0.5. 40 px at 0.00001 is 0.0004 and is raised to 0.001; 40 px at 1.0 is 40
    // and is cut to 0.5.
    const std::vector<Case> cases = {
        {"proportional", 0.5f, 0.01f, 0.5f * 0.4f}, // world radius 40 px x 0.01
        {"tiny brush on a large island", 1.0f, 0.00001f, 0.001f},
        {"huge brush", 1.0f, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        FakeView view(test::makeQuad(0.0f, 0.0f, c.uvSpan, c.uvSpan));
        view.pixel = c.pixel;
        view.project->brush.sizePixels = 40.0f;
        view.project->brush.dynamics.size.enabled = false;
        // A fixed ray hits the middle of the quad whatever the pixel size is, so `pixel` changes
        // the radius alone.
        view.ray = [](QPointF) { return Ray{{0.5f, 0.5f, 10.0f}, {0, 0, -1}}; };
        tap(view, QPointF(0, 0));
        ASSERT_EQ(view.queued.size(), 1u) << c.what;
        EXPECT_NEAR(view.queued[0].radiusUV, c.expected, 1e-6f) << c.what;
    }

    // A degenerate first edge (or a triangle index past the mesh) falls back to 0.02.
    auto mesh = std::make_shared<Mesh>();
    const float p0[3] = {0, 0, 0}, p2[3] = {0, 1, 0}, uv0[2] = {0, 0}, uv1[2] = {0.5f, 0}, uv2[2] = {0, 0.5f};
    // Passing p0 twice gives a first edge of zero world length but 0.5 UV length, a ratio that
    // cannot be formed.
    test::appendTriangle(*mesh, p0, p0, p2, uv0, uv1, uv2);
    test::finishMesh(*mesh);
    // The mesh has one triangle, so index 0 reaches the zero-length edge and index 7 lies past the
    // end. Both need a forced hit, as no ray would report them.
    for (uint32_t triangle : {0u, 7u}) {
        FakeView view(mesh);
        RayHit hit;
        hit.hit = true;
        hit.triangle = triangle;
        hit.subMesh = 0;
        view.forcedHit = hit;
        tap(view, QPointF(0, 0));
        ASSERT_EQ(view.queued.size(), 1u);
        EXPECT_FLOAT_EQ(view.queued[0].radiusUV, 0.02f) << triangle;
    }
}

TEST(ViewportStrokeDriverTest, ChannelFanOutAndLinearColours)
{
    // The sRGB curve: its power segment at 0.5, its linear segment at 0.04, and inputs outside 0
    // to 1 clamped first.
    EXPECT_NEAR(srgbToLinear(0.5f), 0.2140f, 1e-4f);
    EXPECT_FLOAT_EQ(srgbToLinear(0.04f), 0.04f / 12.92f);
    EXPECT_FLOAT_EQ(srgbToLinear(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(srgbToLinear(2.0f), 1.0f);

    // Channels of the default set: 0 BaseColor, 1 Roughness, 2 Metallic, 3 Normal, 4 Height.
    struct Case
    {
        const char* what;
        int active;
        std::set<ChannelKind> channelSet;
        std::vector<int> channels;
        std::vector<std::array<float, 4>> colors;
    };
    const float lin = 0.21404114f;
    // An empty channel set paints the active channel; a filled one replaces it, so the third case
    // leaves active Metallic untouched. Normal takes no dab either way, and a kind the texture set
    // lacks is passed over. Only the base colour is converted to linear: Roughness and Height put
    // their value in red unchanged, with 1 in green and 0 in blue.
    const std::vector<Case> cases = {
        {"base colour", 0, {}, {0}, {{lin, lin, lin, 1}}},
        {"normal alone", 3, {}, {}, {}},
        {"channel set in kind order", 2, {ChannelKind::Roughness, ChannelKind::BaseColor}, {0, 1},
         {{lin, lin, lin, 1}, {0.3f, 1, 0, 1}}},
        {"normal in the set is skipped, missing kinds too", 0,
         {ChannelKind::Normal, ChannelKind::Height, ChannelKind::Emissive}, {4}, {{0.7f, 1, 0, 1}}},
    };
    for (const Case& c : cases) {
        FakeView view(test::makeQuad());
        Brush& b = view.project->brush;
        b.color = {0.5f, 0.5f, 0.5f, 1.0f};
        b.roughness = 0.3f;
        b.heightValue = 0.7f;
        b.channelMask = c.channelSet;
        view.set().activeChannelIndex = c.active;
        tap(view, QPointF(50, 50));
        // The assertion stops the test on a wrong count, because the loop below indexes `queued`
        // by the expected channels.
        ASSERT_EQ(view.queued.size(), c.channels.size()) << c.what;
        for (size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(view.queued[i].channel, c.channels[i]) << c.what;
            EXPECT_EQ(view.queued[i].channelKind, view.set().channels[static_cast<size_t>(c.channels[i])].kind) << c.what;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(view.queued[i].color[static_cast<size_t>(k)], c.colors[i][static_cast<size_t>(k)], 1e-5f)
                    << c.what << " op " << i << " component " << k;
        }
    }

    // A mask target takes the brush's mask value whatever the channel set, on the active channel only.
    FakeView view(test::makeQuad());
    TextureSet& set = view.set();
    set.layerStack.addMask(set.layerStack.activeLayerId, false);
    set.layerStack.activeEditTarget = LayerStack::EditTarget::Mask;
    view.project->brush.channelMask = {ChannelKind::Roughness, ChannelKind::BaseColor};
    // Above the valid range, so the grey written to the mask is clamped to 1. Two channels are
    // chosen as well, yet one dab is expected, since a mask is not split by channel.
    view.project->brush.maskValue = 1.7f;
    tap(view, QPointF(50, 50));
    ASSERT_EQ(view.queued.size(), 1u);
    EXPECT_TRUE(view.queued[0].toMask);
    // Entry id 0 stands for the mask itself rather than one of its stacked entries.
    EXPECT_EQ(view.queued[0].maskEntryId, 0u);
    EXPECT_EQ(view.queued[0].color, (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(ViewportStrokeDriverTest, PerDabRandomnessIsAHashOfStrokeAndDab)
{
    // Ids and salts near and above 2^31 are included so that the 32-bit wrap-around is exercised.
    const std::vector<std::pair<uint32_t, uint32_t>> inputs = {
        {0, 0}, {1, 1}, {1, 2}, {7, 1000}, {123456789, 5}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 3}, {42, 0xFFFFFFF0u}};
    for (const auto& [id, salt] : inputs) {
        const float u = dabRandom(id, salt);
        // Exact equality is right here: both sides divide the same 24-bit integer by the same
        // power of two, which involves no rounding.
        EXPECT_EQ(u, hashOracle(id, salt)) << id << " " << salt;
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }

    // Within a stroke: size from salt 4i + 1, flow from 4i + 2, rotation from i.
    FakeView view(test::makeQuad());
    Brush& b = view.project->brush;
    b.dynamics.size.enabled = false;
    b.sizePixels = 20.0f;
    b.sizeScatter = 0.5f;
    // Unclamped, a scatter of 2 would give 1 - 2u and turn negative for u above 0.5. Clamped to 1,
    // the opacity is 1 - u.
    b.flowScatter = 2.0f; // used as 1
    b.rotation = 10.0f;
    b.rotationScatter = 30.0f;
    b.opacity = 1.0f;
    b.flow = 1.0f;
    b.spacing = 1.0f;
    ViewportStrokeDriver driver(&view);
    driver.setConfig(configFor(b));
    driver.beginStroke(QPointF(10, 10), 1.0f);
    driver.addSample(QPointF(90, 10), 1.0f);
    const uint32_t id = driver.currentStrokeId();
    driver.endStroke();
    ASSERT_GE(view.queued.size(), 3u);
    // Dab 2, for example, takes its size from salt 9, its flow from salt 10 and its rotation from
    // salt 2. Size scatter only shrinks, from 20 px towards 10 px, while rotation spreads both
    // ways from 10 degrees, between -20 and 40. Changing a salt would change how a stroke with the
    // same id looks.
    for (uint32_t i = 0; i < view.queued.size(); ++i) {
        const PaintOperation& op = view.queued[i];
        EXPECT_EQ(op.strokeId, id);
        EXPECT_NEAR(op.radiusPx, 20.0f * (1.0f - hashOracle(id, i * 4 + 1) * 0.5f), 1e-4f) << i;
        EXPECT_NEAR(op.opacity, 1.0f - hashOracle(id, i * 4 + 2), 1e-5f) << i;
        EXPECT_NEAR(op.rotation, 10.0f + (2.0f * hashOracle(id, i) - 1.0f) * 30.0f, 1e-4f) << i;
    }
}

// The two-material cube seen along -x: widget (x, y) lands on the +X face at (1, 1 - y/100, 1 - x/100).
FakeView cubeFromPlusX()
{
    FakeView view(test::makeTwoMaterialCube());
    // This ray captures nothing, so it stays valid when the view is returned to the caller. The
    // default ray holds the address of the view it was built in.
    view.ray = [](QPointF p) {
        return Ray{{5.0f, 1.0f - static_cast<float>(p.y()) * 0.01f, 1.0f - static_cast<float>(p.x()) * 0.01f},
                   {-1, 0, 0}};
    };
    view.project->brush.dynamics.size.enabled = false;
    return view;
}

TEST(ViewportStrokeDriverTest, SymmetryCopiesAreSnappedAndKeptOnTheActiveSet)
{
    using P = std::array<float, 3>;
    struct Case
    {
        const char* what;
        int type;
        int axis;
        P offset;
        int count;
        float span;
        std::vector<P> copies;
    };
    // Type 0 mirrors and type 1 rotates; -1 is this table's own mark for symmetry switched off.
    // With the mirror plane at x = 0.1, x = 1 reflects to -0.8, and the nearest surface point is
    // back on the face at -1. Radial copies are span / count apart: 360 / 4 turns by 90 degrees,
    // and 180 / 2 does so too, which puts its single copy on the other set, where it is dropped.
    const std::vector<Case> cases = {
        {"off", -1, 0, {0, 0, 0}, 0, 0, {}},
        {"mirror across x", 0, 0, {0, 0, 0}, 0, 0, {{-1, 0.2f, 0.3f}}},
        {"mirror off centre, snapped back to the surface", 0, 0, {0.1f, 0, 0}, 0, 0, {{-1, 0.2f, 0.3f}}},
        {"radial count 1", 1, 1, {0, 0, 0}, 1, 360, {}},
        // 90 and 270 degrees land on the Z faces of the other set.
        {"radial quarter turns about y", 1, 1, {0, 0, 0}, 4, 360, {{-1, 0.2f, -0.3f}}},
        {"radial half turn", 1, 1, {0, 0, 0}, 2, 360, {{-1, 0.2f, -0.3f}}},
        {"radial quarter turn onto the other set", 1, 1, {0, 0, 0}, 2, 180, {}},
    };
    for (const Case& c : cases) {
        FakeView view = cubeFromPlusX();
        SymmetrySettings& s = view.project->symmetry;
        s.enabled = c.type >= 0;
        // Keeps the table's -1 out of the settings; `enabled` already carries its meaning.
        s.type = std::max(c.type, 0);
        s.axis = c.axis;
        s.axisOffset = c.offset;
        s.radialCount = c.count;
        s.radialAngleSpan = c.span;
        tap(view, QPointF(70, 80)); // (1, 0.2, 0.3)
        const std::vector<P>& expected = c.copies;
        // The dab itself is queued first and its copies follow, which the indexing below relies
        // on.
        ASSERT_EQ(view.queued.size(), 1u + expected.size()) << c.what;
        const PaintOperation& dab = view.queued[0];
        EXPECT_NEAR(dab.worldPos[0], 1.0f, 1e-5f);
        EXPECT_FALSE(dab.paintThrough);
        for (size_t i = 0; i < expected.size(); ++i) {
            const PaintOperation& copy = view.queued[i + 1];
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(copy.worldPos[static_cast<size_t>(k)], expected[i][static_cast<size_t>(k)], 1e-5f) << c.what;
                // A tap has no earlier dab, so the previous point of a copy is the copy's own
                // position.
                EXPECT_NEAR(copy.prevWorldPos[static_cast<size_t>(k)], expected[i][static_cast<size_t>(k)], 1e-5f) << c.what;
            }
            // A copy needs the UV of the place it was moved to, so the expected UV is looked up at
            // the copy's position and not taken from the original dab.
            const ClosestHit there = Raycaster::closestPointOnMesh(expected[i], *view.mesh);
            EXPECT_NEAR(copy.uv[0], there.uv[0], 1e-5f) << c.what;
            EXPECT_NEAR(copy.uv[1], there.uv[1], 1e-5f) << c.what;
            EXPECT_TRUE(copy.paintThrough) << c.what;
            EXPECT_EQ(copy.channel, dab.channel) << c.what;
            EXPECT_FLOAT_EQ(copy.radiusPx, dab.radiusPx) << c.what;
        }
    }

    // Counts: rotating about x keeps every copy on the +X face; 100 copies behave as 64.
    for (const auto& [count, copies] : std::vector<std::pair<int, size_t>>{{100, 63}, {64, 63}, {5, 4}, {0, 0}}) {
        FakeView view = cubeFromPlusX();
        view.project->symmetry = SymmetrySettings{};
        view.project->symmetry.enabled = true;
        view.project->symmetry.type = 1;
        view.project->symmetry.axis = 0;
        view.project->symmetry.radialCount = count;
        tap(view, QPointF(70, 80));
        EXPECT_EQ(view.queued.size(), 1u + copies) << count;
    }

    // Radial copies at 90, 180 and 270 degrees about z, on a cube painted as one set.
    SymmetryCandidates out{};
    SymmetrySettings s;
    s.enabled = true;
    s.type = 1;
    s.axis = 2;
    s.radialCount = 4;
    s.radialAngleSpan = 360.0f;
    const auto cube = test::makeGridCube(2);
    // Both the current and the previous point are turned, so a copied stroke keeps its direction.
    // The quarter turn takes (x, y) to (-y, x): the current (1, 0) becomes (0, 1) and the previous
    // (1, 0.5) becomes (-0.5, 1).
    ASSERT_EQ(symmetryCandidates(s, *cube, {1, 0, 0.5f}, {1, 0.5f, 0.5f}, out), 3);
    const std::array<P, 3> turned = {P{0, 1, 0.5f}, P{-1, 0, 0.5f}, P{0, -1, 0.5f}};
    const std::array<P, 3> turnedPrev = {P{-0.5f, 1, 0.5f}, P{-1, -0.5f, 0.5f}, P{0.5f, -1, 0.5f}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[i].current[k], turned[i][k], 1e-6f) << i;
            EXPECT_NEAR(out[i].previous[k], turnedPrev[i][k], 1e-6f) << i;
        }
}

TEST(ViewportStrokeDriverTest, SelectionDabsLeaveTheDabHistoryAlone)
{
    FakeView view(test::makeQuad());
    view.project->brush.dynamics.size.enabled = false;
    view.project->brush.spacing = 0.5f;
    view.project->brush.sizePixels = 20.0f; // step 10 px
    // A marker value no dab on this quad could write, so any change to the history shows.
    view.stroke.lastSurface = {7, 7, 7};
    ViewportStrokeDriver driver(&view);
    driver.setConfig(configFor(view.project->brush, ViewportTool::Eraser));

    view.selecting = true;
    view.subtracting = true;
    driver.beginStroke(QPointF(10, 10), 1.0f);
    ASSERT_EQ(view.queued.size(), 1u);
    const PaintOperation sel = view.queued[0];
    EXPECT_TRUE(sel.toMask);
    EXPECT_TRUE(sel.doMasking);
    // The eraser is configured, yet a selection dab is not an erase; subtracting is expressed by
    // painting black.
    EXPECT_FALSE(sel.erase);
    EXPECT_EQ(sel.color, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(view.stroke.lastSurface, (std::array<float, 3>{7, 7, 7}));

    // The next dab, no longer selecting, is still the stroke's first.
    view.selecting = false;
    // Exactly one spacing step from the press point, so this sample yields one dab.
    driver.addSample(QPointF(20, 10), 1.0f);
    ASSERT_EQ(view.queued.size(), 2u);
    EXPECT_FALSE(view.queued[1].hasPrevWorldPos);
    EXPECT_TRUE(view.queued[1].erase);
    // The selection dab left no surface history, but the drag direction still has the press
    // position to start from: (10, 10) to (20, 10) points along +x.
    EXPECT_EQ(view.queued[1].dragDirX, 1.0f); // measured from the press point
    EXPECT_NEAR(view.stroke.lastSurface[0], 0.2f, 1e-5f);
    // From then on dabs carry the previous surface point.
    driver.addSample(QPointF(30, 10), 1.0f);
    ASSERT_EQ(view.queued.size(), 3u);
    EXPECT_TRUE(view.queued[2].hasPrevWorldPos);
    EXPECT_NEAR(view.queued[2].prevWorldPos[0], 0.2f, 1e-5f);
    driver.endStroke();
}

TEST(ViewportStrokeDriverTest, AMissedDabIsNotCountedInTheStrokesDistance)
{
    // Distance drives the opacity: 200 px reads as 1.
    FakeView view(test::makeQuad());
    Brush& b = view.project->brush;
    b.dynamics.size.enabled = false;
    b.dynamics.opacity.sensors[3].enabled = true; // Distance
    b.opacity = 1.0f;
    b.flow = 1.0f;
    b.sizePixels = 20.0f;
    b.spacing = 0.5f; // step 10 px
    // Misses just around (20, 10), where the second dab would land, and nowhere else on this path.
    view.misses = [](QPointF p) { return std::abs(p.x() - 20.0) < 1.0 && std::abs(p.y() - 10.0) < 1.0; };
    ViewportStrokeDriver driver(&view);
    driver.setConfig(configFor(b));
    driver.beginStroke(QPointF(10, 10), 1.0f); // distance 0: opacity 0
    driver.addSample(QPointF(20, 10), 1.0f);   // missed
    // The spacing walk goes on from the missed position, which puts a dab here after another 10
    // px. Distance and direction are measured from the last dab that landed: sqrt(200) / 200 is
    // about 0.071, where counting both legs would give 0.1, and the direction is diagonal instead
    // of straight down the widget.
    driver.addSample(QPointF(20, 20), 1.0f);   // 14.14 px from the first dab, not 10 + 10
    driver.endStroke();
    ASSERT_EQ(view.queued.size(), 2u);
    EXPECT_FLOAT_EQ(view.queued[0].opacity, 0.0f);
    EXPECT_NEAR(view.queued[1].opacity, std::sqrt(200.0f) / 200.0f, 1e-5f);
    EXPECT_NEAR(view.queued[1].dragDirX, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(view.queued[1].dragDirY, std::sqrt(0.5f), 1e-5f);
}

TEST(ViewportStrokeDriverTest, FillToolDabCoversTheWholeUvSquarePerChannel)
{
    FakeView view(test::makeQuad());
    view.project->brush.channelMask = {ChannelKind::BaseColor, ChannelKind::Roughness};
    view.project->brush.opacity = 0.3f;
    // Pressure 0.4 and brush opacity 0.3 are set to show that neither reaches a fill dab, which is
    // fully opaque.
    tap(view, QPointF(50, 50), 0.4f, ViewportTool::Fill);
    ASSERT_EQ(view.queued.size(), 2u);
    for (const PaintOperation& op : view.queued) {
        EXPECT_EQ(op.useUvDistance, 1);
        // The unit UV square is about 1.41 across its diagonal, so a radius of 8 covers it from
        // any hit point, and the constant falloff keeps the far corners at full strength.
        EXPECT_FLOAT_EQ(op.radiusUV, 8.0f);
        EXPECT_FLOAT_EQ(op.opacity, 1.0f);
        EXPECT_EQ(op.falloff, static_cast<int32_t>(BrushFalloff::Constant));
    }
    EXPECT_EQ(view.queued[0].channel, 0);
    EXPECT_EQ(view.queued[1].channel, 1);
}

TEST(ViewportStrokeDriverTest, RefusedDabsQueueNothingAndKeepTheHistory)
{
    struct Case
    {
        const char* what;
        std::function<void(FakeView&)> setUp;
    };
    const std::vector<Case> cases = {
        {"no mesh", [](FakeView& v) { v.hasMesh = false; }},
        {"no project", [](FakeView& v) { v.hasProject = false; }},
        {"missed ray", [](FakeView& v) { v.misses = [](QPointF) { return true; }; }},
        {"hidden set", [](FakeView& v) { v.set().visible = false; }},
        {"missing set", [](FakeView& v) { v.project->activeTextureSetIndex = 5; }},
        {"another set's part", [](FakeView& v) { v.project->activeTextureSetIndex = 1; }},
        {"no active layer", [](FakeView& v) { v.set().layerStack.activeLayerId = 0; }},
        {"no active channel", [](FakeView& v) { v.set().activeChannelIndex = 9; }},
        {"mask target without a mask",
         [](FakeView& v) { v.set().layerStack.activeEditTarget = LayerStack::EditTarget::Mask; }},
        {"mask entry that is not painted",
         [](FakeView& v) {
             LayerStack& stack = v.set().layerStack;
             stack.addMask(stack.activeLayerId, false);
             // The entry exists and is active, so the dab is refused for the entry's kind and not
             // for a missing target.
             stack.setActiveMaskEntry(stack.activeLayerId, stack.addMaskGenerator(stack.activeLayerId, GeneratorType::Slope));
             stack.activeEditTarget = LayerStack::EditTarget::MaskEntry;
         }},
        {"fill layer content",
         [](FakeView& v) {
             LayerStack& stack = v.set().layerStack;
             stack.activeLayerId = stack.layers.front().id; // the "Base" fill layer
         }},
    };
    for (const Case& c : cases) {
        // A fresh view for each case, since the setups change the project in ways that would carry
        // over.
        FakeView view = cubeFromPlusX();
        c.setUp(view);
        // A point off the cube's surface, so a refused dab that still updated the history would be
        // noticed.
        view.stroke.lastSurface = {9, 9, 9};
        tap(view, QPointF(70, 80));
        EXPECT_TRUE(view.queued.empty()) << c.what;
        EXPECT_EQ(view.stroke.lastSurface, (std::array<float, 3>{9, 9, 9})) << c.what;
    }

    // The same view without a refusal queues the dab, and a painted mask entry takes it.
    FakeView view = cubeFromPlusX();
    LayerStack& stack = view.set().layerStack;
    stack.addMask(stack.activeLayerId, false);
    const uint32_t entry = stack.addMaskPaint(stack.activeLayerId);
    stack.setActiveMaskEntry(stack.activeLayerId, entry);
    stack.activeEditTarget = LayerStack::EditTarget::MaskEntry;
    tap(view, QPointF(70, 80));
    ASSERT_EQ(view.queued.size(), 1u);
    EXPECT_TRUE(view.queued[0].toMask);
    EXPECT_EQ(view.queued[0].maskEntryId, entry);
}

TEST(ViewportStrokeDriverTest, SpacingFollowsThePressureDrivenSize)
{
    FakeView view(test::makeQuad());
    Brush& b = view.project->brush;
    b.sizePixels = 40.0f; // radius 20; the size follows pressure by default
    b.spacing = 0.5f;     // step = the pressure-scaled radius
    ViewportStrokeDriver driver(&view);
    driver.setConfig(configFor(b));
    driver.beginStroke(QPointF(5, 50), 0.5f);
    driver.addSample(QPointF(95, 50), 0.5f);
    driver.endStroke();
    // At pressure 0.5 the 40 px brush is 20 px wide and the step is 10 px. From 5 to 95 that is
    // nine steps plus the press, 10 dabs, with the last at 95. Spacing by the full size would give
    // 5.
    ASSERT_EQ(view.queued.size(), 10u); // every 10 px, not every 20
    EXPECT_NEAR(view.queued[9].worldPos[0], 0.95f, 1e-4f);
}

TEST(ViewportStrokeDriverTest, StrokeIdsAreUniqueAcrossDriversAndRaisedPastStoredOnes)
{
    FakeView view(test::makeQuad());
    ViewportStrokeDriver first(&view);
    ViewportStrokeDriver second(&view);
    first.setConfig(configFor(view.project->brush));
    second.setConfig(configFor(view.project->brush));
    first.beginStroke(QPointF(50, 50), 1.0f);
    second.beginStroke(QPointF(50, 50), 1.0f);
    // Consecutive ids from two drivers show that the counter is shared and not kept per driver.
    EXPECT_EQ(second.currentStrokeId(), first.currentStrokeId() + 1);
    first.endStroke();
    second.endStroke();

    // A layer of an opened project already holds a larger id, in a folder's child.
    const uint32_t stored = second.currentStrokeId() + 500;
    StrokeRecord record;
    record.strokeId = stored;
    view.set().layerStack.activeLayer()->strokes.push_back(record);
    // Has to run before the next stroke begins, as an id is assigned at the press. Otherwise new
    // dabs could share an id, and with it the per-dab randomness, with a stored stroke.
    PaintStrokeDriver::raiseStrokeIdsPastProject(*view.project);
    first.beginStroke(QPointF(50, 50), 1.0f);
    EXPECT_EQ(first.currentStrokeId(), stored + 1);
    first.endStroke();
}

TEST(ViewportStrokeDriverTest, ConfigurationFromBrushAndTool)
{
    struct Case
    {
        const char* what;
        std::function<void(Brush&)> brush;
        ViewportTool tool;
        bool straightLine;
        bool shift;
        std::function<void(const StrokeConfig&)> check;
    };
    // Each entry changes a few brush fields and checks only the values derived from them. The
    // square tip limits spacing to 5 percent, so 0.3 becomes 5 while 0.03 passes as 3.
    const std::vector<Case> cases = {
        {"square tip spacing 0.3 is capped", [](Brush& b) { b.stampRef = "procedural/square"; b.spacing = 0.3f; },
         ViewportTool::Paint, false, false, [](const StrokeConfig& c) { EXPECT_EQ(c.spacingPercent, 5); }},
        {"square tip spacing 0.03", [](Brush& b) { b.stampRef = "procedural/square"; b.spacing = 0.03f; },
         ViewportTool::Paint, false, false, [](const StrokeConfig& c) { EXPECT_EQ(c.spacingPercent, 3); }},
        {"radius is half the size", [](Brush& b) { b.sizePixels = 38.0f; }, ViewportTool::Paint, false, false,
         [](const StrokeConfig& c) { EXPECT_FLOAT_EQ(c.radius, 19.0f); }},
        {"stabiliser when enabled",
         [](Brush& b) { b.stabilizerEnabled = true; b.stabilizerRadius = 6.0f; b.stabilizerStrength = 2.0f; },
         ViewportTool::Paint, false, false,
         [](const StrokeConfig& c) {
             EXPECT_FLOAT_EQ(c.stabilizerRadius, 6.0f);
             // Strength is capped below 1, so the 2.0 asked for becomes 0.95, while the radius
             // passes unchanged.
             EXPECT_FLOAT_EQ(c.stabilizerStrength, 0.95f);
         }},
        {"no stabiliser on a straight line", [](Brush& b) { b.stabilizerEnabled = true; }, ViewportTool::Paint, true,
         false, [](const StrokeConfig& c) { EXPECT_FLOAT_EQ(c.stabilizerStrength, 0.0f); }},
        {"airbrush", [](Brush& b) { b.airbrushRate = 0.001f; }, ViewportTool::Airbrush, false, false,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.airbrush);
             EXPECT_FALSE(c.doMasking);
             // The rate has a lower limit: 0.001 is raised to 0.01.
             EXPECT_FLOAT_EQ(c.airbrushInterval, 0.01f);
         }},
        {"threshold and softness clamped", [](Brush& b) { b.pressureThresholdMax = 0.01f; b.pressureSoftness = -4.0f; },
         ViewportTool::Paint, false, false,
         [](const StrokeConfig& c) {
             EXPECT_FLOAT_EQ(c.pressureThresholdMax, 0.1f);
             EXPECT_FLOAT_EQ(c.pressureSoftness, -1.0f);
         }},
        {"smudge", [](Brush& b) { b.smudgeStrength = 0.4f; b.smudgeMixMode = 3; }, ViewportTool::Smudge, false, false,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.smudge);
             // Carry is what separates Smudge from Blend; both set `smudge`.
             EXPECT_TRUE(c.smudgeCarry);
             EXPECT_FLOAT_EQ(c.smudgeStrength, 0.4f);
             EXPECT_EQ(c.smudgeMixMode, 3);
         }},
        {"blend", [](Brush&) {}, ViewportTool::Blend, false, false,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.smudge);
             EXPECT_FALSE(c.smudgeCarry);
         }},
        {"shift smooths a paint stroke", [](Brush&) {}, ViewportTool::Paint, false, true,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.smooth);
             EXPECT_TRUE(c.doMasking);
         }},
        {"shift smooths an airbrush stroke", [](Brush&) {}, ViewportTool::Airbrush, false, true,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.smooth);
             // An airbrush stroke normally turns masking off; smoothing turns it back on.
             EXPECT_TRUE(c.doMasking);
         }},
        {"shift does not smooth a straight line", [](Brush&) {}, ViewportTool::Paint, true, true,
         [](const StrokeConfig& c) { EXPECT_FALSE(c.smooth); }},
        {"shift does not smooth the eraser", [](Brush&) {}, ViewportTool::Eraser, false, true,
         [](const StrokeConfig& c) {
             EXPECT_FALSE(c.smooth);
             EXPECT_TRUE(c.erase);
         }},
        {"fill", [](Brush& b) { b.scatter = 3.0f; }, ViewportTool::Fill, false, false,
         [](const StrokeConfig& c) {
             EXPECT_TRUE(c.fill);
             EXPECT_FLOAT_EQ(c.scatter, 1.0f);
             EXPECT_EQ(c.smoothRadius, 5);
             // The smoothing radius is also given relative to 512, so 5 becomes 5 / 512.
             EXPECT_FLOAT_EQ(c.smoothRadiusRel, 5.0f / 512.0f);
         }},
    };
    for (const Case& c : cases) {
        Brush brush;
        c.brush(brush);
        SCOPED_TRACE(c.what);
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses. Only the fill case passes a smoothing radius of 5, the others pass 2.
        c.check(buildStrokeConfig(brush, c.tool, c.straightLine, c.what == std::string("fill") ? 5 : 2, c.shift));
    }
}

// With the views' own averaging, a fast drag still puts its last dab on the surface under the release
// point, less than one spacing step short of it.
TEST(ViewportStrokeDriverTest, TheLastDabLandsUnderTheReleasePoint)
{
    FakeView view(test::makeQuad());
    Brush& brush = view.project->brush;
    brush.sizePixels = 20.0f;
    brush.spacing = 0.25f; // 5 px
    ViewportStrokeDriver driver(&view);
    // Built directly because `configFor` would switch averaging off, and the averaging is what
    // this test is about. The assertion below guards that premise.
    const StrokeConfig config = buildStrokeConfig(brush, ViewportTool::Paint, false, 2, false);
    ASSERT_EQ(config.smoothingWindow, 4);
    driver.setConfig(config);
    driver.beginStroke(QPointF(10, 50), 1.0f);
    for (int i = 1; i <= 5; ++i)
        driver.addSample(QPointF(10 + 15 * i, 50), 1.0f);
    // The samples end at 40, 55, 70 and 85, whose plain average is 62.5. A stroke that stopped
    // there would be 22.5 px short, so it has to catch up with the release point by the time it
    // ends.
    driver.endStroke();
    ASSERT_FALSE(view.queued.empty());
    const PaintOperation& last = view.queued.back();
    // The upper bound rules out a dab past the release point, the lower one a gap of a full step
    // or more: the last dab may lie above 0.80 and up to 0.85.
    EXPECT_LE(last.worldPos[0], 0.85f + 1e-5f);
    EXPECT_GT(last.worldPos[0], 0.85f - 0.05f) << "one step is 5 px, 0.05 world units";
    EXPECT_NEAR(last.worldPos[1], 0.5f, 1e-5f);
    EXPECT_NEAR(last.uv[0], last.worldPos[0], 1e-5f);
}

} // namespace
} // namespace tsln::ui
