// Rows of the command property test for the layer-tree steps: each is pushed on the layer-tree
// fixture and checked through do, undo and redo with frames between them (the frame after do drops
// the textures of removed layers, which the undo must bring back), and through save-and-reopen.
#include "commands/FolderCommands.h"
#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/MergeDownCommand.h"
#include "commands/MergeKey.h"
#include "LayerTreeFixture.h"

namespace tsln::test {
namespace {

using F = StandardFixture;
using T = LayerTreeFixture;
using Make = std::function<std::unique_ptr<Command>(CommandContext&)>;

CommandPropertyRow row(std::string name, Make make, bool restoresSelection, bool changesState = true)
{
    CommandPropertyRow r;
    r.name = std::move(name);
    r.make = std::move(make);
    r.fixture = buildLayerTreeFixture;
    r.restoresSelectionState = restoresSelection;
    r.changesState = changesState;
    return r;
}

template <typename C, typename... Args>
Make make(int set, Args... args)
{
    return [=](CommandContext& c) -> std::unique_ptr<Command> {
        return std::make_unique<C>(&c.project, &c.view.session(), set, args...);
    };
}

const CommandRowRegistrar kLayerTreeRows({
    row("AddPaintLayer", make<AddLayerCommand>(0, LayerKind::Paint, false), true),
    row("AddFillLayer", make<AddLayerCommand>(0, LayerKind::Fill, false), true),
    row("AddPreLitLayer", make<AddLayerCommand>(1, LayerKind::Fill, true), true),
    row("RemoveBakedLayer", make<RemoveLayerCommand>(0, F::kBaked), true),
    row("RemoveFolder", make<RemoveLayerCommand>(0, F::kFolder), true),
    row("RemoveMaskedChild", make<RemoveLayerCommand>(0, T::kMasked), true),
    row("RemovePaintedLayer", make<RemoveLayerCommand>(1, F::kPainted), true),
    // Undo makes the source active, which was not active before.
    row("DuplicateFolder", make<DuplicateLayerCommand>(0, F::kFolder), false),
    row("DuplicateBakedLayer", make<DuplicateLayerCommand>(0, F::kBaked), false),
    row("DuplicatePaintedLayer", make<DuplicateLayerCommand>(1, F::kPainted), true),
    row("ReorderLayerDown", make<ReorderLayerCommand>(0, F::kBaked, -2), true),
    row("ReorderTopmostUp", make<ReorderLayerCommand>(0, F::kFolder, 1), true, false),
    row("ReparentIntoFolder", make<ReparentLayerCommand>(0, F::kPainted, F::kFolder, 1u), true),
    row("ReparentOutOfFolder", make<ReparentLayerCommand>(0, T::kMasked, 0u, 0), true),
    row("ReparentFolderIntoItself", make<ReparentLayerCommand>(0, F::kFolder, F::kFolder, 0), true, false),
    row("RenameLayer", make<RenameLayerCommand>(0, F::kBaked, std::string("Baked"), std::string("Stone"),
                                                 fieldMergeKey(MergeRecord::Layer, {0, F::kBaked}, 1)), true),
    row("SetBlendMode", make<SetBlendModeCommand>(0, F::kPainted, BlendMode::Normal, BlendMode::Screen), true),
    row("SetColorTag", make<SetColorTagCommand>(0, F::kChild, 0u, 0xff2266ccu), true),
    row("AddFolderTopLevel", make<AddFolderCommand>(0, 0u, std::string("Folder")), true),
    row("AddFolderInFolder", make<AddFolderCommand>(0, F::kFolder, std::string("Folder")), true),
    row("UngroupFolder", make<UngroupFolderCommand>(0, F::kFolder), true),
    // Merged layers become active; undo makes the upper one active.
    row("MergeDownBakedOverPainted", make<MergeDownCommand>(0, F::kBaked), false),
    row("MergeDownMaskedInFolder", make<MergeDownCommand>(0, T::kMasked), false),
    row("MergeDownAppendsDabs", make<MergeDownCommand>(1, T::kDabs), false),
});

} // namespace
} // namespace tsln::test
