#pragma once

// The layers panel's mask and effect blocks and its menus, as the tests of both read them.

#include "LayersPanelFixtures.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

namespace tsln::test {

// One entry row of a block, its widgets by their place in the row.
struct EntryView
{
    ClickableRow* row = nullptr;
    ClickableLabel* eye = nullptr;
    QLabel* glyph = nullptr;
    QLabel* name = nullptr;
    QLabel* caption = nullptr;
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
    QToolButton* remove = nullptr;
};

// A mask or effect block: its header, its "+" and its entry rows top first.
struct BlockView
{
    QFrame* frame = nullptr;
    QLabel* header = nullptr;
    QToolButton* add = nullptr;
    std::vector<EntryView> entries;
    QLabel* hint = nullptr; // the empty mask's hint

    std::string names() const
    {
        std::string text;
        for (const EntryView& e : entries)
            text += (text.empty() ? "" : ", ") + e.name->text().toStdString();
        return text;
    }
};

inline BlockView blockViewOf(QFrame* frame)
{
    BlockView v;
    v.frame = frame;
    QLayout* column = frame->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget* w = column->itemAt(i)->widget();
        if (auto* row = dynamic_cast<ClickableRow*>(w)) {
            EntryView e;
            e.row = row;
            QLayout* parts = row->layout();
            auto part = [&](int k) { return parts->itemAt(k)->widget(); };
            e.eye = dynamic_cast<ClickableLabel*>(part(0));
            e.glyph = qobject_cast<QLabel*>(part(1));
            e.name = qobject_cast<QLabel*>(part(2));
            e.caption = qobject_cast<QLabel*>(part(3));
            e.up = qobject_cast<QToolButton*>(part(4));
            e.down = qobject_cast<QToolButton*>(part(5));
            e.remove = qobject_cast<QToolButton*>(part(6));
            v.entries.push_back(e);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            v.hint = label;
        } else if (i == 0 && w) {
            v.header = qobject_cast<QLabel*>(w->layout()->itemAt(0)->widget());
            v.add = qobject_cast<QToolButton*>(w->layout()->itemAt(1)->widget());
        }
    }
    return v;
}

// The block shown directly under the row of `layer` ("maskSubStack" or "effectSubStack"); an empty
// view when the row has none of that kind.
inline BlockView blockUnder(const LayersPanel& panel, const QString& layer, const char* kind)
{
    QLayout* layout = panel.rowsWidget()->layout();
    for (int i = 0; i + 1 < layout->count(); ++i) {
        auto* row = dynamic_cast<ClickableRow*>(layout->itemAt(i)->widget());
        auto* next = qobject_cast<QFrame*>(layout->itemAt(i + 1)->widget());
        if (row && next && viewOf(row).text() == layer && !dynamic_cast<ClickableRow*>(next) &&
            next->objectName() == QLatin1String(kind))
            return blockViewOf(next);
    }
    return BlockView{};
}

// The action at a path of texts ("Add Generator/Fill"); null when there is none.
inline QAction* actionAt(QMenu& menu, const QString& path)
{
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString head = slash < 0 ? path : path.left(slash);
    for (QAction* a : menu.actions()) {
        if (a->text() != head)
            continue;
        if (slash < 0)
            return a;
        return a->menu() ? actionAt(*a->menu(), path.mid(slash + 1)) : nullptr;
    }
    return nullptr;
}

// An item as "text", then "!" when disabled, "*" when checked and " {tooltip}" when it has one.
inline std::string itemText(const QAction* a)
{
    std::string text = a->text().toStdString();
    if (!a->isEnabled())
        text += "!";
    if (a->isChecked())
        text += "*";
    if (a->toolTip() != a->text())
        text += " {" + a->toolTip().toStdString() + "}";
    return text;
}

// Every item of a menu, top first: separators as "-", a submenu's items after it as "Sub/Item".
inline std::vector<std::string> menuItems(QMenu& menu, const std::string& prefix = std::string())
{
    std::vector<std::string> items;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            items.push_back(prefix + "-");
            continue;
        }
        items.push_back(prefix + itemText(a));
        if (a->menu()) {
            for (const std::string& sub : menuItems(*a->menu(), prefix + a->text().toStdString() + "/"))
                items.push_back(sub);
        }
    }
    return items;
}

