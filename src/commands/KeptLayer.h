#pragma once

#include "commands/CommandMemory.h"
#include "model/Layer.h"
#include "model/LayerStack.h"

#include <cstdint>

namespace tsln {

// The copy of a layer subtree that a creating command takes after its first redo (and again before
// each undo), so later redos put back the same layer with the same ids. `bytes` is counted once,
// at capture, for approxBytes.
struct KeptLayer
{
    Layer layer;
    bool has = false;
    std::uint64_t bytes = 0;

    void keep(const Layer& source)
    {
        layer = source;
        has = true;
        bytes = layerBytes(layer);
    }

    // A creating command's undo: keeps the layer as the document holds it now (edits made to it
    // since come back with the next redo), then takes it out of the stack.
    void takeOut(LayerStack& stack, std::uint32_t id)
    {
        if (const Layer* current = stack.findLayer(id))
            keep(*current);
        stack.removeLayer(id);
    }
};

} // namespace tsln
