#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

namespace tsln::test {

// `count` seeded copies of `valid`, each with one to four random bytes replaced and one in four
// also cut at a random length: the random-damage part of a file reader's mutation sweep.
inline QList<QByteArray> randomlyDamaged(const QByteArray& valid, quint32 seed, int count)
{
    QList<QByteArray> out;
    QRandomGenerator rng(seed);
    for (int i = 0; i < count; ++i) {
        QByteArray m = valid;
        const int flips = 1 + rng.bounded(4);
        for (int f = 0; f < flips; ++f)
            m[rng.bounded(int(m.size()))] = char(rng.bounded(256));
        if (rng.bounded(4) == 0)
            m.truncate(rng.bounded(int(m.size())));
        out.append(m);
    }
    return out;
}

} // namespace tsln::test
