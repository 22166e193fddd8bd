// The view-mode tabs and the UV view over the documents the main window makes from its panel
// context, without a window and never shown: the documents follow the projects the context's walk
// hands them and the notices of the project they hold, and the widgets see nothing else.
#include "app/ContextChannelTabsDocument.h"
#include "app/ContextUvViewDocument.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/UvViewport2D.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace tsln {
namespace {

// The tab texts in layout order, both rows, once the buttons of earlier builds are gone.
QStringList tabTexts(const ChannelTabsOverlay& tabs)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    for (const QAbstractButton* button : tabs.findChildren<QAbstractButton*>())
        texts.append(button->text());
    return texts;
}

std::unique_ptr<Project> projectOfSets(const std::vector<std::vector<ChannelKind>>& sets)
{
    auto project = std::make_unique<Project>();
    for (const std::vector<ChannelKind>& kinds : sets)
        project->textureSets.push_back(TextureSet::makeWithChannels("Set", 16, kinds));
    project->activeTextureSetIndex = 0;
    return project;
}

TEST(ContextViewDocumentsWidgetTest, TheTabsAndTheUvViewFollowTheContextsWalkAndTheProjectsNotices)
{
    DocumentSession session;
    PanelContext context;
    context.setSession(&session);
    ContextChannelTabsDocument tabsDocument(context);
    ContextUvViewDocument uvDocument(context);
    EXPECT_EQ(context.observers(),
              (std::vector<ProjectObserver*>{&tabsDocument, static_cast<ProjectObserver*>(&uvDocument)}));
    EXPECT_EQ(uvDocument.session(), &session);
    ChannelTabsOverlay tabs(tabsDocument);
    UvViewport2D uv(uvDocument);
    EXPECT_EQ(uv.document(), &uvDocument);
    QSignalSpy uvProject(&uvDocument, &UvViewDocument::projectChanged);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "MK", "FN"}));

    auto first = projectOfSets({{ChannelKind::BaseColor, ChannelKind::Height}, {ChannelKind::Metallic}});
    context.setProject(first.get());
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "BC", "H", "MK", "FN"}));
    EXPECT_EQ(uvDocument.project(), first.get());
    EXPECT_EQ(uvProject.count(), 1);

    // The project's notices, each after its change.
    DocumentNotifier& notices = *first->notifier;
    first->textureSets[0].channels.push_back(makeDefaultChannel(ChannelKind::Emissive));
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "BC", "H", "MK", "FN"})) << "not before the notice";
    emit notices.channelStructureChanged(0);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "BC", "H", "E", "MK", "FN"}));
    first->setActiveTextureSetIndex(1);
    emit notices.activeSetChanged(1);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "MT", "MK", "FN"}));
    first->textureSets[1].channels[0].name = "Shine";
    emit notices.channelDataChanged(1, 0, 1);
    ASSERT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "MT", "MK", "FN"}));
    EXPECT_EQ(tabs.findChildren<QAbstractButton*>()[2]->toolTip(), QStringLiteral("Shine (3)"));
    first->textureSets[1].status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    emit notices.bakeStateChanged(1, int(BakedMap::AO));
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "MT", "MK", "FN", "AO"}));
    // A bake's end (also its undo or redo) comes from the session through the context.
    first->textureSets[1].status[size_t(BakedMap::Curvature)] = BakedMapStatus::Baked;
    emit session.bakeFinished(1u << int(BakedMap::Curvature));
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "MT", "MK", "FN", "CV", "AO"}));

    // Another project: the old one's notices reach nobody.
    auto second = projectOfSets({{ChannelKind::Roughness}});
    context.setProject(second.get());
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "RO", "MK", "FN"}));
    EXPECT_EQ(uvDocument.project(), second.get());
    EXPECT_EQ(uvProject.count(), 2);
    second->textureSets[0].channels.push_back(makeDefaultChannel(ChannelKind::Opacity));
    emit notices.channelStructureChanged(0);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "RO", "MK", "FN"}));

    // No project only lets go: the tabs keep theirs until the next project (an Open keeps the
    // chosen view where the opened project has its tab); the UV view has none.
    context.setProject(nullptr);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "RO", "MK", "FN"}));
    EXPECT_EQ(uvDocument.project(), nullptr);
    EXPECT_EQ(uvProject.count(), 3);
    emit second->notifier->channelStructureChanged(0);
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "RO", "MK", "FN"}));
    context.setProject(second.get());
    EXPECT_EQ(tabTexts(tabs), QStringList({"SH", "FL", "RO", "OP", "MK", "FN"}));
}

} // namespace
} // namespace tsln
