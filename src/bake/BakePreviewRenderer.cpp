/*
 * Turns low-poly and high-poly meshes into GPU buffers and draws them, with a cage derived from
 * the low poly, as one shaded pass followed by line passes. Setters leave pending marks; render
 * consumes them first, and the cage step comes last because it reads the diagonal that the
 * low-poly step measures. The cage has no index buffer of its own and borrows the low poly's.
 * Index counts and buffer names double as draw switches: a failed upload leaves zeros, and render
 * skips that pass. Nothing is drawn until initialize has run.
 */
#include "bake/BakePreviewRenderer.h"

#include "mesh/Mesh.h"
#include "render/GlBufferSize.h"
#include "render/GlShaderUtil.h"

#include <QByteArray>
#include <QOpenGLFunctions_4_5_Core>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <new>

namespace tsln::render {
namespace {

constexpr GLsizei kVertexStride = GLsizei(sizeof(Mesh::Vertex));
// Cage points are tightly packed positions, 12 bytes each, unlike the interleaved mesh vertices.
constexpr GLsizei kCageStride = GLsizei(3 * sizeof(float));

void copy4(float* to, const float (&from)[4]) { std::copy(from, from + 4, to); }

// The destination must have room for 16 floats. They are copied without transposing, since a
// std140 mat4 is column-major by default too.
void copyMatrix(float* to, const QMatrix4x4& m)
{
    const float* data = m.constData(); // column-major
    std::copy(data, data + 16, to);
}

// Records only the layout of an attribute, read from binding point 0. The buffer and stride are
// attached at draw time, so replacing a mesh's buffers needs no change to the vertex array.
void formatAttribute(QOpenGLFunctions_4_5_Core* gl, GLuint vao, GLuint index, GLint components, GLuint offset)
{
    gl->glEnableVertexArrayAttrib(vao, index);
    gl->glVertexArrayAttribFormat(vao, index, components, GL_FLOAT, GL_FALSE, offset);
    gl->glVertexArrayAttribBinding(vao, index, 0);
}

} // namespace

BakePreviewRenderer::BakePreviewRenderer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

void BakePreviewRenderer::initialize()
{
    // A second call must not get further, or the names already held would be overwritten and leak.
    if (m_initialized || !m_gl)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    m_litProgram = glutil::buildGraphicsProgram(gl, QStringLiteral(":/shaders/mini_lit.vert"),
                                                QStringLiteral(":/shaders/mini_lit.frag"), "mini_lit");
    m_lineProgram = glutil::buildGraphicsProgram(gl, QStringLiteral(":/shaders/mini_line.vert"),
                                                 QStringLiteral(":/shaders/mini_line.frag"), "mini_line");

    gl->glCreateBuffers(1, &m_litUbo);
    // Immutable storage accepts glNamedBufferSubData only with the dynamic bit, and render
    // rewrites this block whenever it draws the shaded pass.
    gl->glNamedBufferStorage(m_litUbo, sizeof(LitBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
    gl->glCreateBuffers(1, &m_lineUbo);
    gl->glNamedBufferStorage(m_lineUbo, sizeof(LineBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);

    gl->glCreateVertexArrays(1, &m_litVao);
    formatAttribute(gl, m_litVao, 0, 3, GLuint(offsetof(Mesh::Vertex, position)));
    formatAttribute(gl, m_litVao, 1, 3, GLuint(offsetof(Mesh::Vertex, normal)));
    formatAttribute(gl, m_litVao, 2, 2, GLuint(offsetof(Mesh::Vertex, uv)));
    gl->glCreateVertexArrays(1, &m_lineVao);
    // Offset 0 serves two strides: packed cage points and whole mesh vertices. Drawing the high
    // poly this way relies on position being the first member of Mesh::Vertex.
    formatAttribute(gl, m_lineVao, 0, 3, 0);

    m_initialized = true;
}

void BakePreviewRenderer::shutdown()
{
    if (m_gl) {
        QOpenGLFunctions_4_5_Core* gl = m_gl;
        // Each name is zeroed after deletion, so a repeated shutdown finds nothing to delete and a
        // later initialize starts from empty fields.
        for (GLuint* program : {&m_litProgram, &m_lineProgram}) {
            if (*program)
                gl->glDeleteProgram(*program);
            *program = 0;
        }
        for (GLuint* vao : {&m_litVao, &m_lineVao}) {
            if (*vao)
                gl->glDeleteVertexArrays(1, vao);
            *vao = 0;
        }
        for (GLuint* buffer : {&m_litUbo, &m_lineUbo, &m_lowVbo, &m_lowIbo, &m_highVbo, &m_highIbo, &m_cageVbo})
            deleteBuffer(*buffer);
    }
    m_lowIndexCount = 0;
    m_highIndexCount = 0;
    m_initialized = false;
}

// Zero names are left out, so the lists are empty after a shutdown with a function table. A GL
// object added to the class belongs both here and in shutdown.
BakePreviewRenderer::HeldNames BakePreviewRenderer::heldNames() const
{
    HeldNames names;
    for (GLuint program : {m_litProgram, m_lineProgram})
        if (program)
            names.programs.push_back(program);
    for (GLuint buffer : {m_litUbo, m_lineUbo, m_lowVbo, m_lowIbo, m_highVbo, m_highIbo, m_cageVbo})
        if (buffer)
            names.buffers.push_back(buffer);
    for (GLuint vao : {m_litVao, m_lineVao})
        if (vao)
            names.vertexArrays.push_back(vao);
    return names;
}

// ---- Meshes and the cage ----------------------------------------------------------------------

void BakePreviewRenderer::setLowPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_lowMesh = std::move(mesh);
    m_lowPending = true;
    // The cage is computed from this mesh's positions, normals and diagonal, so a new mesh makes
    // it stale even when the offset is unchanged.
    m_cagePending = true;
}

void BakePreviewRenderer::setHighPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_highMesh = std::move(mesh);
    m_highPending = true;
}

// Marks the cage alone: the low-poly buffers stay as they are and the diagonal measured at their
// last upload is used again.
void BakePreviewRenderer::setCageOffset(float offset)
{
    m_cageOffset = offset;
    m_cagePending = true;
}

void BakePreviewRenderer::deleteBuffer(GLuint& buffer)
{
    if (buffer)
        m_gl->glDeleteBuffers(1, &buffer);
    buffer = 0;
}

GLuint BakePreviewRenderer::createGeometryBuffer(const void* data, uint64_t bytes, const char* what)
{
    // Checked before the byte count is narrowed to GLsizeiptr for the allocation below.
    if (!glBufferSizeFits(bytes, "BakePreviewRenderer", what))
        return 0;
    // Counts attempts that reach the driver, including those that fail afterwards.
    ++m_geometryBufferCreations;
    GLuint buffer = 0;
    m_gl->glCreateBuffers(1, &buffer);
    // With flags 0 the contents cannot be rewritten from the CPU, so changed geometry always gets
    // a new buffer.
    m_gl->glNamedBufferStorage(buffer, GLsizeiptr(bytes), data, 0);
    // Storage the driver could not allocate (GL_OUT_OF_MEMORY) leaves the buffer without a size.
    GLint64 size = 0;
    m_gl->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &size);
    const bool withinLimit = m_geometryBufferLimit == 0 || bytes <= m_geometryBufferLimit;
    if (buffer != 0 && uint64_t(size) == bytes && withinLimit)
        return buffer;
    qWarning("BakePreviewRenderer: %s of %llu bytes could not be allocated; what it holds is not drawn", what,
             static_cast<unsigned long long>(bytes));
    deleteBuffer(buffer);
    return 0;
}

// The old buffers go first, so old and new geometry are not held together; a failed upload
// therefore leaves the side empty rather than showing the previous mesh.
void BakePreviewRenderer::uploadMesh(const Mesh& mesh, GLuint& vertexBuffer, GLuint& indexBuffer, int& indexCount,
                                     const char* side)
{
    deleteBuffer(vertexBuffer);
    deleteBuffer(indexBuffer);
    indexCount = 0;
    const QByteArray vertexWhat = QByteArray(side) + " vertex buffer";
    const QByteArray indexWhat = QByteArray(side) + " index buffer";
    vertexBuffer = createGeometryBuffer(mesh.vertices.data(), uint64_t(mesh.vertices.size()) * sizeof(Mesh::Vertex),
                                        vertexWhat.constData());
    if (vertexBuffer)
        indexBuffer = createGeometryBuffer(mesh.indices.data(), uint64_t(mesh.indices.size()) * sizeof(uint32_t),
                                           indexWhat.constData());
    // Both buffers or neither: an index count above 0 then implies that the two exist, which the
    // shaded pass relies on.
    if (!vertexBuffer || !indexBuffer) {
        deleteBuffer(vertexBuffer);
        deleteBuffer(indexBuffer);
        return;
    }
    // The index buffer fitted in a GL size, so the count fits in an int.
    indexCount = int(mesh.indices.size());
}

void BakePreviewRenderer::uploadLowPolyIfNeeded()
{
    if (!m_lowPending)
        return;
    // Cleared before the attempt, so a mesh that cannot be uploaded is not retried, with a new
    // warning, on each frame.
    m_lowPending = false;
    if (!m_lowMesh || m_lowMesh->vertices.empty() || m_lowMesh->indices.empty()) {
        // The previous mesh's buffers stay allocated here; the zero count is what keeps them, and
        // the cage that shares the indices, from being drawn.
        m_lowIndexCount = 0;
        return;
    }
    const Mesh& mesh = *m_lowMesh;
    uploadMesh(mesh, m_lowVbo, m_lowIbo, m_lowIndexCount, "the low-poly");
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float extent = mesh.boundsMax[a] - mesh.boundsMin[a];
        squared += extent * extent;
    }
    // Length of the bounding box's diagonal: extents of 3, 4 and 0 give sqrt(9 + 16) = 5.
    const float diagonal = std::sqrt(squared);
    // A point-like mesh (or one whose bounds were never set) takes the offset in world units.
    m_lowDiagonal = (std::isfinite(diagonal) && diagonal >= kMinDiagonal) ? diagonal : 1.0f;
}

