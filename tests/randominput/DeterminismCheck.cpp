/*
 * Runs a program three times as a child process and compares the step logs it leaves. Two runs get
 * the same options and differ only in their log file, and the third replays the first log into
 * another one. The runs go one after the other, because the replay reads what the first run wrote.
 * The second and third logs are each compared with the first, so the first is the reference for
 * both checks.
 */
#include "DeterminismCheck.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace tsln::randominput {

namespace {

// The steps of a log, without its comment lines (which name the run's options).
QStringList stepsOf(const QString& path)
{
    QStringList steps;
    QFile file(path);
    // A log that does not open gives an empty list, which sameSteps refuses even when both lists
    // are empty.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return steps;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            steps.append(line);
    }
    return steps;
}

bool runOnce(const QString& program, const QStringList& arguments)
{
    std::fprintf(stderr, "random-input: determinism: %s %s\n", qPrintable(program),
                 qPrintable(arguments.join(QLatin1Char(' '))));
    QProcess process;
    // The child's output goes straight to this process's own output, so its messages appear among
    // the lines printed here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // -1 waits without a limit. The default of 30 seconds would count a long run as failed.
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return false;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// True when both logs hold the same steps; else prints where they part.
bool sameSteps(const QString& a, const QString& b)
{
    const QStringList first = stepsOf(a), second = stepsOf(b);
    // The shared part is compared before the lengths, so the first differing step is named even
    // when one log is also shorter.
    const qsizetype common = std::min(first.size(), second.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (first[i] != second[i]) {
            std::fprintf(stderr, "random-input: determinism: step %lld differs:\n  %s: %s\n  %s: %s\n",
                         static_cast<long long>(i + 1), qPrintable(a), qPrintable(first[i]), qPrintable(b),
                         qPrintable(second[i]));
            return false;
        }
    }
    // Logs of 5 and 7 steps that agree in the first 5 pass the loop and end here. Two empty logs
    // fail as well, since nothing was compared.
    if (first.size() != second.size() || first.isEmpty()) {
        std::fprintf(stderr, "random-input: determinism: %s has %lld steps, %s %lld\n", qPrintable(a),
                     static_cast<long long>(first.size()), qPrintable(b), static_cast<long long>(second.size()));
        return false;
    }
    return true;
}

} // namespace

int checkDeterminism(const QString& program, quint64 seed, qint64 actions, int checkEvery, const QString& folder)
{
    const QDir dir(folder);
    // The names depend only on the seed, so another check of the same seed in this folder uses the
    // same files.
    const QString first = dir.filePath(QStringLiteral("determinism-%1-a.log").arg(seed));
    const QString second = dir.filePath(QStringLiteral("determinism-%1-b.log").arg(seed));
    const QString replay = dir.filePath(QStringLiteral("determinism-%1-replay.log").arg(seed));
    // A time limit that never ends the runs before their steps do.
    const QStringList random = {QStringLiteral("--seed"),        QString::number(seed),
                                QStringLiteral("--actions"),     QString::number(actions),
                                QStringLiteral("--check-every"), QString::number(checkEvery),
                                QStringLiteral("--seconds"),     QStringLiteral("1000000")};
    // The first run that fails ends the chain, and the later ones are not started.
    if (!runOnce(program, random + QStringList{QStringLiteral("--log"), first}) ||
        !runOnce(program, random + QStringList{QStringLiteral("--log"), second}) ||
        !runOnce(program, {QStringLiteral("--replay"), first, QStringLiteral("--log"), replay}))
        return 2;
    // Both comparisons run before either result is looked at, so each can print where its logs
    // part.
    const bool seedAlone = sameSteps(first, second);
    const bool replayFollows = sameSteps(first, replay);
    if (!seedAlone || !replayFollows)
        return 1;
    std::fprintf(stderr, "random-input: determinism: two runs of seed %llu and the replay of one took the same %lld steps\n",
                 static_cast<unsigned long long>(seed), static_cast<long long>(stepsOf(first).size()));
    return 0;
}

} // namespace tsln::randominput
