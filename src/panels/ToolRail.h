#pragma once

#include <QToolBar>

class QActionGroup;

namespace tsln {

// The fixed vertical bar on the left edge of the window from which the user picks the 3D
// viewport's tool: one checkable button per tool, exactly one checked. It holds no document state:
// the tool lives in the viewport and its options in the tool options bar, which follow the rail's
// toolChanged. Built once with the window; a project replacement leaves it alone.
class ToolRail : public QToolBar
{
    Q_OBJECT

public:
    explicit ToolRail(QWidget* parent = nullptr);

    // Checks the button of tool `tool` (a ViewportTool value) and announces it, unless that button
    // is disabled, already checked or absent.
    void selectTool(int tool);
    // The tool of the checked button.
    int checkedTool() const;

signals:
    // A button was activated (also the one already checked) or selectTool chose a tool.
    void toolChanged(int tool);

private:
    QActionGroup* group = nullptr;
};

} // namespace tsln
