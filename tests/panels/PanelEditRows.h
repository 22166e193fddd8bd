#pragma once

// One row per kind of field the panel edit helpers take (layer, mask and effect entry, entry
// parameter by its table row, texture set, a layer's channel; numbers and flags), shared by the
// gate, merge and removal tests and the GL do/undo/redo test.
#include "panels/PanelEdits.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tsln {
class PanelContext;
class Project;
} // namespace tsln

namespace tsln::test {

struct EditTarget
{
    int set = 0;
    std::uint32_t layer = 0;
    EntryStack stack = EntryStack::Mask;
    std::uint32_t entry = 0;
    int channel = 0;
};

enum class TargetKind { Layer, Entry, TextureSet, Channel };

struct PanelEditRow
{
    std::string name;
    TargetKind kind;
    bool flag = false;
    float first = 0.0f;  // numbers: the value of a first edit and of a second one
    float second = 0.0f;
    // One edit of the row's field at `target` (flags toggle and ignore the value); whether it pushed.
    std::function<bool(PanelContext&, const EditTarget&, float)> push;
    // The field at `target` as a number (flags 0 or 1); NaN when the target is missing.
    std::function<float(Project&, const EditTarget&)> read;
};

const std::vector<PanelEditRow>& panelEditRows();

// Takes the row kind's target away behind the undo stack's back: the layer (layer and channel
// rows), the entry or the texture set.
void removeTarget(Project& project, TargetKind kind, const EditTarget& target);

// Gives layer `layerId` of set `set` a mask (when it has none) and appends a Levels filter to it
// and a Levels effect; returns the ids of the two entries.
struct LevelsEntries
{
    std::uint32_t maskEntry = 0;
    std::uint32_t effectEntry = 0;
};
LevelsEntries addLevelsEntries(Project& project, int set, std::uint32_t layerId);

} // namespace tsln::test
