/*
 * Turns the stored undo preferences into usable limits, raising values that are too small instead
 * of refusing them.
 */
#include "UndoLimits.h"

#include <QSettings>

#include <algorithm>

namespace tsln {

UndoLimits UndoLimits::fromStored(int minSteps, int maxSteps, int budgetMb)
{
    UndoLimits limits;
    limits.minSteps = std::max(minSteps, 1);
    // Compared with the already raised minimum: stored steps of -5 and 0 become 1 and 1.
    limits.maxSteps = std::max(maxSteps, limits.minSteps);
    // Raised before the unsigned cast, which would make a negative budget huge.
    limits.byteBudget = std::uint64_t(std::max(budgetMb, 16)) * 1048576ull;
    return limits;
}

UndoLimits UndoLimits::fromSettings()
{
    const QSettings settings;
    return fromStored(settings.value(QStringLiteral("undo/minSteps"), 10).toInt(),
                      settings.value(QStringLiteral("undo/maxSteps"), 100).toInt(),
                      settings.value(QStringLiteral("undo/byteBudgetMB"), 512).toInt());
}

} // namespace tsln
