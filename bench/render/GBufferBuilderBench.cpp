// Cost of the UV-space G-buffer cache on a cube of six tessellated faces (six UV islands that meet
// along seams): building an entry against the bare CPU raster of the same outputs, building the
// smoothing inputs against the CPU seam map and surface grid alone, and a cache hit against one
// hash-map lookup; and what making the surface grid's entry buffer of a 2048 canvas costs, empty or
// with its data, against filling it in chunks and a memcpy. Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_GBufferBuilder
#include "mesh/IslandMap.h"
#include "mesh/Mesh.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/UvRaster.h"
#include "render/GBufferBuilder.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <QLoggingCategory>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace tsln;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// Faces of edge 2 around the origin, each a cells x cells grid in its own cell of a 3 x 2 atlas.
Mesh makeAtlasCube(int cells)
{
    Mesh mesh;
    const float faces[6][3][3] = {
        {{1, -1, 1}, {0, 0, -2}, {0, 2, 0}}, {{-1, -1, -1}, {0, 0, 2}, {0, 2, 0}},
        {{-1, 1, 1}, {2, 0, 0}, {0, 0, -2}}, {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
        {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}}, {{1, -1, -1}, {-2, 0, 0}, {0, 2, 0}},
    };
    for (int f = 0; f < 6; ++f) {
        const auto& face = faces[f];
        float n[3] = {face[1][1] * face[2][2] - face[1][2] * face[2][1], face[1][2] * face[2][0] - face[1][0] * face[2][2],
                      face[1][0] * face[2][1] - face[1][1] * face[2][0]};
        for (float& x : n)
            x /= 4.0f;
        const float u0 = float(f % 3) / 3.0f + 0.01f, v0 = float(f / 3) / 2.0f + 0.01f;
        const float du = 1.0f / 3.0f - 0.02f, dv = 0.5f - 0.02f;
        auto vertex = [&](int i, int j) {
            Mesh::Vertex v;
            const float s = float(i) / cells, t = float(j) / cells;
            for (int k = 0; k < 3; ++k) {
                v.position[k] = face[0][k] + s * face[1][k] + t * face[2][k];
                v.normal[k] = n[k];
            }
            v.uv[0] = u0 + s * du;
            v.uv[1] = v0 + t * dv;
            return v;
        };
        for (int j = 0; j < cells; ++j) {
            for (int i = 0; i < cells; ++i) {
                for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}) {
                    mesh.indices.push_back(uint32_t(mesh.vertices.size()));
                    mesh.vertices.push_back(vertex(i + a, j + b));
                }
            }
        }
    }
    mesh.subMeshes.push_back({"cube", 0, uint32_t(mesh.indices.size()), 0});
    mesh.materialNames = {"Material"};
    for (int k = 0; k < 3; ++k) {
        mesh.boundsMin[k] = -1.0f;
        mesh.boundsMax[k] = 1.0f;
    }
    return mesh;
}

const std::shared_ptr<const Mesh>& benchMesh()
{
    // 110 592 triangles
    static const std::shared_ptr<const Mesh> mesh = std::make_shared<const Mesh>(makeAtlasCube(96));
    return mesh;
}

void BM_BuildEntry(benchmark::State& state)
{
    const int res = int(state.range(0));
    render::GBufferBuilder builder(g_gl);
    for (auto _ : state) {
        builder.invalidateAll();
        benchmark::DoNotOptimize(builder.gbufferFor(0, benchMesh(), res).worldPosTex);
        g_gl->glFinish(); // the uploads are part of the build
    }
    builder.shutdown();
}

void BM_RasterReference(benchmark::State& state)
{
    const int res = int(state.range(0));
    std::vector<uint8_t> coverage, conservative;
    std::vector<float> pos, normal, tangent;
    for (auto _ : state) {
        UvRasterOutputs outputs;
        outputs.coverageMask = &coverage;
        outputs.conservativeMask = &conservative;
        outputs.worldPos = &pos;
        outputs.worldNormal = &normal;
        outputs.worldTangent = &tangent;
        computeUvRaster(*benchMesh(), res, 0, outputs);
        benchmark::DoNotOptimize(pos.data());
    }
}

void BM_SmoothAux(benchmark::State& state)
{
    const int res = int(state.range(0));
    render::GBufferBuilder builder(g_gl);
    for (auto _ : state) {
        state.PauseTiming();
        builder.invalidateAll();
        builder.gbufferFor(0, benchMesh(), res);
        g_gl->glFinish();
        state.ResumeTiming();
        benchmark::DoNotOptimize(builder.ensureSmoothAux(0).localWidthTex);
        g_gl->glFinish();
    }
    builder.shutdown();
}

