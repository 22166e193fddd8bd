#pragma once

#include "session/DocumentSession.h"
#include "session/WorkScheduler.h"

namespace tsln::test {

// The door of tests to what the document session keeps to itself: how its work is paced.
class SessionProbe
{
public:
    explicit SessionProbe(DocumentSession& session) : m_session(session) {}

    // The pause after each step of the document's work that did something (0, as in the program:
    // none), so that a test can act while long work is under way on a fast machine.
    void setStepIntervalMs(int ms) { m_session.m_scheduler.m_stepIntervalMs = ms; }

private:
    DocumentSession& m_session;
};

} // namespace tsln::test
