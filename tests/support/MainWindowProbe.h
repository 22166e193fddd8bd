#pragma once

#include "app/MainWindow.h"

#include <memory>

namespace tsln::test {

// The door of tests and benches to the main window's parts, which the window keeps to itself:
// its project files, its dock layouts, its widgets and actions. What the user does goes through
// the window's menus, keys and panels; this only reaches them directly.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow& window) : m_window(window) {}

    ProjectFiles& files() const { return *m_window.files; }
    Workspaces& workspaces() const { return *m_window.workspaces; }

private:
    MainWindow& m_window;
};

} // namespace tsln::test

namespace tsln {

// `windowProbe(window)` wherever a test holds the window, found through the window's namespace.
inline test::MainWindowProbe windowProbe(MainWindow& window)
{
    return test::MainWindowProbe(window);
}
// Benches check a window they hold as const.
inline test::MainWindowProbe windowProbe(const MainWindow& window)
{
    return test::MainWindowProbe(const_cast<MainWindow&>(window));
}
inline test::MainWindowProbe windowProbe(MainWindow* window)
{
    return test::MainWindowProbe(*window);
}
inline test::MainWindowProbe windowProbe(const std::unique_ptr<MainWindow>& window)
{
    return test::MainWindowProbe(*window);
}

} // namespace tsln
