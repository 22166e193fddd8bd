// The layers panel's refresh keeps the rows that did not change: after each edit of a table the
// shown rows equal those of a panel built fresh over the same project, and rows the edit did not
// touch are the same widgets as before.
#include "KeptRowsFixtures.h"
#include "LayersPanelFixtures.h"

#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "panels/kit/KeptRows.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tsln;
using namespace tsln::test;
using EditTarget = LayerStack::EditTarget;

namespace {

std::string describeRows(const LayersPanel& panel)
{
    std::string out;
    describeWidget(*panel.rowsWidget(), out, 0);
    return out;
}

// Every widget of the rows, by the key chain that names it (a block's rows under the block's key).
std::map<std::string, const QWidget*> rowWidgets(const LayersPanel& panel)
{
    std::map<std::string, const QWidget*> widgets;
    const std::function<void(const QLayout&, const std::string&)> walk = [&](const QLayout& layout,
                                                                             const std::string& prefix) {
        for (int i = 0; i < layout.count(); ++i) {
            const QWidget* w = layout.itemAt(i)->widget();
            if (!w || keptRowKey(*w).isEmpty())
                continue;
            const std::string key = prefix + keptRowKey(*w).toStdString();
            widgets[key] = w;
            if (!dynamic_cast<const ClickableRow*>(w) && w->layout())
                walk(*w->layout(), key + "/");
        }
    };
    walk(*panel.rowsWidget()->layout(), "");
    return widgets;
}

MaskEntry namedEntry(MaskEntry entry, std::uint32_t id, const char* name)
{
    entry.id = id;
    entry.name = name;
    return entry;
}

// Set 0: "Base" (fill), "Masked" with a mask of three entries, "Effects" with two effects, the folder
// "Group" of "A", "B" and "C" (B masked), and "Top". Set 1 a copy of set 0.
void fillRefreshProject(Project& project)
{
    project.textureSets.clear();
    project.textureSets.push_back(
        setOf("Body", {fill("Base", {1.0f, 0.5f, 0.0f, 1.0f}), masked(paint("Masked"), false),
                       withEffects(paint("Effects")),
                       folder("Group", {paint("A"), masked(paint("B"), true), paint("C")}),
                       tagged(paint("Top"), 0x80336699u)}));
    LayerStack& stack = project.textureSets[0].layerStack;
    Layer* masked = stack.findLayer(idOf(stack, "Masked"));
    masked->mask->stack = {namedEntry(makeMaskPaintEntry(), 1, "Paint"),
                           namedEntry(makeMaskGeneratorEntry(GeneratorType::Slope), 2, "Slope"),
                           namedEntry(makeMaskFilterEntry(FilterType::Blur), 3, "Blur")};
    masked->mask->nextEntryId = 4;
    Layer* effects = stack.findLayer(idOf(stack, "Effects"));
    effects->effects->stack.push_back(namedEntry(makeMaskFilterEntry(FilterType::HSL), 2, "HSL"));
    effects->effects->nextEntryId = 3;
    project.textureSets.push_back(project.textureSets[0]);
    project.textureSets[1].name = "Head";
    project.activeTextureSetIndex = 0;
}

struct Edit
{
    const char* what;
    std::function<void(Project&)> apply;
    int rebuilt; // rows (and block rows) shown before and after whose widget was replaced; -1: not checked
};

Layer& layerNamed(Project& project, const char* name)
{
    LayerStack& stack = project.textureSets[size_t(project.activeTextureSetIndex)].layerStack;
    return *stack.findLayer(idOf(stack, name));
}

LayerStack& activeStack(Project& project)
{
    return project.textureSets[size_t(project.activeTextureSetIndex)].layerStack;
}

TEST(LayersPanelRefresh, RowsAfterEachEditEqualAFreshBuildAndUntouchedRowsStay)
{
    const std::vector<Edit> edits = {
        {"rename a layer", [](Project& p) { layerNamed(p, "A").name = "A renamed"; }, 1},
        {"select another layer",
         [](Project& p) { activeStack(p).setActiveLayer(idOf(activeStack(p), "C"), EditTarget::Content); },
         2},
        {"hide a folder", [](Project& p) { layerNamed(p, "Group").visible = false; }, 4},
        {"show it again", [](Project& p) { layerNamed(p, "Group").visible = true; }, 4},
        {"select a mask entry",
         [](Project& p) {
             const std::uint32_t id = idOf(activeStack(p), "Masked");
             activeStack(p).setActiveLayer(id, EditTarget::MaskEntry);
             activeStack(p).setActiveMaskEntry(id, 2);
         },
         3},
        {"hide a mask entry", [](Project& p) { layerNamed(p, "Masked").mask->stack[0].visible = false; }, 1},
        {"rename a mask entry", [](Project& p) { layerNamed(p, "Masked").mask->stack[1].name = "Steep"; }, 1},
        {"add a mask entry",
         [](Project& p) {
             LayerMask& mask = *layerNamed(p, "Masked").mask;
             mask.stack.push_back(
                 namedEntry(makeMaskFilterEntry(FilterType::Levels), mask.nextEntryId++, "Levels"));
         },
         2},
        {"remove the mask entries", [](Project& p) { layerNamed(p, "Masked").mask->stack.clear(); }, -1},
        {"select the effects",
         [](Project& p) {
             const std::uint32_t id = idOf(activeStack(p), "Effects");
             activeStack(p).setActiveLayer(id, EditTarget::LayerEffect);
             activeStack(p).setActiveLayerEffectEntry(id, 2);
         },
         -1},
        {"flip a mask to black", [](Project& p) { layerNamed(p, "B").mask->initialBlack = false; }, 1},
        {"recolour the fill",
         [](Project& p) {
             layerNamed(p, "Base").channelFills[0] = {0.0f, 0.25f, 1.0f, 1.0f};
         },
         1},
        {"tag a layer", [](Project& p) { layerNamed(p, "C").colorTag = 0xff00ff00u; }, 1},
        {"collapse the folder", [](Project& p) { layerNamed(p, "Group").expanded = false; }, 1},
        {"expand it", [](Project& p) { layerNamed(p, "Group").expanded = true; }, 1},
        {"add a layer on top",
         [](Project& p) {
             LayerStack& stack = activeStack(p);
             Layer layer;
             layer.id = stack.nextLayerId++;
             layer.name = "New";
             layer.channelFills = {{}};
             layer.channelStates.resize(1);
             stack.layers.push_back(layer);
         },
         0},
        {"move a layer to the bottom",
         [](Project& p) {
             auto& layers = activeStack(p).layers;
             std::rotate(layers.begin(), layers.end() - 1, layers.end());
         },
         0},
        {"move a layer into the folder",
         [](Project& p) {
             auto& layers = activeStack(p).layers;
             Layer moved = layers.front();
             layers.erase(layers.begin());
             layerNamed(p, "Group").children.push_back(moved);
         },
         1},
        {"delete the folder",
         [](Project& p) {
             auto& layers = activeStack(p).layers;
             layers.erase(
                 std::find_if(layers.begin(), layers.end(), [](const Layer& l) { return l.isFolder(); }));
         },
         0},
        {"switch the texture set", [](Project& p) { p.activeTextureSetIndex = 1; }, 0},
        {"empty the set", [](Project& p) { activeStack(p).layers.clear(); }, 0},
    };

    ShownPanel shown;
    fillRefreshProject(shown.project);
    shown.bind();
    QApplication::processEvents();
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const auto before = rowWidgets(shown.panel);
        edit.apply(shown.project);
        shown.panel.refresh();
        dropOldRows();
        QApplication::processEvents();
        const auto after = rowWidgets(shown.panel);
        if (edit.rebuilt >= 0)
            EXPECT_EQ(replacedBetween(before, after), edit.rebuilt);

        PanelContext freshContext;
        LayersPanel fresh(freshContext);
        answerNoMenus(fresh);
        fresh.resize(360, 640);
        fresh.show();
        freshContext.setProject(&shown.project);
        QApplication::processEvents();
        EXPECT_EQ(describeRows(shown.panel), describeRows(fresh));
    }
}

