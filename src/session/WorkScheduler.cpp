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
    m_workTimer.setSingleShot(true);
    m_workTimer.setInterval(0);
    connect(&m_workTimer, &QTimer::timeout, this, &WorkScheduler::runStep);
    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &WorkScheduler::redrawNow);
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
    if (!m_workTimer.isActive())
        m_workTimer.start(0);
}

void WorkScheduler::viewsChanged()
{
    m_redrawWanted = true;
    if (m_longWork || m_inStep)
        paceRedraw();
    else
        redrawNow();
}

void WorkScheduler::redrawNow()
{
    m_redrawWanted = false;
    m_redrawTimer.stop();
    m_sinceRedraw.start();
    m_redrawViews();
}

void WorkScheduler::paceRedraw()
{
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : kRedrawIntervalMs;
    if (since >= kRedrawIntervalMs && !m_inStep) {
        redrawNow();
        return;
    }
    if (!m_redrawTimer.isActive())
        m_redrawTimer.start(int(std::max<qint64>(0, kRedrawIntervalMs - since)));
}

bool WorkScheduler::userActive() const
{
    return m_sinceInput.isValid() && m_sinceInput.elapsed() < kActiveForMs;
}

void WorkScheduler::runStep()
{
    m_inStep = true;
    const Step step = m_runStep(sliceNs());
    m_inStep = false;
    if (step.shownChanged)
        m_redrawWanted = true;
    if (step.more) {
        m_longWork = true;
        // A step that did nothing but wait for a worker's result is not repeated at once.
        m_workTimer.start(step.waited ? std::max(kWaitIntervalMs, m_stepIntervalMs) : m_stepIntervalMs);
        if (m_redrawWanted)
            paceRedraw();
        return;
    }
    // Work asked for during the step runs in a step of its own.
    if (m_workTimer.isActive()) {
        if (m_redrawWanted)
            paceRedraw();
        return;
    }
    // The views show the end of long work once, whatever the last step changed.
    const bool ended = m_longWork;
    m_longWork = false;
    if (ended || m_redrawWanted)
        redrawNow();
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
