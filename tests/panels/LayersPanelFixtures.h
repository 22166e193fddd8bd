#pragma once

#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/PanelContext.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tsln::test {

// A layer of a tree written out in a test: children bottom first, as the stack stores them.
struct Node
{
    std::string name;
    LayerKind kind = LayerKind::Paint;
    std::vector<Node> children;
    bool visible = true;
    bool expanded = true;
    std::optional<bool> maskBlack; // a mask, black or white
    bool effects = false;
    std::uint32_t colorTag = 0;
    std::array<float, 4> fill{0.5f, 0.5f, 0.5f, 1.0f};
    BlendMode blend = BlendMode::Normal;
};

inline Node paint(std::string name)
{
    return Node{std::move(name)};
}

inline Node fill(std::string name, std::array<float, 4> colour = {0.5f, 0.5f, 0.5f, 1.0f})
{
    Node n{std::move(name), LayerKind::Fill};
    n.fill = colour;
    return n;
}

inline Node folder(std::string name, std::vector<Node> children, BlendMode blend = BlendMode::Normal)
{
    Node n{std::move(name), LayerKind::Folder, std::move(children)};
    n.blend = blend;
    return n;
}

inline Node masked(Node n, bool black)
{
    n.maskBlack = black;
    return n;
}

inline Node hidden(Node n)
{
    n.visible = false;
    return n;
}

inline Node collapsed(Node n)
{
    n.expanded = false;
    return n;
}

inline Node tagged(Node n, std::uint32_t tag)
{
    n.colorTag = tag;
    return n;
}

inline Node withEffects(Node n)
{
    n.effects = true;
    return n;
}

namespace detail {

inline Layer layerOf(const Node& n, std::uint32_t& nextId)
{
    Layer layer;
    layer.id = nextId++;
    layer.name = n.name;
    layer.kind = n.kind;
    layer.visible = n.visible;
    layer.expanded = n.expanded;
    layer.colorTag = n.colorTag;
    layer.blendMode = n.blend;
    if (n.kind != LayerKind::Folder) {
        layer.channelFills = {n.kind == LayerKind::Fill ? n.fill : std::array<float, 4>{}};
        layer.channelStates.resize(1);
    }
    if (n.maskBlack) {
        layer.mask = LayerMask{};
        layer.mask->initialBlack = *n.maskBlack;
    }
    if (n.effects) {
        layer.effects = EffectStack{};
        MaskEntry entry;
        entry.id = 1;
        entry.kind = MaskEntryKind::Filter;
        layer.effects->stack.push_back(entry);
        layer.effects->nextEntryId = 2;
    }
    for (const Node& child : n.children)
        layer.children.push_back(layerOf(child, nextId));
    return layer;
}

} // namespace detail

// A texture set of one base-colour channel at 16 texels holding `bottomToTop`; ids are given in
// pre-order from 1, and the topmost layer is active.
inline TextureSet setOf(const std::string& name, const std::vector<Node>& bottomToTop)
{
    TextureSet set = TextureSet::makeWithChannels(name, 16, {ChannelKind::BaseColor});
    LayerStack& stack = set.layerStack;
    stack.layers.clear();
    std::uint32_t nextId = 1;
    for (const Node& n : bottomToTop)
        stack.layers.push_back(detail::layerOf(n, nextId));
    stack.nextLayerId = nextId;
    stack.activeLayerId = stack.layers.empty() ? 0 : stack.layers.back().id;
    stack.activeEditTarget = LayerStack::EditTarget::Content;
    return set;
}

// The id of the layer named `name` anywhere in the stack, 0 when there is none.
inline std::uint32_t idOf(const LayerStack& stack, const std::string& name)
{
    std::uint32_t found = 0;
    stack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.name == name && found == 0)
                found = layer.id;
        },
        true);
    return found;
}

// Names of a sibling list, bottom first, folders with their children in brackets: "Base, G[A, B]".
inline std::string treeText(const std::vector<Layer>& layers)
{
    std::string text;
    for (const Layer& layer : layers) {
        if (!text.empty())
            text += ", ";
        text += layer.name;
        if (layer.isFolder())
            text += "[" + treeText(layer.children) + "]";
    }
    return text;
}

// The widgets of one shown row, found by their place in the row's layout.
struct RowView
{
    ClickableRow* row = nullptr;
    ClickableLabel* arrow = nullptr; // folders
    ClickableLabel* eye = nullptr;
    QLabel* folderIcon = nullptr;      // folders
    ClickableThumb* content = nullptr; // paint and fill layers
    ClickableThumb* mask = nullptr;
    EditableLabel* name = nullptr;
    ClickableLabel* caption = nullptr; // paint and fill layers

    QString text() const { return name ? name->text() : QString(); }
};

