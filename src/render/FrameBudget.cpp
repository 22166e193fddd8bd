#include "render/FrameBudget.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tsln::render {

namespace {

int64_t steadyClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

FrameBudget::FrameBudget() : m_clock(steadyClockNs) {}

void FrameBudget::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(steadyClockNs);
}

int64_t FrameBudget::callBudget(int64_t floorNs, int64_t restNs)
{
    return std::max(floorNs, std::min(restNs / 2, kMostNs));
}

int64_t FrameBudget::beginCall()
{
    const int64_t rest = m_lastCallEndNs > 0 ? m_clock() - m_lastCallEndNs : -1;
    m_lastCallEndNs = 0;
    return callBudget(m_floorNs, rest);
}

void FrameBudget::endCall(bool continues)
{
    m_lastCallEndNs = continues ? std::max<int64_t>(1, m_clock()) : 0;
}

int64_t FrameBudget::timeGpu(QOpenGLFunctions_4_5_Core* gl, const std::function<bool()>& draw, bool& drew)
{
    GLint bits = 0;
    gl->glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &bits);
    if (bits > 0) {
        QElapsedTimer clock;
        clock.start();
        GLuint query = 0;
        gl->glCreateQueries(GL_TIME_ELAPSED, 1, &query);
        gl->glBeginQuery(GL_TIME_ELAPSED, query);
        drew = draw();
        gl->glEndQuery(GL_TIME_ELAPSED);
        GLuint64 ns = 0;
        gl->glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        gl->glDeleteQueries(1, &query);
        const int64_t queried = int64_t(std::min<GLuint64>(ns, GLuint64(std::numeric_limits<int64_t>::max())));
        return std::min<int64_t>(queried, clock.nsecsElapsed());
    }
    return timeWall(gl, draw, drew);
}

int64_t FrameBudget::timeWall(QOpenGLFunctions_4_5_Core* gl, const std::function<bool()>& work, bool& drew)
{
    gl->glFinish();
    QElapsedTimer clock;
    clock.start();
    drew = work();
    gl->glFinish();
    return clock.nsecsElapsed();
}

int64_t SliceSizer::next(int64_t leftNs) const
{
    if (m_nsPerWork <= 0.0)
        return m_first;
    // A slice aims at half the time left while much is left: the last slice's rate is only a
    // guess for the next (a bake's rays, a gather's islands cost more in one band than in the
    // last), so an error costs at most half the call's time instead of all of it.
    const int64_t left = std::max<int64_t>(0, leftNs);
    const int64_t aim = left >= 2 * kWholeAimNs ? left / 2 : left;
    const double fits = double(aim) / m_nsPerWork;
    const int64_t most = std::max(m_least, m_lastWork * m_growth);
    return std::clamp(int64_t(std::min(fits, double(most))), m_least, most);
}

void SliceSizer::record(int64_t work, int64_t costNs)
{
    if (work <= 0)
        return;
    m_nsPerWork = double(std::max<int64_t>(1, costNs)) / double(work);
    m_lastWork = work;
}

} // namespace tsln::render
