#pragma once

#include "export/ExportPreset.h"

#include <vector>

namespace tsln {

// The presets an export can choose from: the built-ins first, then the user's own, which live in
// the settings store under "export/userPresets" as one compact JSON text and are written whole
// after every change. The export dialog holds one and adds its widgets around it.
struct ExportPresetList
{
    // Starts with the built-in presets; loadUserPresets appends the stored ones.
    ExportPresetList();

    std::vector<ExportPreset> presets;
    int builtinCount = 0;       // built-ins at the head of `presets`; never removed or reordered
    int activePresetIndex = -1; // -1 for none

    // Appends the stored user presets in stored order. A value that cannot be read adds none.
    void loadUserPresets();

    // Replaces the stored value with the presets from `builtinCount` on. A stored value that could
    // not be read is first kept under "export/userPresets.unreadable", with one warning. False,
    // with a warning naming the settings file, when the store did not take the write.
    bool persistUserPresets() const;

    // persistUserPresets for a user preset's index; true without writing for a built-in one.
    bool persistIfUser(int presetIndex) const;

    // Appends a copy, makes it active, persists and returns its index; `persisted` (when given)
    // receives whether the store took the write.
    int addUserPreset(const ExportPreset& preset, bool* persisted = nullptr);
};

} // namespace tsln