void BakePreviewRenderer::uploadHighPolyIfNeeded()
{
    if (!m_highPending)
        return;
    m_highPending = false;
    if (!m_highMesh || m_highMesh->vertices.empty() || m_highMesh->indices.empty()) {
        m_highIndexCount = 0;
        return;
    }
    uploadMesh(*m_highMesh, m_highVbo, m_highIbo, m_highIndexCount, "the high-poly");
}

void BakePreviewRenderer::rebuildCageIfNeeded()
{
    if (!m_cagePending)
        return;
    m_cagePending = false;
    if (!m_lowMesh || m_lowMesh->vertices.empty()) {
        deleteBuffer(m_cageVbo);
        return;
    }
    // One point per low-poly vertex, in vertex order, so the low-poly index buffer draws the cage too.
    // The normal is used as stored, without renormalising.
    const std::vector<Mesh::Vertex>& vertices = m_lowMesh->vertices;
    // The offset is a fraction of the diagonal: 0.05 on a mesh with diagonal 5 moves a vertex with
    // a unit normal by 0.25. A negative offset would move it inwards.
    const float distance = m_cageOffset * m_lowDiagonal;
    std::vector<float> points;
    try {
        points.resize(vertices.size() * 3);
    } catch (const std::bad_alloc&) {
        // Running out of memory costs only the cage; the old one is deleted too, since it no
        // longer matches the mesh or offset.
        qWarning("BakePreviewRenderer: no memory for the cage of %zu points; it is not drawn", vertices.size());
        deleteBuffer(m_cageVbo);
        return;
    }
    // Vertex i fills floats 3i to 3i + 2, so vertex 2 lands in points 6, 7 and 8.
    for (size_t i = 0; i < vertices.size(); ++i)
        for (int a = 0; a < 3; ++a)
            points[i * 3 + a] = vertices[i].position[a] + vertices[i].normal[a] * distance;
    deleteBuffer(m_cageVbo);
    m_cageVbo = createGeometryBuffer(points.data(), uint64_t(points.size()) * sizeof(float), "the cage buffer");
}

