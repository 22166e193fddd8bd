// The texture-set settings dock takes its looks from the application's theme: after each refresh no
// widget of it carries a style sheet of its own, and a mesh map's state and a channel grip's
// availability show in its pixels.
#include "TextureSetSettingsFixture.h"
#include "ThemeFixture.h"

#include "panels/MeshMapSlotRows.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tsln {
namespace {

// The state text of the slot whose title is `title`.
QLabel* slotState(const TextureSetSettingsPanel& panel, const QString& title)
{
    for (BakeSlotRow* row : panel.findChildren<BakeSlotRow*>()) {
        const auto* caption = row->findChild<QLabel*>(QStringLiteral("slotTitle"));
        if (row->isVisibleTo(&panel) && caption && caption->text() == title)
            return row->findChild<QLabel*>(QStringLiteral("slotState"));
    }
    return nullptr;
}

TEST(TextureSetSettingsLook, PartsTakeTheThemeAndShowMapStatesAfterEachRefresh)
{
    test::DockThemeApplied theme;
    test::SettingsFixture f;
    f.panel->resize(340, 1000);
    f.panel->show();
    f.refresh();

    const QColor baked("#9ec46a"), unlinked("#d8a657"), none("#8f8f8f");
    struct Edit
    {
        const char* what;
        std::function<void(Project&)> apply;
        QColor ao; // the Ambient Occlusion slot's state text
        bool gripOn;     // the first channel's grip: on while the set has more than one channel
    };
    const std::vector<Edit> edits = {
        {"bound", [](Project&) {}, none, true},
        {"AO baked", [](Project& p) { p.textureSets[0].status[2] = BakedMapStatus::Baked; }, baked, true},
        {"AO unlinked", [](Project& p) { p.textureSets[0].linked[2] = false; }, unlinked, true},
        {"the set of one channel", [](Project& p) { p.activeTextureSetIndex = 1; }, none, false},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        edit.apply(*f.project);
        f.refresh();
        EXPECT_EQ(test::widgetsWithOwnSheets(*f.panel), "");
        QLabel* state = slotState(*f.panel, QStringLiteral("Ambient Occlusion"));
        ASSERT_TRUE(state);
        for (const QColor& colour : {baked, unlinked, none})
            EXPECT_EQ(test::showsInk(*state, colour), colour == edit.ao) << colour.name().toStdString();
        auto* grip = f.inRow<QLabel>(0, "channelGrip");
        ASSERT_TRUE(grip);
        EXPECT_EQ(test::showsInk(*grip, QColor("#8f8f8f")), edit.gripOn);
        EXPECT_EQ(test::showsInk(*grip, QColor("#3a3a3a")), !edit.gripOn);
    }
}

} // namespace
} // namespace tsln