void BM_SeamAndGridReference(benchmark::State& state)
{
    const int res = int(state.range(0));
    std::vector<uint8_t> coverage;
    std::vector<float> pos;
    UvRasterOutputs outputs;
    outputs.coverageMask = &coverage;
    outputs.worldPos = &pos;
    computeUvRaster(*benchMesh(), res, 0, outputs);
    const Mesh& mesh = *benchMesh();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SeamSourceMap::compute(res, coverage, pos, mesh.boundsMin, mesh.boundsMax, 64).data());
        benchmark::DoNotOptimize(SurfaceGrid::build(res, coverage, pos, mesh.boundsMin, mesh.boundsMax).texelCount);
    }
}

void BM_CacheHit(benchmark::State& state)
{
    render::GBufferBuilder builder(g_gl);
    for (int set = 0; set < 4; ++set)
        builder.gbufferFor(set, benchMesh(), 64);
    int set = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.gbufferFor(set, benchMesh(), 64).worldPosTex);
        set = (set + 1) & 3;
    }
    builder.shutdown();
}

void BM_HashLookupReference(benchmark::State& state)
{
    std::unordered_map<int, int> map{{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    int set = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(set)->second);
        set = (set + 1) & 3;
    }
}

// The surface grid's entry buffer of a 2048 canvas (16 bytes a texel) made as the first request of
// the smoothing inputs makes it: storage created with its data (arg 0), or empty (arg 1), the part
// no chunked fill could spread; beside filling the empty storage 4 MiB a call (the longest call is
// the time) and a memcpy of the same bytes.
constexpr size_t kGridEntryBytes = size_t(2048) * 2048 * 16;
constexpr size_t kFillChunk = size_t(4) << 20;

void BM_GridEntryBufferCreate(benchmark::State& state)
{
    const std::vector<uint8_t> data(kGridEntryBytes, 3);
    const bool empty = state.range(0) != 0;
    for (auto _ : state) {
        GLuint buffer = 0;
        g_gl->glCreateBuffers(1, &buffer);
        g_gl->glNamedBufferStorage(buffer, GLsizeiptr(kGridEntryBytes), empty ? nullptr : data.data(),
                                   empty ? GL_DYNAMIC_STORAGE_BIT : 0);
        g_gl->glFinish();
        state.PauseTiming();
        g_gl->glDeleteBuffers(1, &buffer);
        g_gl->glFinish();
        state.ResumeTiming();
    }
}

void BM_GridEntryBufferFillChunk(benchmark::State& state)
{
    const std::vector<uint8_t> data(kGridEntryBytes, 3);
    GLuint buffer = 0;
    g_gl->glCreateBuffers(1, &buffer);
    g_gl->glNamedBufferStorage(buffer, GLsizeiptr(kGridEntryBytes), nullptr, GL_DYNAMIC_STORAGE_BIT);
    g_gl->glFinish();
    for (auto _ : state) {
        double longest = 0.0;
        for (size_t offset = 0; offset < kGridEntryBytes; offset += kFillChunk) {
            const auto start = std::chrono::steady_clock::now();
            g_gl->glNamedBufferSubData(buffer, GLintptr(offset), GLsizeiptr(kFillChunk), data.data() + offset);
            g_gl->glFinish();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.SetIterationTime(longest);
    }
    g_gl->glDeleteBuffers(1, &buffer);
}

void BM_GridEntryMemcpyReference(benchmark::State& state)
{
    const std::vector<uint8_t> data(kGridEntryBytes, 3);
    std::vector<uint8_t> copy(kGridEntryBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), kGridEntryBytes);
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK(BM_BuildEntry)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RasterReference)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SmoothAux)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SeamAndGridReference)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CacheHit);
BENCHMARK(BM_HashLookupReference);
BENCHMARK(BM_GridEntryBufferCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GridEntryBufferFillChunk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GridEntryMemcpyReference)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    const tsln::bench::BenchGlSession session("GBufferBuilderBench", argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false")); // per-build statistics lines
    g_gl = session.gl();
    if (!g_gl)
        return 1;
    return tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_BuildEntry/1024", "BM_RasterReference/1024", "entry build at 1024"},
        {"BM_BuildEntry/2048", "BM_RasterReference/2048", "entry build at 2048"},
        {"BM_SmoothAux/1024", "BM_SeamAndGridReference/1024", "smoothing inputs at 1024"},
        {"BM_CacheHit", "BM_HashLookupReference", "cache hit"},
        {"BM_GridEntryBufferCreate/0", "BM_GridEntryMemcpyReference", "64 MiB grid entry buffer made with its data"},
        {"BM_GridEntryBufferCreate/1", "BM_GridEntryBufferCreate/0", "the same buffer made empty"},
        {"BM_GridEntryBufferFillChunk", "BM_GridEntryBufferCreate/1", "longest 4 MiB fill of the empty buffer"},
    });
}
