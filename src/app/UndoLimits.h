#pragma once

#include <cstdint>

namespace tsln {

// The history limits as the undo stack takes them, from the stored preferences: at least one step
// kept, a maximum never below that minimum and a budget of at least 16 MB.
struct UndoLimits
{
    std::int32_t minSteps = 10;
    std::int32_t maxSteps = 100;
    std::uint64_t byteBudget = 512ull * 1048576ull;

    static UndoLimits fromStored(int minSteps, int maxSteps, int budgetMb);
    // Reads undo/minSteps (10), undo/maxSteps (100) and undo/byteBudgetMB (512).
    static UndoLimits fromSettings();
};

} // namespace tsln
