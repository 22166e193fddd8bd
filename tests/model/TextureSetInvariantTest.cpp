// Property test: random sequences of layer, mask, effect and channel edits, checked after every
// step against the invariants the rest of the system relies on: unique layer ids below the
// counter, a selection that names something that exists, consistent entry stacks, and every
// paint and fill layer aligned with the channel list.
#include "model/TextureSet.h"
#include "support/TextureSetInvariants.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

using namespace tsln;
using Target = LayerStack::EditTarget;

namespace {

// Owns one texture set and applies random edits to it. Every random choice comes from rng_, seeded
// once, so with the same standard library a seed and a step number reproduce a failure. Adding,
// removing or reordering a pick() call changes the whole sequence that follows for a seed.
class Editor
{
public:
    explicit Editor(uint32_t seed) : rng_(seed), set_(TextureSet::makeDefault("Mat", 256)) {}

    const TextureSet& set() const { return set_; }
    const std::string& lastOp() const { return lastOp_; }

    // Applies one randomly chosen edit and describes it in lastOp_ for the failure message.
    // Numbers 6 and 7 share the reparent case and 20 and 21 both reach the default, so those edits
    // come up twice as often. A case that breaks early, because the drawn id names no layer,
    // leaves lastOp_ empty.
    void step()
    {
        LayerStack& stack = set_.layerStack;
        // Read before the edit, so new layers get one slot per existing channel. The channel cases
        // also use it as an upper bound: with 5 channels, pick(-1, channelCount) gives -1 to 5,
        // one step outside the valid range at each end.
        const int channelCount = static_cast<int>(set_.channels.size());
        std::ostringstream op;
        switch (pick(0, 21)) {
        case 0:
            op << "addPaint " << stack.addPaintLayer("p", channelCount);
            break;
        case 1:
            op << "addFill " << stack.addFillLayer("f", {0.2f, 0.4f, 0.6f, 1.0f}, channelCount);
            break;
        case 2: {
            const uint32_t parent = anyParent();
            op << "addFolder in " << parent << " -> " << stack.addFolder("d", parent);
            break;
        }
        case 3: {
            const uint32_t id = anyId();
            op << "remove " << id << " -> " << stack.removeLayer(id);
            break;
        }
        case 4: { // removal followed by its undo, which puts the snapshot back with its ids
            const uint32_t id = anyId();
            auto where = stack.locateInTree(id);
            if (!where)
                break;
            // The layer, its parent and its index are copied out first, because removeLayer
            // changes the tree that `where` was looked up in.
            const Layer snapshot = where->siblings[where->index];
            const uint32_t parent = where->parentId;
            const int index = where->index;
            stack.removeLayer(id);
            stack.insertLayerExactAt(parent, index, snapshot);
            op << "remove+restore " << id << " at " << parent << "/" << index;
            break;
        }
        case 5: {
            const uint32_t id = anyId();
            const int delta = pick(-3, 3);
            stack.reorderLayer(id, delta);
            op << "reorder " << id << " by " << delta;
            break;
        }
        case 6:
        case 7: {
            const uint32_t id = anyId();
            const uint32_t parent = anyParent();
            // The index may be negative or past the end, and the parent may be the layer itself,
            // one of its descendants or a layer that is no folder. The tree has to stay consistent
            // whether the move is carried out or refused.
            const int index = pick(-2, 6);
            op << "reparent " << id << " to " << parent << "/" << index << " -> "
               << stack.reparentLayer(id, parent, index);
            break;
        }
        case 8: {
            // The source lives in the same tree that receives the copy, so the insertion has to
            // cope with an argument that may sit in the very list it grows, or with a parent
            // inside the source.
            const Layer* source = stack.findLayer(anyId());
            if (!source)
                break;
            const uint32_t parent = anyParent();
            op << "copy " << source->id << " into " << parent << " -> "
               << stack.insertLayerCopyAt(parent, pick(-1, 5), *source);
            break;
        }
        case 9: {
            const uint32_t id = anyId();
            const auto target = static_cast<Target>(pick(0, 3));
            stack.setActiveLayer(id, target);
            op << "setActive " << id << " " << static_cast<int>(target);
            break;
        }
        case 10: {
            // The kind is drawn from the full range, so it is often one the set already has.
            // addChannel then answers -1 and must change nothing.
            const auto kind = static_cast<ChannelKind>(pick(0, kChannelKindCount - 1));
            const int index = pick(-2, 9);
            op << "addChannel " << static_cast<int>(kind) << " at " << index << " -> "
               << set_.addChannel(makeDefaultChannel(kind), index);
            break;
        }
        case 11: {
            const int index = pick(-1, channelCount);
            set_.removeChannel(index);
            op << "removeChannel " << index;
            break;
        }
        case 12: {
            const int from = pick(-1, channelCount), to = pick(-1, channelCount);
            set_.reorderChannel(from, to);
            op << "reorderChannel " << from << " to " << to;
            break;
        }
        case 13: {
            const uint32_t id = anyId();
            stack.addMask(id, pick(0, 1) == 1);
            op << "addMask " << id;
            break;
        }
        case 14: {
            const uint32_t id = anyId();
            stack.removeMask(id);
            op << "removeMask " << id;
            break;
        }
        case 15: {
            const uint32_t id = anyId();
            uint32_t entry = 0;
            switch (pick(0, 2)) {
            case 0: entry = stack.addMaskGenerator(id, static_cast<GeneratorType>(pick(0, 10))); break;
            case 1: entry = stack.addMaskFilter(id, static_cast<FilterType>(pick(0, 5))); break;
            default: entry = stack.addMaskPaint(id); break;
            }
            op << "addMaskEntry " << id << " -> " << entry;
            break;
        }
        case 16: {
            const uint32_t id = anyId();
            // The fill effect is built with one colour per current channel, which later channel
            // edits must keep in step.
            const uint32_t entry = pick(0, 1) ? stack.addLayerEffect(id, static_cast<FilterType>(pick(0, 4)))
                                              : stack.addLayerFillEffect(
                                                    id, std::vector<std::array<float, 4>>(channelCount, {1, 1, 1, 1}));
            // Selecting the new entry at once gives later removals and reorders a selected effect
            // to deal with. An id of 0 means no entry was made, so there is nothing to select.
            if (entry)
                stack.setActiveLayerEffectEntry(id, entry);
            op << "addEffect " << id << " -> " << entry;
            break;
        }
        case 17: {
            // Entry ids are drawn blindly from a small range rather than read from the layer, so
            // both hits and misses occur.
            const uint32_t id = anyId(), entry = static_cast<uint32_t>(pick(0, 18));
            stack.removeMaskEntry(id, entry);
            op << "removeMaskEntry " << id << "/" << entry;
            break;
        }
        case 18: {
            const uint32_t id = anyId(), entry = static_cast<uint32_t>(pick(0, 18));
            stack.removeLayerEffectEntry(id, entry);
            op << "removeEffectEntry " << id << "/" << entry;
            break;
        }
        case 19: {
            const uint32_t id = anyId(), entry = static_cast<uint32_t>(pick(0, 18));
            const int offset = pick(-4, 4);
            // One step edits both stacks, with the same entry id and opposite offsets, so a
            // failure reported for it can come from either call.
            stack.reorderMaskEntry(id, entry, offset);
            stack.reorderLayerEffectEntry(id, entry, -offset);
            op << "reorderEntries " << id << "/" << entry << " by " << offset;
            break;
        }
        default: {
            const uint32_t id = anyId(), entry = static_cast<uint32_t>(pick(0, 18));
            if (pick(0, 1))
                stack.setActiveMaskEntry(id, entry);
            else
                stack.setActiveLayerEffectEntry(id, entry);
            op << "setActiveEntry " << id << "/" << entry;
            break;
        }
        }
        lastOp_ = op.str();
    }

private:
    // Both ends are inclusive, and lo must not exceed hi, or the distribution's behaviour is
    // undefined.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Mostly ids that exist, sometimes ones that do not.
    uint32_t anyId()
    {
        // Gathers the ids of the whole tree, folders included, on each call, since any earlier
        // step may have changed them.
        std::vector<uint32_t> ids;
        set_.layerStack.forEachLayerConst([&](const Layer& l, int) { ids.push_back(l.id); }, true);
        // The empty check comes first because the last line would otherwise ask for pick(0, -1).
        // About one call in ten draws from 0 to two past the counter: with nextLayerId at 8 that
        // is 0 to 10, which covers ids already removed and ids not yet handed out.
        if (ids.empty() || pick(0, 9) == 0)
            return static_cast<uint32_t>(pick(0, static_cast<int>(set_.layerStack.nextLayerId) + 2));
        return ids[pick(0, static_cast<int>(ids.size()) - 1)];
    }

    // Parent 0 stands for the top level and is chosen one time in four. Otherwise any id will do,
    // so paint and fill layers are offered as parents too.
    uint32_t anyParent() { return pick(0, 3) == 0 ? 0 : anyId(); }

    std::mt19937 rng_;
    TextureSet set_;
    std::string lastOp_;
};

} // namespace

TEST(TextureSetInvariantTest, RandomEditSequencesKeepTheTreeConsistent)
{
    // Each seed starts from a fresh default set and runs 300 edits, 18,000 steps in all. Later
    // steps work on whatever the earlier ones left behind, which is how unusual trees arise.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Editor editor(seed);
        tsln::test::expectTextureSetInvariants(editor.set(), "start");
        for (int i = 0; i < 300; ++i) {
            editor.step();
            const std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(i)
                                        + " (" + editor.lastOp() + ")";
            tsln::test::expectTextureSetInvariants(editor.set(), context);
            // HasFailure also sees non-fatal failures raised inside the helper, and returning
            // skips the remaining seeds as well.
            if (::testing::Test::HasFailure())
                return; // the first broken step says the most
        }
    }
}
