/*
 * Issues one occlusion query per drawn batch and reads the results in issue order, stopping at the
 * first that passed. The query objects outlive a stroke: begin() only rewinds the counters, so the
 * next stroke reuses them from the front. The verdict is asked for after end().
 */
#include "render/StrokeReachQuery.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

void StrokeReachQuery::begin()
{
    m_running = true;
    m_reached = false;
    m_open = false;
    m_batches = 0;
    m_issued = 0;
    m_checked = 0;
}

void StrokeReachQuery::countEmptyBatch()
{
    if (m_running)
        ++m_batches;
}

void StrokeReachQuery::beginBatch(QOpenGLFunctions_4_5_Core* gl)
{
    if (!m_running || !gl)
        return;
    ++m_batches;
    // An earlier result that has arrived by now may settle the question and spare this batch a
    // query.
    collect(gl, false);
    if (m_reached)
        return;
    // The pool grows only when used up: after a stroke with 3 queries, one needing 5 creates 2
    // more.
    if (m_issued == m_queries.size()) {
        GLuint query = 0;
        gl->glCreateQueries(GL_ANY_SAMPLES_PASSED, 1, &query);
        if (query == 0) {
            m_reached = true; // cannot be told: nothing is claimed
            return;
        }
        m_queries.push_back(query);
    }
    gl->glBeginQuery(GL_ANY_SAMPLES_PASSED, m_queries[m_issued]);
    ++m_issued;
    m_open = true;
}

void StrokeReachQuery::endBatch(QOpenGLFunctions_4_5_Core* gl)
{
    if (!m_open || !gl)
        return;
    gl->glEndQuery(GL_ANY_SAMPLES_PASSED);
    m_open = false;
}

void StrokeReachQuery::collect(QOpenGLFunctions_4_5_Core* gl, bool wait)
{
    // Results come in the order the queries were issued.
    while (!m_reached && m_checked < m_issued) {
        const GLuint query = m_queries[m_checked];
        if (!wait) {
            GLuint available = 0;
            gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available)
                return;
        }
        GLuint passed = 0;
        // Blocks until the result is ready, which without `wait` the check above has already
        // established.
        gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &passed);
        m_reached = passed != 0;
        ++m_checked;
    }
}

void StrokeReachQuery::end()
{
    m_running = false;
}

bool StrokeReachQuery::reachedNothing(QOpenGLFunctions_4_5_Core* gl)
{
    // A stroke without batches proves nothing, so it is not reported as having missed.
    if (m_running || m_open || !gl || m_batches == 0)
        return false;
    collect(gl, true);
    return !m_reached;
}

void StrokeReachQuery::release(QOpenGLFunctions_4_5_Core* gl)
{
    if (gl && !m_queries.empty())
        gl->glDeleteQueries(GLsizei(m_queries.size()), m_queries.data());
    m_queries.clear();
    m_running = m_open = false;
    m_issued = m_checked = 0;
}

} // namespace tsln::render