// Menus run through this: it records each menu's items and chooses the item at `choose` (nothing
// when empty), enabled or not, as a test of what the panel does with whatever comes back.
struct MenuAnswer
{
    QString choose;
    int shown = 0;
    std::vector<std::string> items;       // of the last menu shown
    std::function<void()> onShown;        // runs while the menu is up

    void install(LayersPanel& panel)
    {
        panel.menuSeams().execMenu = [this](QMenu& menu, QPoint) -> QAction* {
            ++shown;
            items = menuItems(menu);
            if (onShown)
                onShown();
            return choose.isEmpty() ? nullptr : actionAt(menu, choose);
        };
    }
    // The line of the item at the path, "" when the last menu had none.
    std::string item(const std::string& path) const
    {
        for (const std::string& line : items) {
            if (line == path || line.rfind(path + "!", 0) == 0 || line.rfind(path + "*", 0) == 0 ||
                line.rfind(path + " {", 0) == 0)
                return line;
        }
        return std::string();
    }
};

// A right press, or a left click, on a widget's centre; then the old rows go.
inline void pressOn(QWidget* w, Qt::MouseButton button = Qt::LeftButton)
{
    ASSERT_TRUE(w);
    QTest::mouseClick(w, button, Qt::NoModifier, w->rect().center());
    dropOldRows();
}

// A right press on a row frame, in its left margin.
inline void rightPressRow(ClickableRow* row)
{
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::RightButton, Qt::NoModifier, QPoint(2, row->height() / 2));
    dropOldRows();
}

// The tree the block and menu tests share, bottom first: "Bottom" (paint), "Fill" (fill), "Paint"
// (paint over the fill), the folder "Group" holding "P" (paint) and "F" (fill), "Masked" (paint with
// a white mask of a paint entry, a slope generator and a blur filter, bottom first, and an effect
// stack of a levels filter under a content fill) and "Full" (paint, a black mask of 16 entries).
// The set has three channels with fills of their own.
inline void fillEntryProject(Project& project)
{
    project.textureSets.clear();
    TextureSet set = setOf("Body", {paint("Bottom"), fill("Fill"), paint("Paint"),
                                     folder("Group", {paint("P"), fill("F")}), masked(paint("Masked"), false),
                                     masked(paint("Full"), true)});
    set.channels = TextureSet::makeWithChannels("Body", 16,
                                                {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic})
                       .channels;
    set.channels[0].fill = {0.25f, 0.5f, 0.75f, 1.0f};
    set.channels[1].fill = {0.4f, 0.4f, 0.4f, 1.0f};
    set.channels[2].fill = {0.0f, 0.0f, 0.0f, 1.0f};
    LayerStack& stack = set.layerStack;
    const std::uint32_t masked = idOf(stack, "Masked");
    stack.addMaskPaint(masked);
    stack.addMaskGenerator(masked, GeneratorType::Slope);
    stack.addMaskFilter(masked, FilterType::Blur);
    stack.addLayerEffect(masked, FilterType::Levels);
    stack.addLayerFillEffect(masked, {{1.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}});
    const std::uint32_t full = idOf(stack, "Full");
    for (size_t i = 0; i < LayerStack::kMaxStackEntries; ++i)
        stack.addMaskGenerator(full, GeneratorType::Position);
    stack.activeLayerId = idOf(stack, "Bottom");
    stack.activeEditTarget = LayerStack::EditTarget::Content;
    project.textureSets.push_back(std::move(set));
    project.activeTextureSetIndex = 0;
}

// A shown panel over the entry tree, its menus answered by `menus`.
struct EntryPanel : ShownPanel
{
    MenuAnswer menus;

    EntryPanel()
    {
        fillEntryProject(project);
        menus.install(panel);
        bind();
    }
    std::uint32_t id(const char* name) { return idOf(stack(), name); }
    Layer& layer(const char* name) { return *stack().findLayer(id(name)); }
    BlockView maskBlock(const char* name) const { return blockUnder(panel, QString::fromUtf8(name), "maskSubStack"); }
    BlockView effectBlock(const char* name) const
    {
        return blockUnder(panel, QString::fromUtf8(name), "effectSubStack");
    }
    std::string lastStep() const
    {
        return project.undoStack.undoCommands.empty() ? std::string() : project.undoStack.undoCommands.back()->name();
    }
};

} // namespace tsln::test
