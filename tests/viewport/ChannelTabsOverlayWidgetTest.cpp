#include "viewport/ChannelTabsOverlay.h"

#include "model/Project.h"
#include "viewport/ChannelTabsDocument.h"
#include "viewport/ViewModes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tsln {
namespace {

struct Tabs
{
    QStringList row;
    QStringList baked;
    bool bakedVisible = false;
};

// The tab texts of both rows in layout order, once the widgets of earlier builds are gone.
Tabs tabsOf(ChannelTabsOverlay& overlay)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Tabs tabs;
    QWidget* bakedRow = overlay.findChild<QWidget*>(QStringLiteral("bakedMapRow"));
    for (QAbstractButton* b : overlay.findChildren<QAbstractButton*>())
        (b->parentWidget() == bakedRow ? tabs.baked : tabs.row).append(b->text());
    tabs.bakedVisible = bakedRow && !bakedRow->isHidden();
    return tabs;
}

QAbstractButton* tabWithText(ChannelTabsOverlay& overlay, const QString& text)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QAbstractButton* b : overlay.findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The tabs' document over a project the test holds; announce() is the document saying the tabs
// changed.
class ProjectTabsDocument final : public ChannelTabsDocument
{
public:
    explicit ProjectTabsDocument(Project* project = nullptr) : project(project) {}
    const TextureSet* activeTextureSet() const override { return project ? project->activeTextureSet() : nullptr; }
    void announce() { emit tabsChanged(); }

    Project* project = nullptr;
};

std::unique_ptr<Project> projectWithChannels(const std::vector<ChannelKind>& kinds)
{
    auto project = std::make_unique<Project>();
    TextureSet set = TextureSet::makeWithChannels("Set", 16, {ChannelKind::BaseColor});
    set.channels.clear();
    for (ChannelKind k : kinds)
        set.channels.push_back(makeDefaultChannel(k));
    project->textureSets = {set};
    project->activeTextureSetIndex = 0;
    return project;
}

TEST(ChannelTabsOverlayWidgetTest, ChannelListsGiveTheirTabsInChannelOrder)
{
    struct Case
    {
        const char* what;
        std::vector<ChannelKind> kinds;
        QStringList row;
    };
    const Case cases[] = {
        {"base colour, height, emissive", {ChannelKind::BaseColor, ChannelKind::Height, ChannelKind::Emissive},
         {"SH", "FL", "BC", "H", "E", "MK", "FN"}},
        {"two channels of one kind", {ChannelKind::Roughness, ChannelKind::Roughness}, {"SH", "FL", "RO", "RO", "MK", "FN"}},
        {"a kind from a newer file", {ChannelKind(9), ChannelKind::Opacity}, {"SH", "FL", "?", "OP", "MK", "FN"}},
        {"no channels", {}, {"SH", "FL", "MK", "FN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = projectWithChannels(c.kinds);
        ProjectTabsDocument document(project.get());
        ChannelTabsOverlay overlay(document);
        const Tabs tabs = tabsOf(overlay);
        EXPECT_EQ(tabs.row, c.row);
        EXPECT_TRUE(tabs.baked.isEmpty());
        EXPECT_FALSE(tabs.bakedVisible);
    }

    ProjectTabsDocument none;
    ChannelTabsOverlay empty(none);
    EXPECT_EQ(tabsOf(empty).row, QStringList({"SH", "FL", "MK", "FN"}));

    // Tooltips: the channel's name with its key when the mode has one, the bare name otherwise.
    auto project = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Height});
    project->textureSets[0].channels[1].name = "Bumps";
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    EXPECT_EQ(tabWithText(overlay, "BC")->toolTip(), QString("Base Color (1)"));
    EXPECT_EQ(tabWithText(overlay, "H")->toolTip(), QString("Bumps"));
    EXPECT_EQ(tabWithText(overlay, "SH")->toolTip(), QString("Shaded (`)"));
}

