/*
 * Rebuilds a complete dock arrangement from tables of dock titles. applyBuiltinLayout takes one
 * table from arrangementOf, looks up each dock that table places or floats, and touches the window
 * only when all of them are found. It then works in a fixed order: dock and tab everything, choose
 * the front tabs, scale the split sizes to the window, and last float and close the remaining
 * docks. A file-wide flag can turn every layout down before the first lookup.
 */
#include "WorkspaceLayouts.h"

#include "DockManager.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QScreen>
#include <QString>

#include <vector>

namespace tsln {

namespace {

using P = DockManager::Placement;

// One dock placed relative to the central area (no reference) or to a dock placed before it.
// Splitting a dock that is already tabbed would add a tab instead, so a group's splits come
// before its tabs.
struct Step
{
    const char* title;
    P where;
    const char* reference;
};

// Widths (horizontal) or heights (vertical) of docks sharing a split, in the pixels of a window
// about 2000 pixels wide, scaled to the window at hand.
struct Sizes
{
    std::vector<const char*> titles;
    // pixels[i] belongs to titles[i], so both lists need the same length; the loop that reads them
    // counts by titles.
    std::vector<int> pixels;
    Qt::Orientation orientation;
};

// A closed floating window: its place to dock back to, then its geometry relative to the top left
// of the main window's screen.
struct Floating
{
    const char* title;
    P home;
    int width, height, x, y;
};

// Titles in currentTabs and sizes must also appear in steps or floating, because only those two
// lists are looked up; any other title would come out as a null dock.
struct Arrangement
{
    std::vector<Step> steps;
    std::vector<const char*> currentTabs;
    std::vector<Sizes> sizes;
    std::vector<Floating> floating;
};

// The stored sizes of every arrangement describe a dock space of this size.
constexpr double kDesignWidth = 1995.0;
// Stacked docks in one column add up to it: 607 + 348 or 478 + 477. Widths leave out the central
// area: in the default layout 396 + 325 + 284 = 1005, so about 990 of the 1995 remain for it.
constexpr double kDesignHeight = 955.0;

// The three panels that float closed in every arrangement.
const Floating kStrokeFeel{"Stroke Feel", P::Right, 396, 545, 731, 406};
const Floating kLight{"Light / Environment", P::Right, 396, 545, 604, 319};

// Applies to every DockManager in the process and stays set until it is cleared again.
bool builtinLayoutsRefused = false;

Arrangement arrangementOf(BuiltinLayout layout)
{
    switch (layout) {
    case BuiltinLayout::Default:
        // Read top to bottom: Shelf goes under Texture Set Settings on the left, Properties goes
        // right of Layers, then Texture Sets splits off the bottom of Layers and UV View joins it
        // as a tab. Texture Sets ends up in front.
        return {{{"Texture Set Settings", P::Left, nullptr},
                 {"Shelf", P::Bottom, "Texture Set Settings"},
                 {"Layers", P::Right, nullptr},
                 {"Properties", P::Right, "Layers"},
                 {"Texture Sets", P::Bottom, "Layers"},
                 {"UV View", P::Tab, "Texture Sets"}},
                {"Texture Sets"},
                {{{"Texture Set Settings", "Layers", "Properties"}, {396, 325, 284}, Qt::Horizontal},
                 {{"Texture Set Settings", "Shelf"}, {607, 348}, Qt::Vertical},
                 {{"Layers", "Texture Sets"}, {478, 477}, Qt::Vertical}},
                {{"Dev Console", P::Bottom, 478, 40, 1010, 322}, kStrokeFeel, kLight}};
    case BuiltinLayout::SideColumns:
        return {{{"Texture Sets", P::Left, nullptr},
                 {"Shelf", P::Bottom, "Texture Sets"},
                 {"Texture Set Settings", P::Tab, "Texture Sets"},
                 {"Properties", P::Right, nullptr},
                 {"Layers", P::Bottom, "Properties"}},
                {"Texture Sets"},
                {{{"Texture Sets", "Properties"}, {345, 261}, Qt::Horizontal},
                 {{"Texture Sets", "Shelf"}, {478, 477}, Qt::Vertical},
                 {{"Properties", "Layers"}, {478, 477}, Qt::Vertical}},
                {{"Dev Console", P::Bottom, 478, 40, 1569, 322},
                 kStrokeFeel,
                 kLight,
                 {"UV View", P::Right, 325, 285, 1079, 528}}};
    case BuiltinLayout::RightStack:
        return {{{"Texture Sets", P::Left, nullptr},
                 {"Texture Set Settings", P::Tab, "Texture Sets"},
                 {"UV View", P::Right, nullptr},
                 {"Layers", P::Bottom, "UV View"},
                 {"Shelf", P::Tab, "UV View"},
                 {"Properties", P::Tab, "UV View"}},
                {"Texture Set Settings", "Properties"},
                {{{"Texture Sets", "UV View"}, {279, 416}, Qt::Horizontal},
                 {{"UV View", "Layers"}, {478, 477}, Qt::Vertical}},
                {{"Dev Console", P::Bottom, 480, 80, 1009, 315}, kStrokeFeel, kLight}};
    case BuiltinLayout::BottomShelf:
        return {{{"Texture Sets", P::Left, nullptr},
                 {"Texture Set Settings", P::Tab, "Texture Sets"},
                 {"Layers", P::Right, nullptr},
                 {"Properties", P::Right, "Layers"},
                 {"Shelf", P::WindowBottom, nullptr}},
                {"Texture Sets"},
                {{{"Texture Sets", "Layers", "Properties"}, {377, 266, 271}, Qt::Horizontal},
                 {{"Shelf"}, {232}, Qt::Vertical}},
                {{"Dev Console", P::Bottom, 478, 72, 1010, 322},
                 kStrokeFeel,
                 kLight,
                 {"UV View", P::Right, 325, 331, 973, 456}}};
    }
    return {};
}

} // namespace

void setBuiltinLayoutsRefused(bool refused)
{
    builtinLayoutsRefused = refused;
}

bool applyBuiltinLayout(DockManager& docks, BuiltinLayout layout)
{
    if (builtinLayoutsRefused)
        return false;
    const Arrangement arrangement = arrangementOf(layout);
    QHash<QString, QDockWidget*> byTitle;
    auto collect = [&](const char* title) {
        const QString name = QString::fromUtf8(title);
        if (QDockWidget* dock = docks.findDock(name))
            byTitle.insert(name, dock);
        return byTitle.contains(name);
    };
    // Both lookup loops must finish before clearArrangement; otherwise a missing title would be
    // noticed only after the old arrangement was gone.
    for (const Step& step : arrangement.steps) {
        if (!collect(step.title))
            return false;
    }
    for (const Floating& floating : arrangement.floating) {
        if (!collect(floating.title))
            return false;
    }
    // A null title gives a null dock, which is how a step without a reference reaches addDock as
    // "relative to the central area".
    auto dock = [&](const char* title) { return title ? byTitle.value(QString::fromUtf8(title)) : nullptr; };

    docks.clearArrangement();
    docks.setBottomSpansWindow(true);
    for (const Step& step : arrangement.steps) {
        docks.addDock(dock(step.title), step.where, dock(step.reference));
        // A dock that was closed before may belong to this arrangement, so each placed dock is
        // shown explicitly.
        dock(step.title)->show();
    }
    for (const Floating& floating : arrangement.floating)
        docks.addDock(dock(floating.title), floating.home);
    // Front tabs are chosen only once every tab group is complete.
    for (const char* title : arrangement.currentTabs)
        docks.setCurrentTab(dock(title));

    QMainWindow* window = docks.window();
    const double scaleX = window->width() / kDesignWidth;
    // The dock space is the window less its menu, tool and status bars.
    const double scaleY = window->height() / (kDesignHeight + 85.0);
    for (const Sizes& sizes : arrangement.sizes) {
        QList<QDockWidget*> list;
        QList<int> pixels;
        const double scale = sizes.orientation == Qt::Horizontal ? scaleX : scaleY;
        for (std::size_t i = 0; i < sizes.titles.size(); ++i) {
            list.append(dock(sizes.titles[i]));
            // In a 1480 x 900 window a width of 396 becomes 396 * 1480 / 1995 = 294, and a height
            // of 607 becomes 607 * 900 / 1040 = 525. The lower bound of 1 keeps a tiny window from
            // asking for a size of zero.
            pixels.append(qMax(1, qRound(sizes.pixels[i] * scale)));
        }
        docks.resizeDocks(list, pixels, sizes.orientation);
    }

    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Floating geometry is shifted to the screen but not scaled. On a screen whose left edge is at
    // 1920, the default layout's Dev Console opens at x = 1920 + 1010 = 2930. Without a screen the
    // shift is zero.
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    for (const Floating& floating : arrangement.floating) {
        QDockWidget* d = dock(floating.title);
        docks.floatDock(d, QRect(origin + QPoint(floating.x, floating.y), QSize(floating.width, floating.height)));
        docks.closeDock(d);
    }
    return true;
}

} // namespace tsln
