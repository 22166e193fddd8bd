#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

namespace tsln::test {

// The test command starts one X server per test that ctest runs at once and names them in a resource
// spec file; every test that opens windows asks for one ("displays:1"), because windows of two tests
// on one display take the window activation from each other. ctest passes the display it handed out
// as CTEST_RESOURCE_GROUP_0_DISPLAYS="id:<number>,slots:1". Call this before the application object
// connects to X. Without a hand-out (a test binary run by hand, or ctest without the spec file) the
// display in the environment stays. False, with a message, when ctest's hand-out cannot be read.
inline bool useHandedOutDisplay()
{
    if (!qEnvironmentVariableIsSet("CTEST_RESOURCE_GROUP_COUNT"))
        return true;
    const QByteArray given = qgetenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    const qsizetype comma = given.indexOf(',');
    bool isNumber = false;
    if (given.startsWith("id:") && comma > 3)
        given.mid(3, comma - 3).toUInt(&isNumber);
    if (!isNumber) {
        std::fprintf(stderr, "TEST: ctest handed out no display (CTEST_RESOURCE_GROUP_0_DISPLAYS=\"%s\")\n",
                     given.constData());
        return false;
    }
    qputenv("DISPLAY", ":" + given.mid(3, comma - 3));
    return true;
}

} // namespace tsln::test
