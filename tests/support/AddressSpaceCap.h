#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <sys/resource.h>

namespace tsln::test {

// Caps the process's address space a little above what it uses now, so that an allocation sized
// from a corrupt field fails loudly instead of being quietly overcommitted.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(qint64 headroom)
    {
        getrlimit(RLIMIT_AS, &m_old);
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 used = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmSize:"))
                    used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
            }
        }
        rlimit cap = m_old;
        cap.rlim_cur = rlim_t(used + headroom);
        m_active = used > 0 && (m_old.rlim_cur == RLIM_INFINITY || cap.rlim_cur < m_old.rlim_cur) &&
                   setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_old);
    }
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    bool m_active = false;
};

} // namespace tsln::test
