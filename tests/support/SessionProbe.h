#pragma once

#include "session/DocumentSession.h"
#include "session/WorkScheduler.h"

namespace tsln::test {

// The door of tests to what the document session keeps to itself: how its work is paced, which
// sets it takes and whether a load's drain waits.
class SessionProbe
{
public:
    explicit SessionProbe(DocumentSession& session) : m_session(session) {}

    // The pause after each step of the document's work that did something (0, as in the program:
    // none), so that a test can act while long work is under way on a fast machine.
    void setStepIntervalMs(int ms) { m_session.m_scheduler.m_stepIntervalMs = ms; }
    // Whether the project holds the set, as the session's own operations check it.
    bool isValidSet(int set) const { return m_session.isValidSet(set); }
    // Whether a project load's drain still waits for the renderer to settle.
    bool loadDrainPending() const { return m_session.loadDrainPending(); }

private:
    DocumentSession& m_session;
};

} // namespace tsln::test
