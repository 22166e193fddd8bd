// Paint-mesh load of a generated one-million-triangle OBJ with UVs, next to a bare Assimp import of
// the same file with the same post-processing flags, and the tangent stage (corner expansion and
// tangents, spread over every core) on its own. Then prints the ratio load / bare import (target:
// at most 1.15).
#include "mesh/MeshLoader.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kColumns = 708;
constexpr int kRows = 707; // 708 x 707 quads = 1,001,112 triangles
// The loader's paint-mesh steps, validation first.
constexpr unsigned kPaintFlags = aiProcess_ValidateDataStructure | aiProcess_Triangulate
                                 | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals
                                 | aiProcess_ImproveCacheLocality | aiProcess_FlipUVs | aiProcess_GlobalScale
                                 | aiProcess_GenBoundingBoxes;

// A wavy height field with one UV per grid point, written once per run.
const std::string& objPath()
{
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath("grid.obj").toStdString();
        FILE* f = std::fopen(p.c_str(), "w");
        if (!f)
            return std::string();
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) {
                const double x = double(c) / kColumns, y = double(r) / kRows;
                std::fprintf(f, "v %.6f %.6f %.6f\n", x, y, 0.05 * std::sin(9.0 * x) * std::cos(7.0 * y));
            }
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c)
                std::fprintf(f, "vt %.6f %.6f\n", double(c) / kColumns, double(r) / kRows);
        auto id = [](int c, int r) { return r * (kColumns + 1) + c + 1; };
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const int a = id(c, r), b = id(c + 1, r), d = id(c + 1, r + 1), e = id(c, r + 1);
                std::fprintf(f, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a, d, d, e, e);
            }
        std::fclose(f);
        return p;
    }();
    return path;
}

// Argument 1: the loader's steps; 0: without the validation step, for its cost.
void BM_BareAssimpReadFile(benchmark::State& state)
{
    const unsigned flags = state.range(0) ? kPaintFlags : kPaintFlags & ~unsigned(aiProcess_ValidateDataStructure);
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(objPath(), flags);
        if (!scene)
            state.SkipWithError(importer.GetErrorString());
        benchmark::DoNotOptimize(scene);
    }
}

void BM_MeshLoaderLoad(benchmark::State& state)
{
    for (auto _ : state) {
        std::string error;
        auto mesh = tsln::MeshLoader::load(objPath(), error);
        if (!mesh)
            state.SkipWithError(error.c_str());
        else
            state.counters["triangles"] = double(mesh->indices.size() / 3);
        benchmark::DoNotOptimize(mesh);
    }
}

// Corner expansion and tangents alone, on the indexed mesh the importer hands over.
void BM_TangentStage(benchmark::State& state)
{
    std::string error;
    const auto indexed = tsln::MeshLoader::load(objPath(), error, true);
    if (!indexed) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tsln::Mesh mesh = *indexed;
        state.ResumeTiming();
        tsln::MeshLoader::unindexAndRunMikktspace(mesh);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
}

BENCHMARK(BM_BareAssimpReadFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshLoaderLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TangentStage)->Unit(benchmark::kMillisecond)->Iterations(3);

double millisOf(auto&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The ratio is taken from rounds that run the three imports in turn, each figure the fastest of its
// rounds, so that other work on the machine weighs on both sides alike.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    constexpr int kRounds = 5;
    double bare = 1e300, unvalidated = 1e300, load = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        for (const unsigned flags : {kPaintFlags, kPaintFlags & ~unsigned(aiProcess_ValidateDataStructure)}) {
            const double ms = millisOf([&] {
                Assimp::Importer importer;
                benchmark::DoNotOptimize(importer.ReadFile(objPath(), flags));
            });
            double& best = flags == kPaintFlags ? bare : unvalidated;
            best = std::min(best, ms);
        }
        load = std::min(load, millisOf([] {
                            std::string error;
                            benchmark::DoNotOptimize(tsln::MeshLoader::load(objPath(), error));
                        }));
    }
    std::printf("\nfastest of %d interleaved rounds:\nbare Assimp ReadFile: %.1f ms (without validation %.1f ms)\n"
                "MeshLoader::load:     %.1f ms\nratio load / bare:    %.2f (target <= 1.15), against the unvalidated "
                "import %.2f\n",
                kRounds, bare, unvalidated, load, load / bare, load / unvalidated);
    benchmark::Shutdown();
    return 0;
}
