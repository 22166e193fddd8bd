/*
 * Swaps Qt's process-wide message handler for one that gathers warnings in a file-level list, and
 * reinstalls the previous handler on destruction; the list is shared, so each new capture empties
 * it.
 */
#include "LogCapture.h"

namespace tsln::test {

namespace {

QStringList g_warnings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

} // namespace

WarningCapture::WarningCapture()
{
    g_warnings.clear();
    m_previous = qInstallMessageHandler(collect);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(m_previous);
}

const QStringList& WarningCapture::warnings() const
{
    return g_warnings;
}

} // namespace tsln::test
