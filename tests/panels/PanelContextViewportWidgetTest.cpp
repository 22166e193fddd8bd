// The panel context with a real session and view that have no GL yet: the gate reads the session's
// and the view's own states, their signals reach panels through the context, and a session or a
// view that goes leaves no port behind.
#include "panels/PanelContext.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace tsln {
namespace {

std::unique_ptr<Project> oneSetProject()
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("A", 16));
    return project;
}

TEST(PanelContextViewportWidgetTest, TheGateReadsTheViewportsBakeAndStroke)
{
    auto project = oneSetProject();
    {
        Viewport3D viewport;
        viewport.session().setProject(project.get());
        PanelContext context;
        context.setSession(&viewport.session());
        context.setView(&viewport);
        EXPECT_EQ(context.commandView(), static_cast<CommandViewport*>(&viewport.session()));
        EXPECT_TRUE(context.canEdit());
        viewport.session().requestBake(0, 1u);
        EXPECT_EQ(context.editBlocks(), unsigned(PanelContext::kBlockBake));
        EXPECT_FALSE(context.canEdit());
        EXPECT_TRUE(context.canUndo());
    }
    {
        Viewport3D viewport;
        viewport.session().setProject(project.get());
        PanelContext context;
        context.setSession(&viewport.session());
        context.setView(&viewport);
        viewport.toolContext().stroke().active = true;
        EXPECT_EQ(context.editBlocks(), unsigned(PanelContext::kBlockStroke));
        EXPECT_FALSE(context.canUndo());
        viewport.toolContext().stroke().active = false;
        EXPECT_TRUE(context.canEdit());
    }
}

TEST(PanelContextViewportWidgetTest, ViewportSignalsArriveThroughTheContextAndAGoneViewportLeavesNoPort)
{
    PanelContext context;
    QSignalSpy baked(&context, &PanelContext::bakeFinished);
    QSignalSpy picked(&context, &PanelContext::idPickModeChanged);
    auto first = std::make_unique<Viewport3D>();
    Viewport3D second;
    context.setSession(&first->session());
    context.setView(first.get());
    emit first->session().bakeFinished(5u);
    emit first->idPickModeChanged(true);
    ASSERT_EQ(baked.count(), 1);
    EXPECT_EQ(baked.at(0).at(0).value<std::uint32_t>(), 5u);
    EXPECT_EQ(picked.count(), 1);

    // A replaced session or view no longer speaks through the context.
    context.setSession(&second.session());
    context.setView(&second);
    emit first->session().bakeFinished(6u);
    emit first->idPickModeChanged(false);
    emit second.session().bakeFinished(7u);
    ASSERT_EQ(baked.count(), 2);
    EXPECT_EQ(baked.at(1).at(0).value<std::uint32_t>(), 7u);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(context.view(), static_cast<ViewControls*>(&second));

    // The view-owned session goes with its view: both ports go with them.
    context.setSession(&first->session());
    context.setView(first.get());
    first.reset();
    EXPECT_EQ(context.view(), nullptr);
    EXPECT_EQ(context.session(), nullptr);
    EXPECT_EQ(context.commandView(), nullptr);
    EXPECT_EQ(context.readbacks(), nullptr);
    EXPECT_TRUE(context.canEdit());
}

// A session that outlives its view keeps the context's document port: only the view's tools go.
TEST(PanelContextViewportWidgetTest, AViewThatGoesLeavesTheSessionsPort)
{
    DocumentSession session;
    PanelContext context;
    QSignalSpy baked(&context, &PanelContext::bakeFinished);
    auto view = std::make_unique<Viewport3D>(session);
    context.setSession(&session);
    context.setView(view.get());
    view.reset();
    EXPECT_EQ(context.view(), nullptr);
    EXPECT_EQ(context.session(), &session);
    EXPECT_EQ(context.commandView(), static_cast<CommandViewport*>(&session));
    EXPECT_NE(context.readbacks(), nullptr);
    emit session.bakeFinished(3u);
    EXPECT_EQ(baked.count(), 1);
}

} // namespace
} // namespace tsln
