/*
 * Limits warnings by counting lines inside a one-second window, which a note opens and the first
 * flush after its end closes.
 */
#include "link/RefusalLog.h"

#include <QtGlobal>

namespace tsln::link {

void RefusalLog::note(const QByteArray& line)
{
    // An expired window must close first, or this line would count against the old second's
    // allowance.
    flushIfDue();
    if (!m_window.isValid())
        startWindow();
    if (m_lines < m_linesPerSecond) {
        ++m_lines;
        qWarning("LiveLinkServer: %s", line.constData());
    } else {
        ++m_suppressed;
    }
}

void RefusalLog::flushIfDue()
{
    if (!m_window.isValid() || m_window.elapsed() < 1000)
        return;
    if (m_suppressed > 0)
        qWarning("LiveLinkServer: %d more refusals in the last second", m_suppressed);
    m_window.invalidate();
    m_lines = 0;
    m_suppressed = 0;
}

void RefusalLog::startWindow()
{
    m_window.start();
    m_lines = 0;
    m_suppressed = 0;
}

} // namespace tsln::link
