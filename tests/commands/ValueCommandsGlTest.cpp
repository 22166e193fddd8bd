// Property rows of the value edits (see gl/CommandPropertyHarness.h).
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"

namespace tsln::test {
namespace {

using F = StandardFixture;

// A layer property edit as the layers panel makes it: the setter finds the layer again by set and id.
std::unique_ptr<Command> opacityEdit(CommandContext& c, int set, std::uint32_t layerId, float value)
{
    // The lambdas outlive this call because the command keeps them, so they capture these plain
    // pointers by value and not the context reference c.
    Project* project = &c.project;
    CommandViewport* view = &c.view.session();
    // Read before the command exists, as this is the value undo writes back. The result is not
    // checked for null, so set and layerId must name an existing layer.
    const float old = findTargetLayer(project, set, layerId)->opacity;
    return std::make_unique<ScalarEditCommand>(
        "Edit Layer Opacity", fieldMergeKey(MergeRecord::Layer, {set, layerId}, 4), old, value,
        [project, set, layerId](float v) {
            // Looked up at write time, so no Layer pointer is held that a change to the layer list
            // could leave dangling. A layer that is gone makes the write a no-op.
            if (Layer* layer = findTargetLayer(project, set, layerId))
                layer->opacity = v;
        },
        [view, set] {
            view->mark(render::FrameDirtyMarks::layers());
            view->mark(render::FrameDirtyMarks::compositeOf(set, false, false));
        });
}

const CommandRowRegistrar kValueRows({
    {"FillBaseColor",
     [](CommandContext& c) {
         const Layer* base = findTargetLayer(&c.project, 0, F::kBase);
         return std::make_unique<FillBaseColorCommand>(
             &c.project, &c.view.session(), 0, F::kBase, 0, base->channelFills[0],
             std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.5f}, "Base Color");
     }},
    {"FillBaseColorOfTheSecondSet",
     [](CommandContext& c) {
         // Set 1 has a layer with the same id as set 0, so an edit that ignored the set index
         // would change the wrong fill.
         const Layer* base = findTargetLayer(&c.project, 1, F::kBase);
         return std::make_unique<FillBaseColorCommand>(&c.project, &c.view.session(), 1, F::kBase, 1,
                                                       base->channelFills[1],
                                                       std::array<float, 4>{0.9f, 0.9f, 0.9f, 1.0f}, nullptr);
     }},
    {"ScalarEditOpacityOfABakedLayer", [](CommandContext& c) { return opacityEdit(c, 0, F::kBaked, 0.25f); }},
    {"ToggleVisibilityOfAReplayedLayer",
     [](CommandContext& c) {
         Project* project = &c.project;
         CommandViewport* view = &c.view.session();
         // ToggleBoolCommand reads this getter while it is constructed, so the layer must already
         // exist; only the setter tolerates a missing one.
         return std::make_unique<ToggleBoolCommand>(
             "Toggle Layer Visibility", [project] { return findTargetLayer(project, 0, F::kPainted)->visible; },
             [project](bool v) {
                 if (Layer* layer = findTargetLayer(project, 0, F::kPainted))
                     layer->visible = v;
             },
             [view] { markBoth(view, 0); });
     }},
});

} // namespace
} // namespace tsln::test