// The refresh of a panel that shows many rows, after one edit, builds one row; a kept row's name
// field is the same widget, so an edit in progress there is not lost by another row's change.
TEST(LayersPanelRefresh, OneEditRebuildsOneRowOfMany)
{
    ShownPanel shown;
    std::vector<Node> nodes;
    for (int i = 0; i < 20; ++i)
        nodes.push_back(masked(paint("Layer " + std::to_string(i)), i % 2 == 0));
    // 20 layers under 20 blocks of a header and ten entries.
    shown.project.textureSets.push_back(setOf("Body", nodes));
    for (Layer& layer : shown.stack().layers) {
        for (std::uint32_t e = 1; e <= 10; ++e)
            layer.mask->stack.push_back(namedEntry(makeMaskPaintEntry(), e, "Paint"));
        layer.mask->nextEntryId = 11;
    }
    shown.bind();
    QApplication::processEvents();
    const auto before = rowWidgets(shown.panel);
    ASSERT_EQ(before.size(), 20u + 20u * 12u);
    const RowView kept = shown.row("Layer 3");

    shown.stack().findLayer(idOf(shown.stack(), "Layer 8"))->name = "Renamed";
    shown.panel.refresh();
    dropOldRows();
    const auto after = rowWidgets(shown.panel);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(replacedBetween(before, after), 1);
    EXPECT_EQ(shown.row("Layer 3").name, kept.name);
    EXPECT_EQ(shown.row("Renamed").text(), "Renamed");
}

} // namespace

