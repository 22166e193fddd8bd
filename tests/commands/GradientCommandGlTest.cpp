// Property rows of gradient fills, reprojections and external edits (see gl/CommandPropertyHarness.h).
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/GradientCommand.h"

namespace tsln::test {
namespace {

using F = StandardFixture;

// The before image is read from the session at the moment the command is built, so the layer must
// already hold the state that an undo should restore. The seeded fixture image is the after side.
std::unique_ptr<Command> gradient(CommandContext& c, int set, std::uint32_t layerId, int channel, int seed,
                                  const char* name)
{
    QImage before = c.view.session().readLayerPaint(set, layerId, channel);
    return std::make_unique<GradientCommand>(&c.view.session(), &c.project, set, layerId, channel,
                                             std::move(before), fixtureRgba(seed), name);
}

// The rows hold functions, not commands, so nothing is read until a context is passed in. The last
// row targets set 1, the others set 0.
const CommandRowRegistrar kGradientRows({
    {"GradientOnAReplayedLayer", [](CommandContext& c) { return gradient(c, 0, F::kPainted, 0, 21, "Gradient Fill"); }},
    {"GradientOnABakedLayer", [](CommandContext& c) { return gradient(c, 0, F::kBaked, 1, 22, "Gradient Fill"); }},
    {"ExternalEditOfTheSecondSet",
     [](CommandContext& c) { return gradient(c, 1, F::kPainted, 1, 23, "Apply External Edit (All Sets)"); }},
});

} // namespace
} // namespace tsln::test
