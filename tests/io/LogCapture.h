#pragma once

#include <QStringList>
#include <QtGlobal>

namespace tsln::test {

// Collects the warnings logged while it lives (one capture at a time).
class WarningCapture
{
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    const QStringList& warnings() const;

private:
    QtMessageHandler m_previous;
};

} // namespace tsln::test
