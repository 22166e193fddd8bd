// The status bar's message of the document's long work, heard through the panel context: it shows
// what the session says runs, leaves the bar to a message of the window while one shows, goes when
// the work ends, and follows whichever session the context holds.
#include "app/LongWorkStatus.h"

#include "panels/PanelContext.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "session/LongWorkNotice.h"

#include <QStatusBar>

#include <gtest/gtest.h>

namespace tsln {
namespace {

constexpr int kReplay = int(render::Renderer::WorkProgress::Kind::Replay);
constexpr int kComposite = int(render::Renderer::WorkProgress::Kind::Composite);

TEST(LongWorkStatusWidgetTest, TheSessionsWorkShowsThroughTheContextAndGoesWhenItEnds)
{
    DocumentSession session;
    PanelContext context;
    context.setSession(&session);
    QStatusBar bar;
    LongWorkStatus status(&bar, context);

    emit session.longWorkProgress(kReplay, 4, 10);
    const QString rebuilding = longWorkNotice(kReplay, 4, 10);
    ASSERT_FALSE(rebuilding.isEmpty());
    EXPECT_EQ(bar.currentMessage(), rebuilding);

    // A message of the window keeps the bar while it shows; the work's latest comes back after it.
    bar.showMessage(QStringLiteral("Saved"));
    emit session.longWorkProgress(kComposite, 0, 0);
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("Saved"));
    bar.clearMessage();
    EXPECT_EQ(bar.currentMessage(), longWorkNotice(kComposite, 0, 0));

    emit session.longWorkEnded();
    EXPECT_TRUE(bar.currentMessage().isEmpty());

    // The end takes away only its own message, never one the window put up meanwhile.
    emit session.longWorkProgress(kReplay, 1, 2);
    bar.showMessage(QStringLiteral("Opened"));
    emit session.longWorkEnded();
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("Opened"));
}

TEST(LongWorkStatusWidgetTest, FollowsTheSessionTheContextHoldsNotTheOneItHadWhenMade)
{
    PanelContext context;
    QStatusBar bar;
    LongWorkStatus status(&bar, context);
    DocumentSession first;
    DocumentSession second;

    // Made before the context has a session, it hears the one set later.
    context.setSession(&first);
    emit first.longWorkProgress(kReplay, 1, 4);
    EXPECT_EQ(bar.currentMessage(), longWorkNotice(kReplay, 1, 4));
    emit first.longWorkEnded();

    // A session the context let go says nothing to the bar any more.
    context.setSession(&second);
    emit first.longWorkProgress(kReplay, 2, 4);
    EXPECT_TRUE(bar.currentMessage().isEmpty());
    emit second.longWorkProgress(kComposite, 3, 4);
    EXPECT_EQ(bar.currentMessage(), longWorkNotice(kComposite, 3, 4));
}

} // namespace
} // namespace tsln
