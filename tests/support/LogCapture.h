#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tsln::test {

// Collects the Qt log messages emitted while it lives (and still forwards them to the previous
// handler), so a test can check what was warned and how often.
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& warnings() const { return m_warnings; }
    const QStringList& messages() const { return m_messages; }
    void clear()
    {
        m_warnings.clear();
        m_messages.clear();
    }
    // Number of warnings that contain `text`.
    int warningCount(const QString& text) const
    {
        int n = 0;
        for (const QString& w : m_warnings)
            n += w.contains(text) ? 1 : 0;
        return n;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* self = current();
        if (!self)
            return;
        self->m_messages.append(message);
        if (type == QtWarningMsg)
            self->m_warnings.append(message);
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_warnings;
    QStringList m_messages;
};

} // namespace tsln::test