inline RowView viewOf(ClickableRow* row)
{
    RowView v;
    v.row = row;
    QLayout* layout = row->layout();
    std::vector<QWidget*> parts;
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* w = layout->itemAt(i)->widget())
            parts.push_back(w);
    }
    size_t i = 0;
    auto take = [&]() -> QWidget* { return i < parts.size() ? parts[i++] : nullptr; };
    if (row->acceptsChildren) {
        v.arrow = dynamic_cast<ClickableLabel*>(take());
        v.eye = dynamic_cast<ClickableLabel*>(take());
        v.folderIcon = qobject_cast<QLabel*>(take());
    } else {
        v.eye = dynamic_cast<ClickableLabel*>(take());
        v.content = dynamic_cast<ClickableThumb*>(take());
    }
    QWidget* next = take();
    if (auto* thumb = dynamic_cast<ClickableThumb*>(next)) {
        v.mask = thumb;
        next = take();
    }
    v.name = dynamic_cast<EditableLabel*>(next);
    if (!row->acceptsChildren)
        v.caption = dynamic_cast<ClickableLabel*>(take());
    return v;
}

// The rows the panel shows, top first.
inline std::vector<RowView> shownRows(const LayersPanel& panel)
{
    std::vector<RowView> rows;
    QLayout* layout = panel.rowsWidget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* row = dynamic_cast<ClickableRow*>(layout->itemAt(i)->widget()))
            rows.push_back(viewOf(row));
    }
    return rows;
}

// The shown row of the layer named `name`; an empty view when there is none.
inline RowView rowNamed(const LayersPanel& panel, const QString& name)
{
    for (const RowView& v : shownRows(panel)) {
        if (v.text() == name)
            return v;
    }
    return RowView{};
}

inline std::string undoNames(const UndoStack& stack)
{
    std::string names;
    for (const auto& command : stack.undoCommands)
        names += std::string(names.empty() ? "" : "; ") + command->name();
    return names;
}

// Deletes the rows a rebuild took out (they go from the event loop).
inline void dropOldRows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two texture sets whose layers share ids. Set 0 "Body", bottom first: a fill layer "Base" (1,
// orange), "Layer 1" (2), "Masked" (3, with a black mask) and the folder "Group" (4) holding "A",
// "B" and "C" (5 to 7). Set 1 "Head": "Base" (1), "Layer 1" (2) and "Head" (3). Layer 3 is a paint
// layer in both sets.
inline void fillTwoSetProject(Project& project)
{
    project.textureSets.clear();
    project.textureSets.push_back(setOf("Body", {fill("Base", {1.0f, 0.5f, 0.0f, 1.0f}), paint("Layer 1"),
                                                 masked(paint("Masked"), true),
                                                 folder("Group", {paint("A"), paint("B"), paint("C")})}));
    project.textureSets.push_back(setOf("Head", {fill("Base"), paint("Layer 1"), paint("Head")}));
    project.activeTextureSetIndex = 0;
}

// Menus close without a choice and dialogs are cancelled, so that no test waits on a nested loop.
inline void answerNoMenus(LayersPanel& panel)
{
    LayerMenuSeams& seams = panel.menuSeams();
    seams.execMenu = [](QMenu&, QPoint) -> QAction* { return nullptr; };
    seams.askText = [](QWidget*, const QString&, const QString&, const QString&, QString&) { return false; };
    seams.openFile = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
    seams.askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    seams.inform = nullptr;
    seams.warn = nullptr;
}

// A shown panel without a viewport over a project of its own, in a context of its own.
struct ShownPanel
{
    Project project;
    PanelContext context;
    LayersPanel panel{context};

    ShownPanel()
    {
        answerNoMenus(panel);
        panel.resize(360, 640);
        panel.show();
        panel.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }

    // The project as the window gives it: through the context.
    void bind() { context.setProject(&project); }
    LayerStack& stack(int set = 0) { return project.textureSets[size_t(set)].layerStack; }
    void select(const std::string& name, int set = 0)
    {
        stack(set).setActiveLayer(idOf(stack(set), name), LayerStack::EditTarget::Content);
        panel.refresh();
    }
    RowView row(const char* name) const { return rowNamed(panel, QString::fromUtf8(name)); }
    std::size_t steps() const { return project.undoStack.undoCommands.size(); }
    // The names of the shown rows, top first.
    std::string shownRowsText() const
    {
        std::string text;
        for (const RowView& v : shownRows(panel))
            text += (text.empty() ? "" : ", ") + v.text().toStdString();
        return text;
    }
};

// The panel beside another widget in one shown and active window, as in the main window, over the
// two-set project.
struct PanelBeside
{
    Project project;
    PanelContext context;
    QWidget window;
    QWidget* other;
    LayersPanel* panel = new LayersPanel(context);

    explicit PanelBeside(QWidget* beside) : other(beside)
    {
        answerNoMenus(*panel);
        fillTwoSetProject(project);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(panel);
        window.resize(500, 640);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        context.setProject(&project);
    }
};

} // namespace tsln::test
