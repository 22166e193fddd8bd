/*
 * Builds a fixed vertical toolbar from a static table of tools, keeps one button checked at a time
 * and reports the choice as an integer. Each action carries its ViewportTool value as data, and
 * that number is what a click emits, what selectTool searches for and what checkedTool returns.
 * Clicks arrive through the action group's triggered signal, while selectTool emits toolChanged
 * itself.
 */
#include "panels/ToolRail.h"

#include "viewport/stroke/ViewportTool.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QIcon>

namespace tsln {

namespace {

struct RailTool
{
    ViewportTool tool;
    const char* label;   // shown only without an icon
    const char* tooltip; // translated
    const char* icon;    // resource path, or empty
    // False keeps the button visible but greyed out, and selectTool refuses it too.
    bool enabled;
};

// Top to bottom; selectTool searches in this order. The separator stands before Eyedropper.
constexpr RailTool kRailTools[] = {
    {ViewportTool::Paint, "B", QT_TRANSLATE_NOOP("ToolRail", "Paint  ·  B"), ":/icons/brush_tool.png", true},
    {ViewportTool::Airbrush, "A", QT_TRANSLATE_NOOP("ToolRail", "Airbrush  ·  A"), "", true},
    {ViewportTool::Eraser, "E", QT_TRANSLATE_NOOP("ToolRail", "Eraser  ·  E"), ":/icons/eraser_tool.png", true},
    {ViewportTool::Select, "S",
     QT_TRANSLATE_NOOP("ToolRail", "Select  ·  S  ·  brush a selection (Shift add / Ctrl subtract)"),
     ":/icons/regtangle_selection.png", true},
    {ViewportTool::Fill, "F", QT_TRANSLATE_NOOP("ToolRail", "Fill  ·  F  ·  click a UV island"),
     ":/icons/Fill_tool.png", true},
    {ViewportTool::Smudge, "≈", QT_TRANSLATE_NOOP("ToolRail", "Smudge  ·  carry paint along the drag (cross-seam)"),
     ":/icons/smudge_tool.png", true},
    {ViewportTool::Blend, "◐",
     QT_TRANSLATE_NOOP("ToolRail", "Blend  ·  smear / blend paint directionally (cross-seam)"),
     ":/icons/blend_tool.png", true},
    {ViewportTool::Clone, "C", QT_TRANSLATE_NOOP("ToolRail", "Clone  ·  coming in v0.5+"), "", false},
    {ViewportTool::Gradient, "▦", QT_TRANSLATE_NOOP("ToolRail", "Gradient  ·  G  ·  drag two points on the model"),
     ":/icons/gradient_tool.png", true},
    {ViewportTool::Eyedropper, "I",
     QT_TRANSLATE_NOOP("ToolRail", "Eyedropper  ·  use V to pick (button not wired yet)"),
     ":/icons/eyedropper_tool.png", true},
    {ViewportTool::Move, "M", QT_TRANSLATE_NOOP("ToolRail", "Move  ·  coming in v0.5+"), "", false},
};

void addTool(QToolBar* bar, QActionGroup* group, const RailTool& tool)
{
    // A missing icon falls back to the label, silently.
    const QIcon icon = *tool.icon ? QIcon(QString::fromUtf8(tool.icon)) : QIcon();
    // An icon made from a path that does not exist need not be null, so its list of sizes is
    // checked as well.
    QAction* action = icon.isNull() || icon.availableSizes().isEmpty() ? bar->addAction(QString::fromUtf8(tool.label))
                                                                       : bar->addAction(icon, QString());
    // The table only marks its texts for translation; they are translated here, under the same
    // "ToolRail" context.
    action->setToolTip(QCoreApplication::translate("ToolRail", tool.tooltip));
    action->setCheckable(true);
    action->setData(static_cast<int>(tool.tool));
    // Paint starts checked without a toolChanged signal, so the starting tool has to be read from
    // checkedTool.
    action->setChecked(tool.tool == ViewportTool::Paint);
    action->setEnabled(tool.enabled);
    group->addAction(action);
}

} // namespace

ToolRail::ToolRail(QWidget* parent) : QToolBar(tr("Tools"), parent)
{
    setObjectName(QStringLiteral("toolRail"));
    setOrientation(Qt::Vertical);
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(20, 20));

    group = new QActionGroup(this);
    group->setExclusive(true);
    for (const RailTool& tool : kRailTools) {
        if (tool.tool == ViewportTool::Eyedropper)
            addSeparator();
        addTool(this, group, tool);
    }
    // Also fires when the user clicks the tool that is already checked.
    connect(group, &QActionGroup::triggered, this, [this](QAction* action) { emit toolChanged(action->data().toInt()); });
}

// Ignores unknown, disabled and already checked tools without a signal, so calling it from a
// toolChanged handler with the same tool does not loop.
void ToolRail::selectTool(int tool)
{
    for (QAction* action : group->actions()) {
        if (action->data().toInt() != tool)
            continue;
        if (!action->isEnabled() || action->isChecked())
            return;
        // The exclusive group unchecks the previous tool. Checking from code does not emit
        // triggered, hence the explicit signal below.
        action->setChecked(true);
        emit toolChanged(tool);
        return;
    }
}

int ToolRail::checkedTool() const
{
    const QAction* checked = group->checkedAction();
    return checked ? checked->data().toInt() : -1;
}

} // namespace tsln