namespace {

// Every widget of a column that is laid out, and whether each shows now.
std::vector<std::pair<const QWidget*, bool>> laidOut(const QWidget& host)
{
    std::vector<std::pair<const QWidget*, bool>> widgets;
    const QLayout* layout = host.layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (const QWidget* w = layout->itemAt(i)->widget())
            widgets.push_back({w, w->isVisible()});
    }
    return widgets;
}

// A dock never shows an empty column between a refresh and the next turn of the event loop: when
// long work runs right after the refresh (an undo's replay), the window paints what the refresh left.
TEST(LayersPanelRefresh, NewRowsShowBeforeTheEventLoopRuns)
{
    PanelContext context;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* layers = new LayersPanel(context);
    answerNoMenus(*layers);
    auto* sets = new TextureSetsPanel(context);
    auto* settings = new TextureSetSettingsPanel(context);
    layout->addWidget(layers);
    layout->addWidget(sets);
    layout->addWidget(settings);
    window.resize(1000, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    Project project;
    fillTwoSetProject(project);
    // No event runs between the binding, the edits and the checks.
    const auto allShown = [&](const char* what) {
        SCOPED_TRACE(what);
        // The settings panel's column is its one direct child.
        const QWidget* settingsColumn =
            settings->findChild<QWidget*>(QStringLiteral("panelBg"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(settingsColumn);
        for (const QWidget* host : std::initializer_list<const QWidget*>{
                 layers->rowsWidget(), sets->rowsWidget(), settingsColumn}) {
            const auto widgets = laidOut(*host);
            EXPECT_FALSE(widgets.empty());
            for (const auto& [widget, shown] : widgets)
                EXPECT_TRUE(shown) << widget->metaObject()->className();
        }
        // The layers column is laid out as well: its rows stand one below the other, none empty.
        int bottom = -1;
        for (const auto& [widget, shown] : laidOut(*layers->rowsWidget())) {
            EXPECT_FALSE(widget->geometry().isEmpty()) << widget->metaObject()->className();
            EXPECT_GT(widget->y(), bottom) << widget->metaObject()->className();
            bottom = widget->geometry().bottom();
        }
    };
    context.setProject(&project);
    allShown("bound");
    project.textureSets[0].layerStack.findLayer(2)->name = "Renamed";
    project.textureSets.push_back(project.textureSets[1]);
    context.refreshAll();
    allShown("after an edit");
    project.activeTextureSetIndex = 1;
    context.refreshAll();
    allShown("after a change of the active set");
}

} // namespace
