#include "session/WorkScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTabletEvent>

#include <algorithm>
#include <utility>

namespace tsln {

WorkScheduler::WorkScheduler(std::function<Step(int64_t)> runStep, std::function<int64_t(bool)> sliceNs,
                             std::function<void()> redrawViews, QObject* parent)
    : QObject(parent), m_runStep(std::move(runStep)), m_sliceNs(std::move(sliceNs)),
      m_redrawViews(std::move(redrawViews))
{
    // Named, so that a profile of the event loop tells the steps and the paced redraws apart.
    m_workTimer.setObjectName(QStringLiteral("work step"));
    m_redrawTimer.setObjectName(QStringLiteral("paced redraw"));
    m_workTimer.setSingleShot(true);
    m_workTimer.setInterval(0);
    connect(&m_workTimer, &QTimer::timeout, this, &WorkScheduler::runStep);
    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &WorkScheduler::redrawDue);
    m_clock.start();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

WorkScheduler::~WorkScheduler()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void WorkScheduler::requestWork()
{
    switch (m_next) {
    case Next::Nothing:
        startStep(0);
        break;
    case Next::Frame:
        // The frame already due goes first, as after a step.
        m_next = Next::FrameThenStep;
        break;
    case Next::Step:
    case Next::FrameThenStep:
    case Next::StepAfterFrames:
        break;
    }
}

void WorkScheduler::startStep(int pauseMs)
{
    m_next = Next::Step;
    m_workTimer.start(pauseMs);
}

void WorkScheduler::viewsChanged()
{
    m_redrawWanted = true;
    // A step due next shows its result in the frame asked for after it, not what was before it.
    if (m_inStep || (stepNext() && !m_longWork))
        return;
    if (m_longWork)
        paceRedraw();
    else
        redrawNow();
}

int64_t WorkScheduler::redrawIntervalMs(int64_t costMs)
{
    return std::clamp<int64_t>(costMs * kRedrawShare, kRedrawIntervalMs, kMostRedrawIntervalMs);
}

void WorkScheduler::redrawNow()
{
    m_redrawWanted = false;
    m_redrawTimer.stop();
    m_redrawAskedMs = nowMs();
    // The next step comes after the views' frames: during long work it is started by an event
    // posted after theirs, of their low priority, so that it also comes after the input that came
    // while they were drawn and shown; it measures what the frames cost.
    if (m_next == Next::FrameThenStep || (m_next == Next::Step && m_longWork)) {
        if (m_longWork) {
            m_workTimer.stop();
            m_next = Next::StepAfterFrames;
        } else {
            startStep(0);
        }
    } else if (m_next == Next::Frame) {
        m_next = Next::Nothing;
    }
    m_redrawCostOpen = m_longWork && (m_next == Next::Step || m_next == Next::StepAfterFrames);
    m_redrawViews();
    if (m_next == Next::StepAfterFrames && !m_stepAfterFramesPosted) {
        m_stepAfterFramesPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kStepAfterFrames), Qt::LowEventPriority);
    }
}

bool WorkScheduler::event(QEvent* event)
{
    if (event->type() != kStepAfterFrames)
        return QObject::event(event);
    m_stepAfterFramesPosted = false;
    if (m_next == Next::StepAfterFrames)
        startStep(m_nextStepMs);
    return true;
}

void WorkScheduler::paceRedraw()
{
    const int64_t interval = redrawIntervalMs(m_redrawCostMs);
    const int64_t since = m_redrawAskedMs >= 0 ? nowMs() - m_redrawAskedMs : interval;
    if (since >= interval && !m_inStep) {
        redrawNow();
        return;
    }
    // Due at the end of a step: the frame comes in the next turn of the loop.
    if (since >= interval) {
        redrawAfterTurn();
        return;
    }
    if (!m_redrawTimer.isActive())
        m_redrawTimer.start(int(std::max<int64_t>(0, interval - since)));
}

void WorkScheduler::redrawAfterTurn()
{
    // A step asked for waits until the views were asked.
    if (stepNext()) {
        m_workTimer.stop();
        m_next = Next::FrameThenStep;
    } else {
        m_next = Next::Frame;
    }
    m_redrawTimer.start(0);
}

void WorkScheduler::redrawDue()
{
    if (m_next == Next::Frame || m_next == Next::FrameThenStep) {
        redrawNow();
        return;
    }
    // Measured again: the interval may have grown with a cost measured since the timer started.
    if (m_redrawWanted)
        paceRedraw();
}

bool WorkScheduler::userActive() const
{
    return m_sinceInput.isValid() && m_sinceInput.elapsed() < kActiveForMs;
}

void WorkScheduler::runStep()
{
    if (m_redrawCostOpen) {
        m_redrawCostOpen = false;
        m_redrawCostMs = std::max<int64_t>(0, nowMs() - m_redrawAskedMs);
    }
    m_next = Next::Nothing;
    m_inStep = true;
    const Step step = m_runStep(sliceNs());
    // No frame is drawn in the turn of the event loop that ran the step: a step and a frame in one
    // turn would keep input waiting for both.
    if (step.shownChanged)
        m_redrawWanted = true;
    if (step.more) {
        m_longWork = true;
        // A step that did nothing but wait for a worker's result is not repeated at once.
        m_nextStepMs = step.waited ? std::max(kWaitIntervalMs, m_stepIntervalMs) : m_stepIntervalMs;
        if (m_next == Next::Frame)
            m_next = Next::FrameThenStep;
        else if (m_next != Next::FrameThenStep)
            startStep(m_nextStepMs);
        // A frame due after this step is drawn before the next one.
        if (m_redrawWanted)
            paceRedraw();
        m_inStep = false;
        return;
    }
    // Work asked for during the step runs in a step of its own, after the frame due now if one is.
    if (stepNext()) {
        if (m_redrawWanted)
            paceRedraw();
        m_inStep = false;
        return;
    }
    m_inStep = false;
    // The views show the end of long work once, whatever the last step changed.
    const bool ended = m_longWork;
    m_longWork = false;
    if (ended || m_redrawWanted)
        redrawAfterTurn();
}

bool WorkScheduler::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
        m_sinceInput.start();
        break;
    case QEvent::MouseMove:
        // A drag (a camera turn, a slider) acts; a hover does not.
        if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
            m_sinceInput.start();
        break;
    case QEvent::TabletMove:
        if (static_cast<QTabletEvent*>(event)->buttons() != Qt::NoButton)
            m_sinceInput.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tsln
