#pragma once

#include "session/DocumentSession.h"
#include "session/WorkScheduler.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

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
    // The change marks and bake requests queued for the next frame, as it takes them.
    const render::FrameDirtyMarks& changeMarks() const { return m_session.changeMarks(); }
    const std::map<int, std::uint32_t>& bakeRequests() const { return m_session.bakeRequests(); }
    // The scheduler of the document's work, and one step of that work run now with `budgetNs` of
    // GPU time, as the event loop runs it (DocumentSession::runWorkStep).
    const WorkScheduler& workScheduler() const { return m_session.workScheduler(); }
    WorkScheduler::Step runWorkStep(int64_t budgetNs) { return m_session.runWorkStep(budgetNs); }
    // The bytes of a band of the queued uploads as the steps write them (by default
    // TextureUploadQueue::kBandBytes), and how far the uploads queued are.
    void setUploadBandBytes(std::size_t bytes)
    {
        m_session.m_link.m_uploads.m_bandBytes = std::max<std::size_t>(bytes, 1);
    }
    TextureUploadQueue::Progress uploadProgress() const { return m_session.m_link.uploadProgress(); }
    // The thumbnail a saved smart material gets of a view capture.
    static QImage smartMaterialThumbnail(const QImage& capture)
    {
        return DocumentSession::smartMaterialThumbnail(capture);
    }

    // The clock a scheduler paces its redraws by, in milliseconds (empty: the steady clock), so
    // that a test can say what steps and frames cost.
    static void setPacingClock(WorkScheduler& scheduler, std::function<int64_t()> clockMs)
    {
        scheduler.m_clockMs = std::move(clockMs);
    }

    // The step the scheduler has asked the event loop for, run now as its timer would run it (its
    // slice, its redraws, the next step asked for), after the views were asked for the frame due
    // before it if one is; false when no step was asked for.
    bool runPendingStep()
    {
        WorkScheduler& scheduler = m_session.m_scheduler;
        if (scheduler.m_next == WorkScheduler::Next::FrameThenStep)
            scheduler.redrawDue();
        // A step held until the views' frames were drawn: they were, by whoever calls this.
        if (scheduler.m_next == WorkScheduler::Next::StepAfterFrames)
            QCoreApplication::sendPostedEvents(&scheduler, WorkScheduler::kStepAfterFrames);
        if (scheduler.m_next != WorkScheduler::Next::Step)
            return false;
        scheduler.m_workTimer.stop();
        scheduler.runStep();
        return true;
    }

private:
    DocumentSession& m_session;
};

} // namespace tsln::test
