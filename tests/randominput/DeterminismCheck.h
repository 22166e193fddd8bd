#pragma once

#include <QString>

namespace tsln::randominput {

// Runs `program` (this tool) twice with the same seed for `actions` steps and once more as a
// replay of the first run's log, each into a log of its own in `folder`, and compares the logs
// step by step: a run must depend on its seed alone and a replay must take the logged steps. Prints
// the first line where two logs part; 0 when all three agree, 1 when they do not, 2 when a run
// fails.
int checkDeterminism(const QString& program, quint64 seed, qint64 actions, int checkEvery, const QString& folder);

} // namespace tsln::randominput
