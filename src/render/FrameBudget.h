#pragma once

#include <cstdint>
#include <functional>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The GPU time long work (a bake's map, a full composite) may spend in one frame on the window
// thread, and the measure of what a piece of it cost. A call of such work asks for its budget when
// it begins and says when it ends whether work remains for the next frame; the time between that end
// and the next call is the rest of the frame (drawing the views, handling input).
//
// The budget is at least the floor, small enough that no single submission runs long enough for a
// driver's watchdog, and otherwise half as long as the rest of the last frame took, so that long work
// keeps about a third of the time where frames are slow (a software rasteriser) while a frame of it
// stays near one and a half frames without it, and a press waits at most that long; at most kMostNs,
// so that a long pause between frames (a hidden window) does not license one huge call. That share of
// a frame serves whoever runs the work inside its frames alone; the document session runs it from the
// event loop instead, each step within a slice (sliceNs).
class FrameBudget
{
public:
    static constexpr int64_t kFloorNs = 30'000'000;
    static constexpr int64_t kMostNs = 1'000'000'000;

    // The steady clock in nanoseconds that measures the rest of a frame; tests pass their own.
    using Clock = std::function<int64_t()>;

    FrameBudget();

    void setClock(Clock clock);
    // The clock's time now.
    int64_t now() const { return m_clock(); }
    // The least budget of a call (kFloorNs by default; not positive: the default).
    void setFloor(int64_t ns) { m_floorNs = ns > 0 ? ns : kFloorNs; }
    int64_t floorNs() const { return m_floorNs; }

    // The GPU time of one slice of the document's work when the event loop, not a view's frame,
    // runs it: short while the user acts (a press, key or wheel a moment ago), so that input waits
    // at most about that long; long while nobody touches the window, so that the work runs at
    // nearly the speed of its own GPU work. Tests set their own (not positive: the default).
    static constexpr int64_t kActiveSliceNs = 15'000'000;
    static constexpr int64_t kIdleSliceNs = 150'000'000;
    int64_t sliceNs(bool userActive) const { return userActive ? m_activeSliceNs : m_idleSliceNs; }
    void setSliceNs(int64_t activeNs, int64_t idleNs)
    {
        m_activeSliceNs = activeNs > 0 ? activeNs : kActiveSliceNs;
        m_idleSliceNs = idleNs > 0 ? idleNs : kIdleSliceNs;
    }

    // Starts a call and returns the GPU time it may spend.
    int64_t beginCall();
    // Ends a call; `continues` when work remains, so that the next call measures the rest of the frame.
    void endCall(bool continues);

    // GPU time a call may spend: the floor, or half the rest of the last frame up to kMostNs
    // (restNs < 0: not known, the first call of a piece of work).
    static int64_t callBudget(int64_t floorNs, int64_t restNs);

    // What the GPU work `draw` submits cost, in nanoseconds: a timer query where the driver has one
    // (bounded by the wall time from submission to result, which also bounds a driver's bogus first
    // result: a software rasteriser reports its uptime), else the wall time from an idle GPU to an
    // idle GPU. `drew` gets what `draw` returned.
    static int64_t timeGpu(QOpenGLFunctions_4_5_Core* gl, const std::function<bool()>& draw, bool& drew);
    // The wall time from an idle GPU to an idle GPU around `work`: for compute dispatches, which
    // this driver's timer queries do not always count (a step of box averages read 0.1 ms against
    // 40 ms of wall time).
    static int64_t timeWall(QOpenGLFunctions_4_5_Core* gl, const std::function<bool()>& work, bool& drew);

private:
    Clock m_clock;
    int64_t m_floorNs = kFloorNs;
    int64_t m_activeSliceNs = kActiveSliceNs;
    int64_t m_idleSliceNs = kIdleSliceNs;
    int64_t m_lastCallEndNs = 0; // steady-clock end of the last call that left work; 0 when none did
};

// One frame's call of a FrameBudget shared by every piece of long work that runs in the frame (the
// replay, a bake's slices, masks, composite tiles): each asks what is left when it starts and says
// what it spent, so that the frame as a whole keeps to one budget.
class FrameAllowance
{
public:
    explicit FrameAllowance(int64_t grantedNs) : m_grantedNs(grantedNs) {}

    int64_t leftNs() const { return m_grantedNs > m_spentNs ? m_grantedNs - m_spentNs : 0; }
    int64_t spentNs() const { return m_spentNs; }
    void spend(int64_t ns) { m_spentNs += ns > 0 ? ns : 0; }

private:
    int64_t m_grantedNs = 0;
    int64_t m_spentNs = 0;
};

// Sizes the pieces (slices) of a long piece of work from what the last one cost per unit of work.
// The first slice is `first` units (before any cost is known), each later one what half the time
// left buys at the last slice's rate (all of it when little is left), at least `least` and at most
// `growth` times the last one, so that a cheap slice (an empty band, gutters) does not license a
// huge next one.
class SliceSizer
{
public:
    SliceSizer(int64_t first, int64_t least, int64_t growth) : m_first(first), m_least(least), m_growth(growth) {}

    // Forgets the rate: the next slice is the first.
    void reset()
    {
        m_nsPerWork = 0.0;
        m_lastWork = 0;
    }
    // Work of the next slice, given the GPU time left in this call.
    int64_t next(int64_t leftNs) const;
    // Below twice this much time left, a slice aims at all of it.
    static constexpr int64_t kWholeAimNs = 10'000'000;
    // A slice of `work` units cost `costNs`.
    void record(int64_t work, int64_t costNs);

private:
    int64_t m_first, m_least, m_growth;
    double m_nsPerWork = 0.0; // of the last slice; 0 before the first
    int64_t m_lastWork = 0;
};

} // namespace tsln::render
