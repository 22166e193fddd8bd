#pragma once

#include <QtGui/qopengl.h>

#include <cstddef>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Whether the live dabs of one stroke reached any texel: the draws of each batch run inside an
// any-samples-passed query until one query is seen to pass, so a stroke whose dabs every texel test
// turned away (no triangle of the set under them, no texel in their reach, facing away, hidden)
// can be told apart from one that painted. Results are read without waiting while the stroke
// runs; only the end of a stroke that no query has yet shown to reach waits for the rest.
class StrokeReachQuery
{
public:
    // A stroke starts: what an earlier one left is forgotten.
    void begin();
    // Around the draws of one batch of the running stroke; nothing once the stroke is known to reach.
    void beginBatch(QOpenGLFunctions_4_5_Core* gl);
    void endBatch(QOpenGLFunctions_4_5_Core* gl);
    // A batch of the running stroke that has nothing to draw.
    void countEmptyBatch();
    // The stroke ends: later batches are not counted.
    void end();
    // After end() and before the next begin(): true when the stroke had batches and none of them
    // reached a texel. Waits for the results not yet read; with the stroke's context current.
    bool reachedNothing(QOpenGLFunctions_4_5_Core* gl);
    // Deletes the queries, with their context current.
    void release(QOpenGLFunctions_4_5_Core* gl);

private:
    // Reads the issued results that are ready (all of them, waiting, with `wait`).
    void collect(QOpenGLFunctions_4_5_Core* gl, bool wait);

    bool m_running = false;
    bool m_reached = false;
    bool m_open = false;
    std::size_t m_batches = 0;
    std::size_t m_issued = 0;  // queries of this stroke, in m_queries
    std::size_t m_checked = 0; // of those, the ones already read
    std::vector<GLuint> m_queries;
};

} // namespace tsln::render
