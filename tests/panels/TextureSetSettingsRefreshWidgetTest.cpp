// The texture-set settings panel's refresh keeps the rows whose part of the set did not change: after
// each edit of a table the column equals that of a panel built fresh over the same project, and rows
// the edit did not touch are the same widgets as before.
#include "KeptRowsFixtures.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/TextureSetSettingsPanel.h"

#include <QApplication>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tsln {
namespace {

// The active set's column, null when the panel shows none.
const QWidget* settingsColumn(const TextureSetSettingsPanel& panel)
{
    // isHidden reports an explicit hide, so a column still counts when the panel itself is not on
    // screen; isVisible would turn false there.
    const auto* scroll = panel.findChild<QScrollArea*>();
    return scroll && !scroll->isHidden() ? scroll->widget() : nullptr;
}

std::string describeSettings(const TextureSetSettingsPanel& panel)
{
    std::string out;
    if (const QWidget* column = settingsColumn(panel))
        test::describeWidget(*column, out, 0);
    return out;
}

std::map<std::string, const QWidget*> settingsRows(const TextureSetSettingsPanel& panel)
{
    // No column gives an empty map, so a step into or out of that state has no row present on both
    // sides to count as replaced.
    const QWidget* column = settingsColumn(panel);
    return column ? test::keptRowsOf(*column->layout()) : std::map<std::string, const QWidget*>{};
}

TEST(TextureSetSettingsRefresh, RowsAfterEachEditEqualAFreshBuildAndUntouchedRowsStay)
{
    struct Edit
    {
        const char* what;
        std::function<void(Project&)> apply;
        int replaced; // rows shown before and after whose widget was replaced
    };
    const auto body = [](Project& p) -> TextureSet& { return p.textureSets[0]; };
    // The edits pile up on one project, so their order matters: the set grows from three channels
    // to four before index 1 is erased, and the last three entries move the active index to 1, -1
    // and 0. The steps to and from -1 expect 0 because one side has no rows.
    const std::vector<Edit> edits = {
        {"nothing changed", [](Project&) {}, 0},
        {"rename a channel", [&](Project& p) { body(p).channels[1].name = "Bumps"; }, 1},
        {"another format", [&](Project& p) { body(p).channels[2].format = ChannelFormat::L16F; }, 1},
        {"the AO bake mode", [&](Project& p) { body(p).aoBakeMode = 1; }, 1},
        {"the height depth", [&](Project& p) { body(p).heightDepth = 0.25f; }, 1},
        {"a map baked", [&](Project& p) { body(p).status[2] = BakedMapStatus::Baked; }, 1},
        {"a map unlinked", [&](Project& p) { body(p).linked[4] = false; }, 1},
        {"a channel added",
         [&](Project& p) { body(p).channels.push_back(TextureSet::makeWithChannels("X", 16, {ChannelKind::Metallic}).channels[0]); },
         3},
        {"the height channel removed",
         [&](Project& p) { body(p).channels.erase(body(p).channels.begin() + 1); },
         3},
        {"another set", [](Project& p) { p.activeTextureSetIndex = 1; }, 0},
        {"no active set", [](Project& p) { p.activeTextureSetIndex = -1; }, 0},
        {"the first set again", [](Project& p) { p.activeTextureSetIndex = 0; }, 0},
    };
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeWithChannels(
        "Body", 512, {ChannelKind::BaseColor, ChannelKind::Height, ChannelKind::Roughness}));
    project->textureSets.push_back(TextureSet::makeWithChannels("Head", 256, {ChannelKind::BaseColor}));
    project->activeTextureSetIndex = 0;
    test::PanelOnContext<TextureSetSettingsPanel> shown(340, 900);
    TextureSetSettingsPanel& panel = shown.panel;
    // The context gets a raw pointer. The project is declared before the panel, so it is destroyed
    // after it.
    shown.context.setProject(project.get());
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        // Taken before the edit, since the comparison is by widget identity. After the flush
        // below, pointers to replaced rows may dangle and serve for comparing addresses, not for
        // access.
        const auto before = settingsRows(panel);
        edit.apply(*project);
        panel.refresh();
        // No event loop runs here, so widgets given to deleteLater would stay children of the
        // panel and show up in the description.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(test::replacedBetween(before, settingsRows(panel)), edit.replaced);

        test::PanelOnContext<TextureSetSettingsPanel> fresh(340, 900);
        fresh.context.setProject(project.get());
        EXPECT_EQ(describeSettings(panel), describeSettings(fresh.panel));
        // Two panels without a column both describe as an empty string and would pass the check
        // above. This pins the missing column to a negative index.
        EXPECT_EQ(settingsColumn(panel) == nullptr, project->activeTextureSetIndex < 0);
    }
}

} // namespace
} // namespace tsln
