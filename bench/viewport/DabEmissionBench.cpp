// Dabs per second of the 3D dab emission on a 100k-triangle torus: plain, with mirror symmetry and
// with 16 radial copies, each against the literal form of the same work (a brute-force ray cast per
// dab and two brute-force closest-point queries per symmetry copy) measured in the same run.
#include "../mesh/BenchTorus.h"
#include "../render/RatioReporter.h"
#include "mesh/MeshQueryIndex.h"
#include "mesh/Raycast.h"
#include "model/PaintOperation.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "viewport/stroke/StrokeConfigBuilder.h"
#include "viewport/stroke/ViewportStrokeDriver.h"
#include "viewport/stroke/ViewportStrokeHost.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tsln::bench {
namespace {

// 250 x 200 quads: 100,000 triangles.
const std::shared_ptr<const Mesh>& torus()
{
    // Built on the first call and kept until the program ends, so the raw pointer from strokeMesh
    // and the shared index stay valid for every benchmark.
    static const std::shared_ptr<const Mesh> mesh = makeTorus(250, 200, false);
    return mesh;
}

const std::shared_ptr<const MeshQueryIndex>& torusIndex()
{
    static const auto index = std::make_shared<const MeshQueryIndex>(torus());
    return index;
}

// A view looking straight down at the torus: widget (x, y) -> world (x / 100 - 3, ., y / 100 - 3).
class BenchView : public ViewportStrokeHost
{
public:
    // The flag picks the search behind castRayAtScreen and closestPointOnMesh; everything else in
    // a run is the same, so a timing difference comes from the queries.
    explicit BenchView(bool bruteForce) : brute(bruteForce)
    {
        project.rebuildTextureSetsFromMesh(*torus(), 1024);
        // Room for 65,536 operations up front, so that growing the vector does not enter the
        // timings of strokes that stay below that.
        queued.reserve(1 << 16);
    }

    Project project;
    Stroke stroke;
    bool brute = false;
    std::vector<PaintOperation> queued;

