/*
 * Decides whether the window has come to rest after a step, so that the next one meets a stable
 * state. settled asks pendingWork for the first reason to wait, which covers open progress
 * windows, file work, the renderer, animations and timers in that order. It then checks the time
 * since the last step and the focus, and wants two quiet checks in a row. stepTaken must be called
 * after each step to restart that count.
 */
#include "WindowSettling.h"

#include "app/MainWindow.h"
#include "panels/PanelContext.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "support/MainWindowProbe.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

namespace tsln::randominput {

namespace {

// Frames the 3D view is asked for by update() before it is made to draw one: a view that is
// hidden or covered draws none of its own accord.
constexpr int kFramesAskedBeforeDrawn = 20;

// Returns the first reason found, or an empty string when nothing waits; a session without a
// renderer counts as idle.
QString rendererWork(DocumentSession& session)
{
    render::Renderer* renderer = session.renderer();
    if (!renderer)
        return {};
    const render::FrameState& f = test::RendererProbe(*renderer).frameState();
    if (renderer->busy())
        return QStringLiteral("a full replay, a bake or a G-buffer build runs");
    if (f.replayRequested || !f.replayLayers.empty() || !f.replayLayerJobs.empty())
        return QStringLiteral("a stroke replay is pending");
    if (!f.paintOps.empty() || f.paintOpsWaiting || renderer->strokeEndPending() || !f.strokeEvents.empty())
        return QStringLiteral("dabs or a stroke's end wait for a frame");
    if (!f.bakeQueue.empty())
        return QStringLiteral("a bake is queued");
    if (!renderer->resyncSettled())
        return QStringLiteral("the texture store or a composite is not up to date");
    if (!session.pendingUploads().empty() || !session.pendingDabs().empty()
        || !test::SessionProbe(session).changeMarks().empty())
        return QStringLiteral("uploads, dabs or marks wait for a frame");
    return {};
}

// Docks sliding into place and the like: the layout changes again when they end.
QString runningAnimation()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QAbstractAnimation* animation : top->findChildren<QAbstractAnimation*>()) {
            if (animation->state() == QAbstractAnimation::Running)
                return QStringLiteral("an animation of %1 runs")
                    .arg(QString::fromLatin1(animation->parent() ? animation->parent()->metaObject()->className()
                                                                 : "a window"));
        }
    }
    return {};
}

// Only active single-shot timers count: a repeating timer stays active, so waiting for it could
// block settling for good.
QString pendingTimer()
{
    QObjectList owners;
    for (QWidget* top : QApplication::topLevelWidgets())
        owners.append(top);
    // Timers parented to the application sit below no widget, so the search through the top-level
    // windows would miss them.
    owners.append(qApp);
    for (QObject* owner : owners) {
        for (QTimer* timer : owner->findChildren<QTimer*>()) {
            // A status message's timeout changes no widget a step can reach.
            if (!timer->isActive() || !timer->isSingleShot() || qobject_cast<QStatusBar*>(timer->parent()))
                continue;
            const QObject* parent = timer->parent();
            return QStringLiteral("a timer of %1 is pending")
                .arg(QString::fromLatin1(parent ? parent->metaObject()->className() : "the application"));
        }
    }
    return {};
}

} // namespace

// Not a pure query: while the renderer has work, each call also asks the 3D view for a frame,
// since that work may need one to finish.
QString WindowSettling::pendingWork(QWidget* ctx)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QProgressDialog*>(top))
            return QStringLiteral("a progress window is open");
    }
    // A question asked in the middle of a save or an open is answered by a step.
    const bool asks = qobject_cast<QDialog*>(ctx) != nullptr;
    if (!asks && window.panels()->projectBusy())
        return QStringLiteral("a save or an open runs");
    if (!asks && windowProbe(window).files().isLoadDraining())
        return QStringLiteral("an opened document is still being drawn");
    Viewport3D* view = windowProbe(window).view3d();
    if (view && !view->isGlInitialised())
        return QStringLiteral("the 3D view has no GL context yet");
    if (view) {
        const QString work = rendererWork(view->session());
        if (!work.isEmpty()) {
            // Calls 1 to 20 in a row with renderer work only request a repaint; call 21 draws at
            // once through grabFramebuffer() and the count starts again.
            if (++framesAsked > kFramesAskedBeforeDrawn) {
                framesAsked = 0;
                view->grabFramebuffer();
            } else {
                view->update();
            }
            return work;
        }
    }
    framesAsked = 0;
    const QString animation = runningAnimation();
    return animation.isEmpty() ? pendingTimer() : animation;
}

bool WindowSettling::settled(QWidget* ctx, qint64 tickArmedMs, QString& pending)
{
    pending = pendingWork(ctx);
    if (!pending.isEmpty()) {
        quietChecks = 0;
        return false;
    }
    // A negative lastStepMs means no step has been taken. After a step that ended at 1000, only a
    // tick armed at 1000 + kQuietMs or later passes, so a tick armed too early does not count
    // however late it fires.
    if (lastStepMs >= 0 && tickArmedMs < lastStepMs + kQuietMs) {
        pending = QStringLiteral("the last step ended less than %1 ms before").arg(kQuietMs);
        return false;
    }
    // Lets the window system's outstanding events arrive first, so that the focus read next is
    // current.
    QGuiApplication::sync();
    QWindow* focusWindow = QGuiApplication::focusWindow();
    QWidget* focusWidget = QApplication::focusWidget();
    // A move is remembered and restarts the count, so two further quiet checks with the same focus
    // are needed before the window counts as settled.
    if (focusWindow != lastFocusWindow || focusWidget != lastFocusWidget) {
        lastFocusWindow = focusWindow;
        lastFocusWidget = focusWidget;
        quietChecks = 0;
        pending = QStringLiteral("the focus moved");
        return false;
    }
    // Asked again because events handled during the sync can have started new work.
    pending = pendingWork(ctx);
    if (!pending.isEmpty()) {
        quietChecks = 0;
        return false;
    }
    // The first quiet check gives 1 and returns false with pending empty; the second gives 2 and
    // returns true.
    return ++quietChecks >= 2;
}

void WindowSettling::stepTaken(qint64 nowMs)
{
    // Must come from the same clock as the tickArmedMs given to settled, as the two are compared
    // directly.
    lastStepMs = nowMs;
    quietChecks = 0;
}

} // namespace tsln::randominput