// The tabs read the document through their ChannelTabsDocument alone: they show its active set,
// follow another project and another active set once it says the tabs changed (not before), and
// keep what they show once it is gone.
TEST(ChannelTabsOverlayWidgetTest, TheTabsWorkThroughTheirDocument)
{
    auto first = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Height});
    auto document = std::make_unique<ProjectTabsDocument>(first.get());
    ChannelTabsOverlay overlay(*document);
    const QStringList firstRow = {"SH", "FL", "BC", "H", "MK", "FN"};
    EXPECT_EQ(tabsOf(overlay).row, firstRow);
    QSignalSpy spy(&overlay, &ChannelTabsOverlay::viewModeChanged);
    tabWithText(overlay, "H")->click();
    ASSERT_EQ(overlay.currentMode(), 16);

    auto second = projectWithChannels({ChannelKind::Roughness});
    document->project = second.get();
    EXPECT_EQ(tabsOf(overlay).row, firstRow) << "not before the document says so";
    document->announce();
    EXPECT_EQ(tabsOf(overlay).row, QStringList({"SH", "FL", "RO", "MK", "FN"}));
    EXPECT_EQ(overlay.currentMode(), kViewModeShaded) << "the chosen channel has no tab in the other project";
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), kViewModeShaded);

    // Another active set, with a baked and linked map.
    TextureSet other = TextureSet::makeWithChannels("Other", 16, {ChannelKind::Metallic, ChannelKind::Emissive});
    other.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    second->textureSets.push_back(other);
    second->activeTextureSetIndex = 1;
    document->announce();
    const Tabs tabs = tabsOf(overlay);
    const QStringList otherRow = {"SH", "FL", "MT", "E", "MK", "FN"};
    EXPECT_EQ(tabs.row, otherRow);
    EXPECT_EQ(tabs.baked, QStringList({"AO"}));
    EXPECT_TRUE(tabs.bakedVisible);

    document.reset();
    EXPECT_EQ(tabsOf(overlay).row, otherRow);
    tabWithText(overlay, "MT")->click();
    EXPECT_EQ(overlay.currentMode(), 3);
}

TEST(ChannelTabsOverlayWidgetTest, ShortcutsSelectModesEvenWithoutATab)
{
    auto project = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Height, ChannelKind::Emissive});
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    overlay.show();
    overlay.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&overlay)); // shortcuts need an active window
    QSignalSpy spy(&overlay, &ChannelTabsOverlay::viewModeChanged);
    QTest::keyClick(&overlay, Qt::Key_1);
    QTest::keyClick(&overlay, Qt::Key_2); // no roughness tab
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 2);
    EXPECT_EQ(overlay.currentMode(), 2);
    EXPECT_TRUE(tabWithText(overlay, "BC")->isChecked());
    QTest::keyClick(&overlay, Qt::Key_M);
    QTest::keyClick(&overlay, Qt::Key_QuoteLeft);
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(2).at(0).toInt(), kViewModeMask);
    EXPECT_EQ(spy.at(3).at(0).toInt(), kViewModeShaded);
    EXPECT_TRUE(tabWithText(overlay, "SH")->isChecked());
}

TEST(ChannelTabsOverlayWidgetTest, ClickingChecksOnceAndRemovingTheCurrentChannelFallsBackToShaded)
{
    auto project = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Height});
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    QSignalSpy spy(&overlay, &ChannelTabsOverlay::viewModeChanged);
    QAbstractButton* height = tabWithText(overlay, "H");
    height->click();
    height->click(); // already checked: nothing more
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 16);
    EXPECT_TRUE(height->isChecked());

    // A rebuild that keeps the tab keeps the mode quietly.
    document.announce();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(tabWithText(overlay, "H")->isChecked());

    project->textureSets[0].removeChannel(1);
    document.announce();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), kViewModeShaded);
    EXPECT_EQ(overlay.currentMode(), kViewModeShaded);
    EXPECT_TRUE(tabWithText(overlay, "SH")->isChecked());
    EXPECT_EQ(tabWithText(overlay, "H"), nullptr);
}

