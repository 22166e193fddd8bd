// Undo plus redo of the two heaviest pixel steps at 4096²: a gradient (two channel images) and a
// stroke on a baked layer painting five channels (ten images). The commands only queue their
// snapshots for the view's next frame, sharing the images, so they should cost a small fraction of
// the reference: one memcpy of a single 4096² RGBA8 image. The GPU upload is the frame's work and
// is not timed.
#include "../render/RatioReporter.h"
#include "commands/FakeCommandView.h"

#include "commands/GradientCommand.h"
#include "commands/PaintStrokeCommand.h"
#include "model/Project.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tsln;

constexpr int kSide = 4096;
constexpr std::uint32_t kLayer = 2;

QImage image(int grey)
{
    QImage i(kSide, kSide, QImage::Format_RGBA8888);
    i.fill(QColor(grey, grey, grey, 255));
    return i;
}

std::unique_ptr<Project> benchProject()
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Front", kSide));
    project->textureSets[0].layerStack.findLayer(kLayer)->baked = true;
    return project;
}

// Undo then redo of the newest step; the view's queue is emptied as a frame would.
void undoRedo(benchmark::State& state, Project& project, tsln::test::FakeCommandView& view)
{
    for (auto _ : state) {
        project.undoStack.undo();
        project.undoStack.redo();
        benchmark::DoNotOptimize(view.queue.data());
        view.queue.clear();
        view.calls.clear();
    }
}

void BM_GradientUndoRedo(benchmark::State& state)
{
    auto project = benchProject();
    tsln::test::FakeCommandView view;
    project->undoStack.push(std::make_unique<GradientCommand>(&view, project.get(), 0, kLayer, 0, image(10),
                                                              image(200), "Gradient Fill"));
    view.queue.clear();
    undoRedo(state, *project, view);
}
BENCHMARK(BM_GradientUndoRedo)->Unit(benchmark::kMillisecond);

void BM_BakedStrokeUndoRedoFiveChannels(benchmark::State& state)
{
    auto project = benchProject();
    tsln::test::FakeCommandView view;
    auto& recipe = project->textureSets[0].layerStack.findLayer(kLayer)->strokes;
    auto stroke = std::make_unique<PaintStrokeCommand>(&view, project.get(), 0, kLayer,
                                                       PaintStrokeCommand::Target::Content, 0, recipe.size());
    recipe.resize(recipe.size() + 64); // the stroke's dabs
    stroke->setStrokeEndCount(recipe.size());
    std::vector<QImage> before, after;
    for (int c = 0; c < 5; ++c) {
        before.push_back(image(10 + c));
        after.push_back(image(100 + c));
    }
    stroke->setBakedPixelHistory({0, 1, 2, 3, 4}, std::move(before), std::move(after));
    project->undoStack.push(std::move(stroke));
    undoRedo(state, *project, view);
}
BENCHMARK(BM_BakedStrokeUndoRedoFiveChannels)->Unit(benchmark::kMillisecond);

void BM_MemcpyOneImageReference(benchmark::State& state)
{
    const QImage source = image(50);
    std::vector<uchar> target(size_t(source.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(target.data(), source.constBits(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOneImageReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_GradientUndoRedo", "BM_MemcpyOneImageReference", "gradient undo+redo 4096"},
        {"BM_BakedStrokeUndoRedoFiveChannels", "BM_MemcpyOneImageReference", "baked stroke undo+redo, 5 ch 4096"},
    });
}
