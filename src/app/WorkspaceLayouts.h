#pragma once

#include <QtGlobal>

namespace tsln {

class DockManager;

// The arrangements the program brings along: the default one and the three offered by name in the
// Workspace menu. They are built by code from the docks' titles, so they survive changes of the
// saved-state format.
enum class BuiltinLayout { Default, SideColumns, RightStack, BottomShelf };

struct BuiltinWorkspace
{
    const char* label; // untranslated menu label, in the main window's translation context
    BuiltinLayout layout;
};

// The named built-in workspaces, in menu order.
inline constexpr BuiltinWorkspace kBuiltinWorkspaces[] = {
    {QT_TRANSLATE_NOOP("tsln::MainWindow", "Side Columns"), BuiltinLayout::SideColumns},
    {QT_TRANSLATE_NOOP("tsln::MainWindow", "Right Stack"), BuiltinLayout::RightStack},
    {QT_TRANSLATE_NOOP("tsln::MainWindow", "Bottom Shelf"), BuiltinLayout::BottomShelf},
};

// Rearranges every dock of `docks` into `layout`: areas, tab groups and their current tabs, sizes
// scaled to the window, closed docks and floating windows placed on the main window's screen.
// False, with nothing changed, when a dock the layout names does not exist.
bool applyBuiltinLayout(DockManager& docks, BuiltinLayout layout);

// While set, every built-in layout is refused as if its docks were missing: lets tests reach the
// fallbacks behind the default layout.
void setBuiltinLayoutsRefused(bool refused);

} // namespace tsln