// A rebuild asked for by a change that gives the same tabs (a map baked but not linked, the same
// project again) keeps every button; a change of the tabs builds them anew.
TEST(ChannelTabsOverlayWidgetTest, ARebuildThatGivesTheSameTabsKeepsEveryButton)
{
    auto project = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Height});
    TextureSet& set = project->textureSets[0];
    set.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    const auto buttons = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QPointer<QAbstractButton>> held;
        for (QAbstractButton* b : overlay.findChildren<QAbstractButton*>())
            held.append(b);
        return held;
    };
    const QList<QPointer<QAbstractButton>> built = buttons();
    ASSERT_EQ(tabsOf(overlay).baked, QStringList({"AO"}));

    set.status[size_t(BakedMap::Thickness)] = BakedMapStatus::Baked;
    set.linked[size_t(BakedMap::Thickness)] = false;
    document.announce();
    document.announce();
    EXPECT_EQ(buttons(), built);
    for (const QPointer<QAbstractButton>& b : built)
        EXPECT_FALSE(b.isNull());

    set.linked[size_t(BakedMap::Thickness)] = true;
    document.announce();
    EXPECT_EQ(tabsOf(overlay).baked, QStringList({"AO", "TH"}));
    EXPECT_TRUE(built.front().isNull()) << "changed tabs are built anew";
}

TEST(ChannelTabsOverlayWidgetTest, OnlyBakedAndLinkedMapsGetASecondRowTab)
{
    auto project = projectWithChannels({ChannelKind::BaseColor});
    TextureSet& set = project->textureSets[0];
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    EXPECT_FALSE(tabsOf(overlay).bakedVisible);

    set.status[size_t(BakedMap::Curvature)] = BakedMapStatus::Baked;
    set.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    set.linked[size_t(BakedMap::AO)] = false;
    set.status[size_t(BakedMap::Normal)] = BakedMapStatus::Baked;
    set.status[size_t(BakedMap::Position)] = BakedMapStatus::Baked;
    set.linked[size_t(BakedMap::Thickness)] = true; // linked but not baked
    document.announce();
    Tabs tabs = tabsOf(overlay);
    EXPECT_EQ(tabs.baked, QStringList({"PO", "CV", "TN"}));
    EXPECT_TRUE(tabs.bakedVisible);

    QSignalSpy spy(&overlay, &ChannelTabsOverlay::viewModeChanged);
    tabWithText(overlay, "CV")->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 9);

    set.status[size_t(BakedMap::Curvature)] = BakedMapStatus::NotBaked;
    document.announce();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), kViewModeShaded);
}

// The strip is as tall before a bake as after it, and while a rebuild's new buttons wait to be shown:
// the second row keeps its place while it has no tab and both rows a tab's height, so the view under
// the strip keeps its size when a map lands, is linked or unlinked, or a channel is added.
TEST(ChannelTabsOverlayWidgetTest, TheStripKeepsItsHeightWhateverItsTabs)
{
    auto project = projectWithChannels({ChannelKind::BaseColor, ChannelKind::Roughness});
    TextureSet& set = project->textureSets[0];
    ProjectTabsDocument document(project.get());
    ChannelTabsOverlay overlay(document);
    overlay.show();
    // Once the strip's layout has taken the last rebuild and shown its new buttons.
    const auto settledHeight = [&overlay] {
        QCoreApplication::sendPostedEvents();
        return overlay.sizeHint().height();
    };
    const int height = settledHeight();
    const int tab = tabWithText(overlay, "BC")->sizeHint().height();
    EXPECT_GE(height, 2 * tab) << "the empty second row keeps the height of a row of tabs";

    struct Change
    {
        const char* what;
        std::function<void()> apply;
        bool bakedRow;
    };
    const Change changes[] = {
        {"a map baked and linked", [&] { set.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked; }, true},
        {"a channel added", [&] { set.channels.push_back(makeDefaultChannel(ChannelKind::Metallic)); }, true},
        {"the map unlinked", [&] { set.linked[size_t(BakedMap::AO)] = false; }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        document.announce();
        // The layouts may be redone before the new buttons are shown (both wait for the event loop).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(overlay.sizeHint().height(), height) << "before the new buttons are shown";
        EXPECT_EQ(settledHeight(), height);
        EXPECT_EQ(tabsOf(overlay).bakedVisible, change.bakedRow);
    }
}

} // namespace
} // namespace tsln
