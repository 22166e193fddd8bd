#pragma once

#include <functional>

namespace tsln {

class MainWindow;

// The start-up of the program, in its fixed order: the diagnostics log first, then the OpenGL
// surface defaults and attributes, the application object with its identity and icon, and the main
// window, shown; then the event loop. Returns the loop's result. `afterShow`, when set, runs once
// the window is shown and before the loop starts (test harnesses use it to drive and end a run).
int runTessaline(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow = {});

// The first start-up step: installs the diagnostics log and warns when the paint-dispatch dump is
// switched on by the environment.
void startDiagnostics();

} // namespace tsln