    const Mesh* strokeMesh() const override { return torus().get(); }
    Project* strokeProject() const override { return const_cast<Project*>(&project); }
    const Brush* strokeBrush() const override { return &project.brush; }
    Stroke* brushStroke() override { return &stroke; }
    bool castRayAtScreen(QPointF p, RayHit& hit) const override
    {
        // The ray starts at height 5 and points down the y axis. Widget (500, 300) gives 500 *
        // 0.01 - 3 = 2 and 300 * 0.01 - 3 = 0, so it starts at world (2, 5, 0).
        const Ray ray{{static_cast<float>(p.x()) * 0.01f - 3.0f, 5.0f, static_cast<float>(p.y()) * 0.01f - 3.0f},
                      {0.0f, -1.0f, 0.0f}};
        hit = brute ? Raycaster::raycast(ray, *torus()) : torusIndex()->raycast(ray);
        return hit.hit;
    }
    // Must match the 0.01 scale in castRayAtScreen: 100 widget pixels are one world unit
    // everywhere, whatever the point.
    float worldPerPixelAt(const std::array<float, 3>&) const override { return 0.01f; }
    ClosestHit closestPointOnMesh(const std::array<float, 3>& point) const override
    {
        return brute ? Raycaster::closestPointOnMesh(point, *torus()) : torusIndex()->closestPoint(point);
    }
    bool paintSelectActive() const override { return false; }
    bool paintSelectSubtracts() const override { return false; }
    // Operations are only stored, never painted, so the benchmark measures emission alone.
    void enqueueDab(const PaintOperation& op) override { queued.push_back(op); }
};

enum Symmetry { kPlain, kMirror, kRadial16 };

// One stroke once around the ring of the torus per iteration, 38 px brush at 15 % spacing.
void runStrokes(benchmark::State& state, bool bruteForce, Symmetry symmetry, int samples)
{
    // Makes the shared index before the timed loop; otherwise the first ray cast of the first
    // stroke would pay for building it.
    torusIndex();
    BenchView view(bruteForce);
    // Radial runs use type 1 about axis 1, the axis this view looks along; mirror runs use type 0
    // and axis 0.
    view.project.symmetry.enabled = symmetry != kPlain;
    view.project.symmetry.type = symmetry == kRadial16 ? 1 : 0;
    view.project.symmetry.axis = symmetry == kRadial16 ? 1 : 0;
    view.project.symmetry.radialCount = 16;
    ui::ViewportStrokeDriver driver(&view);
    ui::StrokeConfig config = buildStrokeConfig(view.project.brush, ViewportTool::Paint, false, 2, false);
    config.smoothingWindow = 1;
    driver.setConfig(config);
    int64_t dabs = 0;
    int64_t ops = 0;
    for (auto _ : state) {
        // clear() keeps the capacity, so later strokes reuse the same memory and the size read
        // below belongs to one stroke.
        view.queued.clear();
        // The bound is inclusive: 720 steps give 721 samples, and the last one returns to the
        // starting point to close the ring.
        for (int i = 0; i <= samples; ++i) {
            const double t = 6.283185307179586 * i / samples;
            // A circle of 200 px around widget (300, 300), which is radius 2 around the world
            // origin. Its length is about 1257 px, so 720 steps lie about 1.75 px apart, closer
            // than the 5.7 px between dabs (15 % of 38 px).
            const QPointF at((3.0 + 2.0 * std::cos(t)) * 100.0, (3.0 + 2.0 * std::sin(t)) * 100.0);
            if (i == 0)
                driver.beginStroke(at, 1.0f);
            else
                driver.addSample(at, 1.0f);
        }
        // Added once per stroke, which relies on the driver's count covering the current stroke
        // only.
        dabs += driver.emittedDabCount();
        driver.endStroke();
        ops += static_cast<int64_t>(view.queued.size());
        benchmark::DoNotOptimize(view.queued.data());
    }
    state.SetItemsProcessed(dabs);
    // The test avoids a division by zero when no dab was emitted.
    state.counters["ops_per_dab"] = dabs > 0 ? double(ops) / double(dabs) : 0.0;
    // kIsRate makes the library divide the total by the elapsed time.
    state.counters["dabs_per_s"] = benchmark::Counter(double(dabs), benchmark::Counter::kIsRate);
}

void BM_EmitPlain(benchmark::State& s) { runStrokes(s, false, kPlain, 720); }
void BM_EmitPlainBruteForce(benchmark::State& s) { runStrokes(s, true, kPlain, 720); }
void BM_EmitMirror(benchmark::State& s) { runStrokes(s, false, kMirror, 720); }
void BM_EmitMirrorBruteForce(benchmark::State& s) { runStrokes(s, true, kMirror, 720); }
void BM_EmitRadial16(benchmark::State& s) { runStrokes(s, false, kRadial16, 720); }
void BM_EmitRadial16BruteForce(benchmark::State& s) { runStrokes(s, true, kRadial16, 720); }

BENCHMARK(BM_EmitPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPlainBruteForce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitMirror)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitMirrorBruteForce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitRadial16)->Unit(benchmark::kMillisecond);
// Pinned to one iteration because each dab scans all 100,000 triangles again for every query of
// every copy.
BENCHMARK(BM_EmitRadial16BruteForce)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tsln::bench

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the driver's airbrush timer needs an application object
    // Pairs are given by benchmark name, so renaming a function above means changing its string
    // here too.
    return tsln::bench::runBenchmarksWithRatios(argc, argv,
                                                {{"BM_EmitPlain", "BM_EmitPlainBruteForce", "plain stroke"},
                                                 {"BM_EmitMirror", "BM_EmitMirrorBruteForce", "mirror stroke"},
                                                 {"BM_EmitRadial16", "BM_EmitRadial16BruteForce", "16 radial copies"}});
}
