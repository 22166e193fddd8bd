// The undo byte budget against the allocator's own count: large gradient and baked-stroke steps,
// whose images only the commands hold, report what their creation allocated, the stack keeps
// no more than its budget plus the newest step, and dropped steps give their memory back once the
// view's queue has been applied. Catches uncounted images and deep copies where sharing is meant.
#include "DefaultSetIds.h"
#include "FakeCommandView.h"

#include "commands/CommandMemory.h"
#include "commands/GradientCommand.h"
#include "commands/PaintStrokeCommand.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tsln::test {
namespace {

constexpr int kSide = 4096;
constexpr std::uint64_t kImageBytes = std::uint64_t(kSide) * kSide * 4;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Bytes the allocator has handed out and not yet taken back.
std::uint64_t bytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd);
#endif
}

QImage image(int grey)
{
    QImage i(kSide, kSide, QImage::Format_RGBA8888);
    i.fill(QColor(grey, grey, grey, 255));
    return i;
}

TEST(CommandMemoryTest, TheStackHoldsItsBudgetPlusTheNewestStepAsTheAllocatorCountsIt)
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Front", kSide));
    FakeCommandView view;
    UndoStack& stack = project->undoStack;
    stack.setMinSteps(1);
    stack.setMaxSteps(3);
    stack.setByteBudget(300 * kMiB);
    const std::uint64_t tolerance = kMiB; // allocator bookkeeping and small objects

    const std::uint64_t baseline = bytesInUse();
    for (int step = 0; step < 6; ++step) {
        const std::uint64_t beforeCreation = bytesInUse();
        std::unique_ptr<Command> command;
        if (step % 2 == 0) {
            command = std::make_unique<GradientCommand>(&view, project.get(), 0, kLayer, 0, image(step), image(step + 1),
                                                        "Gradient Fill");
        } else {
            auto& recipe = project->textureSets[0].layerStack.findLayer(kLayer)->strokes;
            auto stroke = std::make_unique<PaintStrokeCommand>(&view, project.get(), 0, kLayer,
                                                               PaintStrokeCommand::Target::Content, 0, recipe.size());
            recipe.emplace_back();
            stroke->setStrokeEndCount(recipe.size());
            stroke->setBakedPixelHistory({0, 1}, {image(step), image(step + 1)}, {image(step + 2), image(step + 3)});
            command = std::move(stroke);
        }
        const std::uint64_t created = bytesInUse() - beforeCreation;
        const std::uint64_t reported = command->approxBytes();
        EXPECT_EQ(reported, (step % 2 == 0 ? 2 : 4) * kImageBytes) << "step " << step;
        EXPECT_LE(created, reported + tolerance) << "step " << step << " holds memory it does not count";
        EXPECT_GE(created + tolerance, reported) << "step " << step;

        stack.push(std::move(command));
        view.queue.clear(); // the next frame applies the queue and lets go of its images
        const std::uint64_t held = bytesInUse() - baseline;
        const std::uint64_t newest = stack.undoCommands.back()->approxBytes();
        EXPECT_LE(held, 300 * kMiB + newest + tolerance) << "step " << step;
        EXPECT_LE(stack.undoCommands.size(), 3u);
        EXPECT_NEAR(double(held), double(stack.approxBytesInUse()), double(tolerance))
            << "step " << step << ": dropped steps must give their memory back";
    }

    // Undo queues the before images by sharing, not by copying: nothing is allocated for them
    // beyond the stroke's records, which the undone step now holds.
    const std::uint64_t beforeUndo = bytesInUse();
    stack.undo();
    EXPECT_FALSE(view.queue.empty());
    EXPECT_LT(bytesInUse() - beforeUndo, tolerance);

    stack.clear();
    view.queue.clear();
    EXPECT_LT(bytesInUse() - baseline, tolerance) << "a cleared history keeps nothing";
}

} // namespace
} // namespace tsln::test
