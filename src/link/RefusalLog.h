#pragma once

#include <QByteArray>
#include <QElapsedTimer>

namespace tsln::link {

// Warnings about refused peers, at most a few lines a second: beyond that a flood is summarised as one
// count per second instead of a line per request.
class RefusalLog
{
public:
    explicit RefusalLog(int linesPerSecond = 5) : m_linesPerSecond(linesPerSecond) {}
    void note(const QByteArray& line);
    // Writes the count of lines held back once their second is over.
    void flushIfDue();

private:
    void startWindow();

    int m_linesPerSecond;
    int m_lines = 0;
    int m_suppressed = 0;
    QElapsedTimer m_window;
};

} // namespace tsln::link