// ---- Frame ------------------------------------------------------------------------------------

void BakePreviewRenderer::render(const FrameInputs& in)
{
    if (!m_initialized || !m_gl)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    uploadLowPolyIfNeeded();
    uploadHighPolyIfNeeded();
    // Must follow the low-poly upload, which refreshes m_lowDiagonal; the other way round, a new
    // mesh would get a cage scaled by the previous mesh's size.
    rebuildCageIfNeeded();

    gl->glBindFramebuffer(GL_FRAMEBUFFER, in.targetFramebuffer);
    if (in.width > 0 && in.height > 0)
        gl->glViewport(0, 0, in.width, in.height);
    gl->glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glEnable(GL_DEPTH_TEST);
    // Equal depth passes, so a wire fragment at exactly the surface's depth is still drawn over
    // it.
    gl->glDepthFunc(GL_LEQUAL);

    if (in.showLowPoly && m_litProgram && m_lowIndexCount > 0) {
        LitBlock block;
        copyMatrix(block.viewProjection, in.viewProjection);
        copy4(block.albedo, kLowPolyAlbedo);
        copy4(block.lightDirection, kLightDirection);
        gl->glNamedBufferSubData(m_litUbo, 0, sizeof(block), &block);
        gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_litUbo);
        gl->glEnable(GL_CULL_FACE);
        gl->glCullFace(GL_BACK);
        gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // Attached on each draw because an upload replaces the buffer names.
        gl->glVertexArrayVertexBuffer(m_litVao, 0, m_lowVbo, 0, kVertexStride);
        gl->glVertexArrayElementBuffer(m_litVao, m_lowIbo);
        gl->glUseProgram(m_litProgram);
        gl->glBindVertexArray(m_litVao);
        gl->glDrawElements(GL_TRIANGLES, m_lowIndexCount, GL_UNSIGNED_INT, nullptr);
        gl->glBindVertexArray(0);
    }

    // Wires of both sides, one pixel wide, hidden by the shaded surface where it lies nearer.
    gl->glDisable(GL_CULL_FACE);
    // Line mode draws the outlines of the same indexed triangles, so no separate edge list is
    // needed.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    // Shared by both wire passes: the matrix is filled once and only the colour changes between
    // them.
    LineBlock lines;
    copyMatrix(lines.viewProjection, in.viewProjection);
    // The count matters besides the buffer names, because an emptied low poly can leave its old
    // index buffer in place.
    if (in.showCage && m_cageVbo && m_lowIbo && m_lowIndexCount > 0 && m_lineProgram) {
        copy4(lines.color, kCageColor);
        drawLines(lines, m_cageVbo, kCageStride, m_lowIbo, m_lowIndexCount);
    }
    if (in.showHighPoly && m_highVbo && m_highIbo && m_highIndexCount > 0 && m_lineProgram) {
        copy4(lines.color, kHighPolyColor);
        drawLines(lines, m_highVbo, kVertexStride, m_highIbo, m_highIndexCount);
    }

    // Polygon mode is context state; left at GL_LINE, whatever is drawn next in this context would
    // come out as wireframe.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glEnable(GL_CULL_FACE);
    gl->glCullFace(GL_BACK);
    gl->glUseProgram(0);
}

// Expects the caller to have set line mode and culling. Rewriting the one uniform buffer between
// calls is fine, as GL runs commands in order and the earlier draw keeps its own colour. The
// stride must match the vertex buffer: packed for the cage, a whole Mesh::Vertex for the high
// poly.
void BakePreviewRenderer::drawLines(const LineBlock& block, GLuint vertexBuffer, GLsizei stride, GLuint indexBuffer,
                                    int indexCount)
{
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    gl->glNamedBufferSubData(m_lineUbo, 0, sizeof(block), &block);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_lineUbo);
    gl->glVertexArrayVertexBuffer(m_lineVao, 0, vertexBuffer, 0, stride);
    gl->glVertexArrayElementBuffer(m_lineVao, indexBuffer);
    gl->glUseProgram(m_lineProgram);
    gl->glBindVertexArray(m_lineVao);
    gl->glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
    gl->glBindVertexArray(0);
}

} // namespace tsln::render
