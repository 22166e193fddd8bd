/*
 * Bakes texture maps by drawing into a target texture, with most passes tracing rays against
 * triangle hierarchies kept in shader storage buffers. The begin functions build a hierarchy for
 * the low or high poly on a worker thread, and the thread with the GL context later installs and
 * uploads it. A dispatch function checks its inputs, fills a parameter block, binds textures and,
 * if it traces, the selected hierarchy, then draws through fragmentPass and one shared
 * framebuffer. Thickness normalisation runs as two compute passes instead. initialize() has to
 * come first, and matching parts by name also needs prepareGroupLut().
 */
#include "bake/BakeRenderer.h"

#include "bake/MeshNameMatch.h"
#include "mesh/BvhBuilder.h"
#include "mesh/CurvatureBuilder.h"
#include "mesh/Mesh.h"
#include "render/ComputePass.h"
#include "render/GlBufferSize.h"
#include "render/GlShaderUtil.h"
#include "render/PassStateScope.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace tsln::render {

namespace {

// Storage slots of the hierarchy; triangle chunks beyond the first use slots no pass needs otherwise.
constexpr GLuint kNodeSlot = 4;
constexpr GLuint kTriChunkSlots[BakeRenderer::kMaxTriChunks] = {5, 6, 2, 3};
constexpr GLuint kCurvSlot = 7;
constexpr GLuint kColorSlot = 8;
constexpr GLuint kGroupSlot = 9;
constexpr GLuint kGroupLutSlot = 10;
constexpr GLuint kMinMaxSlot = 1;
// Highest storage slot plus one, and the most storage blocks one bake fragment shader declares
// (nodes, four triangle chunks, a per-triangle array, the groups and the group table).
constexpr GLint kNeededStorageBindings = 11;
constexpr GLint kNeededFragmentStorageBlocks = 8;
// Location of the chunk-size uniform declared by bvh_traversal.glsl.
constexpr GLint kTriChunkSizeLocation = 0;
// Must equal the local work group width and height of both thickness compute shaders, because the
// dispatch size is derived from it.
constexpr int kThicknessGroupSize = 16;

constexpr uint64_t kNodeBytes = sizeof(BvhBuilder::BvhNode);
constexpr uint64_t kTriBytes = sizeof(BvhBuilder::Tri);

// Saves the state a fragment or compute pass changes and puts it back when the pass ends: what every
// renderer pass keeps, plus the scissor box, the bound program and the vertex array.
class BakePassScope
{
public:
    // m_pass is built in the initialiser list, so the general pass state is captured before the
    // body reads the three extra values. The pass may change state only after this constructor has
    // returned.
    explicit BakePassScope(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl), m_pass(gl)
    {
        gl->glGetIntegerv(GL_SCISSOR_BOX, m_scissor);
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vao);
    }
    // The body runs before m_pass is destroyed, so the extra state goes back first and the general
    // pass state last. This also covers the early returns of a pass, such as the one for an
    // incomplete framebuffer.
    ~BakePassScope()
    {
        m_gl->glScissor(m_scissor[0], m_scissor[1], m_scissor[2], m_scissor[3]);
        glutil::restoreProgram(m_gl, GLuint(m_program));
        m_gl->glBindVertexArray(GLuint(m_vao));
    }
    // Not copyable, since a second owner would put the saved state back a second time, possibly
    // over state set in between.
    BakePassScope(const BakePassScope&) = delete;
    BakePassScope& operator=(const BakePassScope&) = delete;

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    PassStateScope m_pass;
    GLint m_program = 0, m_vao = 0;
    GLint m_scissor[4] = {0, 0, 0, 0};
};

// Errors left by earlier work are not the pass's; a bounded loop, since a lost context may keep
// reporting.
void clearGlErrors(QOpenGLFunctions_4_5_Core* gl)
{
    for (int i = 0; i < 16 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Reports only the first pending error and drains the rest, so they are not blamed on the next
// pass. The result concerns this pass alone only because the dispatch functions call clearGlErrors
// before they start issuing GL calls of their own.
bool passRaisedNoError(QOpenGLFunctions_4_5_Core* gl, const char* pass)
{
    const GLenum error = gl->glGetError();
    if (error == GL_NO_ERROR)
        return true;
    clearGlErrors(gl);
    qWarning("BakeRenderer::%s: GL error 0x%x; the target may be incomplete", pass, error);
    return false;
}

// Widens three-component vectors to the four floats the parameter blocks hold, and zeroes the
// fourth so that no undefined value is uploaded.
void fillBox(float (&outMin)[4], float (&outExtent)[4], const float (&boxMin)[3], const float (&boxExtent)[3])
{
    for (int i = 0; i < 3; ++i) {
        outMin[i] = boxMin[i];
        outExtent[i] = boxExtent[i];
    }
    outMin[3] = 0.0f;
    outExtent[3] = 0.0f;
}

struct SpanRect
{
    int x, y, width, height;
};

// Texels [first, end) of a size-square target, row-major, as at most three rectangles: the rest of
// the first row, the whole rows, the start of the last row.
std::vector<SpanRect> spanRects(int size, int64_t first, int64_t end)
{
    // Example with size 4, first 2 and end 11: the rest of row 0 gives {2, 0, 2, 1}, one whole row
    // gives {0, 1, 4, 1}, and the last three texels give {0, 2, 3, 1}.
    std::vector<SpanRect> rects;
    int64_t at = first;
    if (at % size != 0) {
        const int y = int(at / size), x = int(at % size);
        // The span may end in the row it starts in. With size 8, first 2 and end 5 the width is
        // min(6, 3) = 3, and neither of the later steps adds a rectangle.
        const int width = int(std::min<int64_t>(size - x, end - at));
        rects.push_back({x, y, width, 1});
        at += width;
    }
    if (const int rows = int((end - at) / size); rows > 0) {
        rects.push_back({0, int(at / size), size, rows});
        at += int64_t(rows) * size;
    }
    if (at < end)
        rects.push_back({0, int(at / size), int(end - at), 1});
    return rects;
}

// Describes one shader program to build. A compute entry uses only its own source, while a
// fragment entry is linked with the shared fullscreen vertex shader.
struct ProgramSource
{
    const char* path;
    const char* label;
    bool compute;
};

// In build order; programSlots() lists the members in the same order.
constexpr ProgramSource kPrograms[] = {
    {":/shaders/bake_position.frag", "bake_position", false},
    {":/shaders/bake_color_id.frag", "bake_color_id", false},
    {":/shaders/bake_color_id_highpoly.frag", "bake_color_id_highpoly", false},
    {":/shaders/bake_worldnormal.frag", "bake_worldnormal", false},
    {":/shaders/bake_curvature.frag", "bake_curvature", false},
    {":/shaders/bake_normal.frag", "bake_normal", false},
    {":/shaders/bake_ao_thickness.frag", "bake_ao_thickness", false},
    {":/shaders/bake_thickness_minmax.comp", "bake_thickness_minmax", true},
    {":/shaders/bake_thickness_remap.comp", "bake_thickness_remap", true},
    {":/shaders/bake_downsample.frag", "bake_downsample", false},
};
constexpr size_t kProgramCount = std::size(kPrograms);

} // namespace

BakeRenderer::BakeRenderer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

// Pointers to the members, so that building, deletion and lookup can share one loop. The position
// in this array is the only link to kPrograms: swapping two entries in just one of the lists would
// store a program under the wrong member.
std::array<GLuint*, 10> BakeRenderer::programSlots()
{
    return {&m_positionProgram, &m_colorIdProgram, &m_colorIdHighPolyProgram, &m_worldNormalProgram,
            &m_curvatureProgram, &m_normalProgram, &m_aoThicknessProgram, &m_minMaxProgram,
            &m_remapProgram, &m_downsampleProgram};
}

// The order has to match blockSizes in initialize(), which pairs the two lists by index. The last
// entry is not a parameter block but the two-word range buffer that thickness normalisation binds
// as shader storage.
std::array<GLuint*, 7> BakeRenderer::bufferSlots()
{
    return {&m_positionBlock, &m_projectionBlock, &m_curvatureBlock, &m_normalBlock,
            &m_aoThicknessBlock, &m_downsampleBlock, &m_minMaxBuffer};
}

void BakeRenderer::initialize()
{
    // A second call does nothing until shutdown() has cleared the flag; otherwise it would
    // overwrite live GL names and leak them.
    if (m_initialized || !m_gl)
        return;
    // Ties the table length to the array size that programSlots() returns. It catches a missing
    // entry but not a wrong order.
    static_assert(kProgramCount == 10);
    const QString vertex = QStringLiteral(":/shaders/bake_fullscreen.vert");
    const std::array<GLuint*, 10> programs = programSlots();
    for (size_t i = 0; i < kProgramCount; ++i) {
        const ProgramSource& s = kPrograms[i];
        *programs[i] = s.compute ? glutil::buildComputeProgram(m_gl, QString::fromLatin1(s.path), s.label)
                                 : glutil::buildGraphicsProgram(m_gl, vertex, QString::fromLatin1(s.path), s.label);
    }
    const GLsizeiptr blockSizes[7] = {sizeof(PositionBlock),  sizeof(ProjectionBlock),   sizeof(CurvatureBlock),
                                      sizeof(NormalBlock),    sizeof(AOThicknessBlock),  sizeof(DownsampleBlock),
                                      2 * sizeof(uint32_t)};
    const std::array<GLuint*, 7> buffers = bufferSlots();
    for (size_t i = 0; i < buffers.size(); ++i)
        *buffers[i] = computepass::createUniformBuffer(m_gl, blockSizes[i]);
    m_gl->glCreateVertexArrays(1, &m_vao);
    m_gl->glCreateFramebuffers(1, &m_fbo);
    // The framebuffer has a single colour output and no read buffer. Its attachment is set by
    // fragmentPass for the length of one draw.
    m_gl->glNamedFramebufferDrawBuffer(m_fbo, GL_COLOR_ATTACHMENT0);
    m_gl->glNamedFramebufferReadBuffer(m_fbo, GL_NONE);

    GLint64 blockSize = 0;
    m_gl->glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &blockSize);
    // Zero stands for an unknown limit. Unless an override is set, uploadBvh then finds room for
    // no triangle at all and refuses the hierarchy.
    m_driverBlockLimit = blockSize > 0 ? uint64_t(blockSize) : 0;
    GLint bindings = 0, fragmentBlocks = 0, computeBlocks = 0;
    m_gl->glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &bindings);
    m_gl->glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &fragmentBlocks);
    m_gl->glGetIntegerv(GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, &computeBlocks);
    m_bindingsSuffice =
        bindings >= kNeededStorageBindings && fragmentBlocks >= kNeededFragmentStorageBlocks && computeBlocks >= 1;
    if (!m_bindingsSuffice)
        qWarning("BakeRenderer: the driver offers %d storage bindings and %d fragment storage blocks; baking needs %d "
                 "and %d, so bakes are disabled",
                 bindings, fragmentBlocks, kNeededStorageBindings, kNeededFragmentStorageBlocks);
    m_initialized = true;
}

// Releases the GL objects and returns to the state before initialize(), which may then run again.
// Builds still running are dropped rather than waited for; their workers finish with the mesh
// reference they hold, and nobody reads the result. Zeroing the names makes a repeated call
// harmless.
void BakeRenderer::shutdown()
{
    if (!m_gl)
        return;
    for (GLuint* program : programSlots())
        computepass::deleteProgram(m_gl, *program);
    for (GLuint* buffer : bufferSlots())
        computepass::deleteBuffer(m_gl, *buffer);
    computepass::deleteBuffer(m_gl, m_groupLut);
    m_groupLutCapacity = 0;
    if (m_vao != 0)
        m_gl->glDeleteVertexArrays(1, &m_vao);
    if (m_fbo != 0)
        m_gl->glDeleteFramebuffers(1, &m_fbo);
    m_vao = 0;
    m_fbo = 0;
    m_lowBuild = Build{};
    m_highBuild = Build{};
    destroyBvh(m_low);
    destroyBvh(m_high);
    m_bindingsSuffice = false;
    m_initialized = false;
}

// The two colour ID programs are left out of this test. Their passes check for a zero program
// themselves, so a failure there disables only those maps.
bool BakeRenderer::ready() const
{
    return m_bindingsSuffice && m_positionProgram != 0 && m_worldNormalProgram != 0 && m_curvatureProgram != 0 &&
           m_normalProgram != 0 && m_aoThicknessProgram != 0 && m_minMaxProgram != 0 && m_remapProgram != 0 &&
           m_downsampleProgram != 0;
}

GLuint BakeRenderer::program(const char* label) const
{
    // The cast is needed only because programSlots() hands out writable pointers; nothing is
    // written through them here. An unknown label gives 0, the same answer as a program that has
    // not been built.
    const std::array<GLuint*, 10> programs = const_cast<BakeRenderer*>(this)->programSlots();
    for (size_t i = 0; i < kProgramCount; ++i) {
        if (std::string_view(kPrograms[i].label) == label)
            return *programs[i];
    }
    return 0;
}

bool BakeRenderer::holdsGlObjects() const
{
    auto* self = const_cast<BakeRenderer*>(this);
    for (GLuint* name : self->programSlots())
        if (*name != 0)
            return true;
    for (GLuint* name : self->bufferSlots())
        if (*name != 0)
            return true;
    auto setHolds = [](const BvhSet& set) {
        return set.nodes != 0 || set.curv != 0 || set.color != 0 || set.group != 0 ||
               std::any_of(std::begin(set.tris), std::end(set.tris), [](GLuint t) { return t != 0; });
    };
    return m_groupLut != 0 || m_vao != 0 || m_fbo != 0 || setHolds(m_low) || setHolds(m_high);
}

// The override can only lower the limit of the driver, unless the driver reported none. With a
// driver limit of 1000 an override of 400 gives 400, while an override of 5000 still gives 1000.
uint64_t BakeRenderer::storageBlockLimit() const
{
    if (m_storageBlockOverride > 0 && (m_driverBlockLimit == 0 || m_storageBlockOverride < m_driverBlockLimit))
        return m_storageBlockOverride;
    return m_driverBlockLimit;
}

// ---- Meshes and hierarchies -------------------------------------------------------------------

void BakeRenderer::setLowPolyMesh(const std::shared_ptr<const Mesh>& mesh)
{
    beginLowPolyMesh(mesh);
    finishHierarchies();
}

void BakeRenderer::setHighPolyMesh(const std::shared_ptr<const Mesh>& mesh)
{
    beginHighPolyMesh(mesh);
    finishHierarchies();
}

void BakeRenderer::ensureCurvatureSmoothing(int passes)
{
    beginCurvatureSmoothing(passes);
    finishHierarchies();
}

void BakeRenderer::beginLowPolyMesh(const std::shared_ptr<const Mesh>& mesh)
{
    if (!m_gl)
        return;
    // The mesh is remembered apart from the build because a change of curvature smoothing has to
    // rebuild from it, and prepareGroupLut reads its part names.
    m_lowMesh = mesh;
    beginSide(false, mesh);
}

void BakeRenderer::beginHighPolyMesh(const std::shared_ptr<const Mesh>& mesh)
{
    if (!m_gl)
        return;
    m_highMesh = mesh;
    beginSide(true, mesh);
}

// Curvature is computed per vertex before the hierarchy is built and is stored with the triangles,
// so another number of passes means rebuilding both sides in full. The same number returns early
// and keeps the existing hierarchies.
void BakeRenderer::beginCurvatureSmoothing(int passes)
{
    if (!m_gl || passes == m_curvatureSmoothing)
        return;
    m_curvatureSmoothing = passes;
    if (m_lowMesh)
        beginSide(false, m_lowMesh);
    if (m_highMesh)
        beginSide(true, m_highMesh);
}

// What a worker hands back to the GL thread: the hierarchy in main memory plus curvature
// statistics that are used only for the log. The range starts inverted so that the first value
// replaces both ends.
struct BakeRenderer::Built
{
    BvhBuilder::Result bvh;
    size_t curvatureCount = 0;
    float curvatureMin = 1e30f;
    float curvatureMax = -1e30f;
    double curvatureMean = 0.0;
};

// Runs on a worker thread and must not touch GL or the state of the renderer; whatever it needs
// arrives as arguments. Running out of memory becomes a null result, which uploadBvh turns into a
// refused side, instead of an exception rethrown on the GL thread when the result is read.
std::shared_ptr<BakeRenderer::Built> BakeRenderer::buildHierarchy(const Mesh& mesh, int smoothing,
                                                                  bool withMaterialColors, bool withTriGroup)
{
    try {
        auto built = std::make_shared<Built>();
        const std::vector<float> curvature = CurvatureBuilder::computePerVertex(mesh, smoothing);
        if (!curvature.empty()) {
            // Summed in double, because a float total over a large number of vertices would lose
            // the small terms.
            double sum = 0.0;
            for (float c : curvature) {
                built->curvatureMin = std::min(built->curvatureMin, c);
                built->curvatureMax = std::max(built->curvatureMax, c);
                sum += c;
            }
            built->curvatureCount = curvature.size();
            built->curvatureMean = sum / double(curvature.size());
        }
        built->bvh = BvhBuilder::build(mesh, &curvature, withMaterialColors, withTriGroup);
        return built;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Drops the old hierarchy at once, so the side is empty until installSide has uploaded the new
// one. A null mesh therefore just clears the side, including an earlier refusal, as destroyBvh
// resets the whole set.
void BakeRenderer::beginSide(bool high, const std::shared_ptr<const Mesh>& mesh)
{
    BvhSet& set = high ? m_high : m_low;
    Build& build = high ? m_highBuild : m_lowBuild;
    // A build still running for the old mesh or smoothing finishes unread: the worker holds its mesh.
    build = Build{};
    destroyBvh(set);
    if (!mesh)
        return;
    ++m_hierarchyUploads;
    // Copied here so that the worker uses the value from the time of the request and does not read
    // a member that the GL thread may change.
    const int smoothing = m_curvatureSmoothing;
    build.mesh = mesh;
    build.result = QtConcurrent::run(&m_workers, [mesh, smoothing, high, hook = m_buildStartHook] {
        if (hook)
            hook();
        // The low poly is traced without material colours; both sides carry their groups.
        return buildHierarchy(*mesh, smoothing, high, true);
    });
}

// Takes a pending build and uploads it; it has to run on the thread with the GL context. A null
// mesh in the Build means nothing is pending, so repeated calls cost nothing.
void BakeRenderer::installSide(bool high)
{
    Build& build = high ? m_highBuild : m_lowBuild;
    if (!build.mesh)
        return;
    // The slot is emptied before the upload, so the side no longer counts as building whether the
    // upload succeeds or is refused.
    const Build taken = std::exchange(build, Build{});
    // Blocks until the worker is done. advanceHierarchies avoids the wait by asking isFinished()
    // first, while finishHierarchies accepts it.
    const std::shared_ptr<Built> built = taken.result.result();
    uploadBvh(built.get(), taken.mesh->indices.size() / 3, high ? m_high : m_low, high ? "high-poly" : "low-poly");
}

// Polling counterpart of finishHierarchies: it does not wait for a worker and uploads at most one
// side per call. The low poly goes first, so a finished high poly stays pending while the low poly
// is still being built or has yet to be installed.
bool BakeRenderer::advanceHierarchies()
{
    if (m_lowBuild.mesh && m_lowBuild.result.isFinished())
        installSide(false);
    else if (!m_lowBuild.mesh && m_highBuild.mesh && m_highBuild.result.isFinished())
        installSide(true);
    return !hierarchiesBuilding();
}

void BakeRenderer::finishHierarchies()
{
    installSide(false);
    installSide(true);
}

void BakeRenderer::destroyBvh(BvhSet& set)
{
    if (m_gl) {
        computepass::deleteBuffer(m_gl, set.nodes);
        for (GLuint& chunk : set.tris)
            computepass::deleteBuffer(m_gl, chunk);
        computepass::deleteBuffer(m_gl, set.curv);
        computepass::deleteBuffer(m_gl, set.color);
        computepass::deleteBuffer(m_gl, set.group);
    }
    // Resets the counts and the refused flag along with the names. Code that refuses a side must
    // therefore set the flag after this call, not before it.
    set = BvhSet{};
}

// Creates immutable storage filled with data and checks that the driver really provided it. After
// a failed allocation the name stays in the buffer argument, so the caller has to release it,
// which uploadBvh does through destroyBvh.
bool BakeRenderer::createStorage(GLuint& buffer, const void* data, uint64_t bytes, const char* what)
{
    if (!glBufferSizeFits(bytes, "BakeRenderer: ", what))
        return false;
    m_gl->glCreateBuffers(1, &buffer);
    // Flags of 0 mean the contents cannot be changed from the CPU afterwards, so a new hierarchy
    // needs new buffers.
    m_gl->glNamedBufferStorage(buffer, GLsizeiptr(bytes), data, 0);
    // Storage the driver could not allocate (GL_OUT_OF_MEMORY) leaves the buffer without a size.
    GLint64 size = 0;
    m_gl->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &size);
    return buffer != 0 && uint64_t(size) == bytes;
}

// Copies a finished build into GL buffers, or leaves the set empty. A refused set differs from one
// that is merely empty: selectBvh will not replace a refused high poly with the low poly, but it
// does so for an empty one. A mesh without triangles ends up empty, not refused.
void BakeRenderer::uploadBvh(const Built* built, size_t meshTriangles, BvhSet& set, const char* side)
{
    destroyBvh(set);
    auto refuse = [&](const char* why) {
        qWarning("BakeRenderer: %s hierarchy of %zu triangles refused: %s", side, meshTriangles, why);
        destroyBvh(set);
        set.refused = true;
    };
    if (!built) {
        refuse("out of memory while building it");
        return;
    }
    if (built->curvatureCount > 0)
        qWarning("BakeRenderer: Curvature precompute: verts=%zu range=[%.4f, %.4f] mean=%.4f", built->curvatureCount,
                 double(built->curvatureMin), double(built->curvatureMax), built->curvatureMean);
    const BvhBuilder::Result& bvh = built->bvh;
    if (bvh.nodes.empty() || bvh.tris.empty()) {
        // A mesh of triangles that still gives no hierarchy has more than a leaf can address.
        if (meshTriangles > 0 && meshTriangles > BvhBuilder::kMaxTriangles)
            refuse("more triangles than a hierarchy leaf can address");
        return;
    }

    const uint64_t limit = storageBlockLimit();
    const uint64_t triCount = bvh.tris.size();
    const uint64_t perChunk = limit / kTriBytes;
    // Rounds up: if one block holds 1000 records, 2500 triangles need (2500 + 999) / 1000 = 3
    // chunks of 1000, 1000 and 500. A limit too small for even one record would divide by zero, so
    // it yields a count that the check below refuses.
    const uint64_t chunks = perChunk > 0 ? (triCount + perChunk - 1) / perChunk : UINT64_MAX;
    const uint64_t nodeBytes = bvh.nodes.size() * kNodeBytes;
    // The curvature and colour arrays take 16 bytes per triangle and are not split into chunks, so
    // each has to fit into a single storage block even where the triangle records are spread over
    // several.
    const uint64_t perTriangleBytes = triCount * 16;
    if (chunks > uint64_t(kMaxTriChunks) || nodeBytes > limit || perTriangleBytes > limit ||
        bvh.nodes.size() > size_t(INT_MAX)) {
        qWarning("BakeRenderer: %s hierarchy of %zu triangles refused: %llu bytes of triangle records and %llu bytes "
                 "of nodes do not fit %d storage blocks of %llu bytes",
                 side, meshTriangles, static_cast<unsigned long long>(triCount * kTriBytes),
                 static_cast<unsigned long long>(nodeBytes), kMaxTriChunks, static_cast<unsigned long long>(limit));
        destroyBvh(set);
        set.refused = true;
        return;
    }

    // Every chunk but the last must hold exactly this many triangles, since the shader receives
    // just one chunk size to find a record by its index. A single chunk takes the full count.
    const uint64_t chunkTris = chunks > 1 ? perChunk : triCount;
    bool ok = createStorage(set.nodes, bvh.nodes.data(), nodeBytes, "hierarchy nodes");
    // The first failure stops this loop and skips the optional arrays after it. Buffers created up
    // to then are released together in the failure branch.
    for (uint64_t c = 0; ok && c < chunks; ++c) {
        const uint64_t first = c * chunkTris;
        const uint64_t count = std::min(chunkTris, triCount - first);
        ok = createStorage(set.tris[c], bvh.tris.data() + first, count * kTriBytes, "triangle records");
    }
    if (ok && !bvh.triCurv.empty())
        ok = createStorage(set.curv, bvh.triCurv.data(), bvh.triCurv.size() * 16, "triangle curvature");
    if (ok && !bvh.triColor.empty())
        ok = createStorage(set.color, bvh.triColor.data(), bvh.triColor.size() * 16, "triangle colours");
    if (ok && !bvh.triGroup.empty())
        ok = createStorage(set.group, bvh.triGroup.data(), bvh.triGroup.size() * 4, "triangle groups");
    if (!ok) {
        qWarning("BakeRenderer: %s hierarchy of %zu triangles refused: the driver could not allocate %llu bytes of "
                 "records (storage block limit %llu bytes)",
                 side, meshTriangles,
                 static_cast<unsigned long long>(nodeBytes + triCount * kTriBytes + 16 * bvh.triCurv.size() +
                                                 16 * bvh.triColor.size() + 4 * bvh.triGroup.size()),
                 static_cast<unsigned long long>(limit));
        destroyBvh(set);
        set.refused = true;
        return;
    }
    // The counts are filled in only once every buffer exists, so a set that failed halfway is not
    // left with counts that describe missing data.
    set.nodeCount = int(bvh.nodes.size());
    set.triCount = int(triCount);
    set.trisPerChunk = int(chunkTris);
}

// Picks what rays are traced against: the high poly if it is usable, otherwise the low poly. The
// result can also hold a null set without a refusal, when no side has a hierarchy, and each caller
// decides what that means for its map.
BakeRenderer::Selection BakeRenderer::selectBvh() const
{
    if (m_high.usable())
        return {&m_high, false, true};
    if (m_high.refused)
        return {nullptr, true, true}; // never the low poly in place of a refused high poly
    if (m_low.usable())
        return {&m_low, false, false};
    return {nullptr, m_low.refused, false};
}

// Unused chunk slots are bound to 0, as is every slot when the set is null, so no buffer of an
// earlier hierarchy stays visible to the shader. The chunk size is written to the program
// directly, which works before fragmentPass makes that program current.
void BakeRenderer::bindBvh(GLuint program, const BvhSet* set)
{
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kNodeSlot, set ? set->nodes : 0);
    for (int c = 0; c < kMaxTriChunks; ++c)
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kTriChunkSlots[c], set ? set->tris[c] : 0);
    m_gl->glProgramUniform1i(program, kTriChunkSizeLocation, set ? set->trisPerChunk : 0);
}

// Clears every storage slot a ray-cast pass may have filled, including the optional curvature,
// colour and group slots. bindGroupFilter relies on this, because it leaves its slots untouched
// when the filter is off.
void BakeRenderer::unbindBvh()
{
    if (!m_gl)
        return;
    for (GLuint slot : {kNodeSlot, kCurvSlot, kColorSlot, kGroupSlot, kGroupLutSlot})
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, slot, 0);
    for (GLuint slot : kTriChunkSlots)
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, slot, 0);
}

void BakeRenderer::bindGroupFilter(bool active, GLuint groupBuffer, GLuint groupPlane)
{
    if (!active)
        return;
    m_gl->glBindTextureUnit(7, groupPlane);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGroupSlot, groupBuffer);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGroupLutSlot, m_groupLut);
}

// Builds the table that maps the parts of both meshes to groups. It reads the mesh objects, not
// the hierarchies, so it may run while those are still being built. Setting a mesh does not
// refresh the table, so it has to be prepared again after either mesh or a suffix changes.
void BakeRenderer::prepareGroupLut(const std::string& lowSuffix, const std::string& highSuffix)
{
    if (!m_gl || !m_lowMesh)
        return;
    std::vector<std::string> lowNames, highNames;
    for (const Mesh::SubMesh& sub : m_lowMesh->subMeshes)
        lowNames.push_back(sub.name);
    if (m_highMesh) {
        for (const Mesh::SubMesh& sub : m_highMesh->subMeshes)
            highNames.push_back(sub.name);
    }
    const auto [lowGroups, highGroups] = buildMeshGroupLut(lowNames, highNames, lowSuffix, highSuffix);
    auto suffixed = [](const std::vector<uint32_t>& groups) {
        return int(std::count_if(groups.begin(), groups.end(), [](uint32_t g) { return g != kNoMeshGroup; }));
    };
    int matched = 0;
    for (uint32_t g : lowGroups)
        matched += g != kNoMeshGroup && std::find(highGroups.begin(), highGroups.end(), g) != highGroups.end();
    qWarning("BakeRenderer: group LUT — low parts=%zu (%d suffixed '%s'), high parts=%zu (%d suffixed '%s'), %d "
             "low part(s) matched a high group",
             lowGroups.size(), suffixed(lowGroups), lowSuffix.c_str(), highGroups.size(), suffixed(highGroups),
             highSuffix.c_str(), matched);

    // Layout: the number of low parts, the number of high parts, the low groups, then the high
    // groups. With 2 low and 3 high parts the table has 7 words and the high groups start at word
    // 4. The two counts keep it from ever being empty.
    std::vector<uint32_t> table;
    table.reserve(2 + lowGroups.size() + highGroups.size());
    table.push_back(uint32_t(lowGroups.size()));
    table.push_back(uint32_t(highGroups.size()));
    table.insert(table.end(), lowGroups.begin(), lowGroups.end());
    table.insert(table.end(), highGroups.begin(), highGroups.end());
    const GLsizeiptr bytes = GLsizeiptr(table.size() * sizeof(uint32_t));
    // The capacity counts 32-bit words, not bytes. A table that fits is rewritten in place and may
    // leave old words behind its end, which lie outside the counts at its start. A larger one
    // needs a new buffer, because immutable storage cannot grow.
    if (m_groupLut != 0 && size_t(m_groupLutCapacity) >= table.size()) {
        m_gl->glNamedBufferSubData(m_groupLut, 0, bytes, table.data());
        return;
    }
    computepass::deleteBuffer(m_gl, m_groupLut);
    m_groupLutCapacity = 0;
    m_gl->glCreateBuffers(1, &m_groupLut);
    m_gl->glNamedBufferStorage(m_groupLut, bytes, table.data(), GL_DYNAMIC_STORAGE_BIT);
    m_groupLutCapacity = int(table.size());
}

// ---- Pass plumbing ----------------------------------------------------------------------------

bool BakeRenderer::writeBlock(GLuint buffer, const void* block, size_t bytes)
{
    if (buffer == 0)
        return false;
    computepass::writeBlock(m_gl, buffer, block, GLsizeiptr(bytes));
    return true;
}

// Draws a span of texels of a square target with the given program. Textures, storage buffers and
// parameters must already be bound. A raysPerTexel of 0 marks a pass that traces nothing and needs
// no splitting into tiles. Returns false if the target cannot be attached or GL reports an error.
bool BakeRenderer::fragmentPass(GLuint program, GLuint target, int size, int64_t raysPerTexel, const char* pass,
                                TexelSpan span)
{
    const int64_t texels = int64_t(size) * size;
    const int64_t first = std::clamp<int64_t>(span.first, 0, texels);
    // A negative count means up to the end of the target. The count is limited before it is added,
    // so a huge one cannot overflow: with size 1024, first 1000000 and count 100000 the end is
    // 1000000 + min(100000, 48576) = 1048576.
    const int64_t end = span.count < 0 ? texels : first + std::min(span.count, texels - first);
    if (first >= end)
        return true; // an empty span writes nothing and asks nothing of the GPU
    BakePassScope scope(m_gl);
    m_gl->glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, target, 0);
    const GLenum status = m_gl->glCheckNamedFramebufferStatus(m_fbo, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        qWarning("BakeRenderer: bake FBO incomplete (0x%x) — skipping dispatch", status);
        // Detached here too, so the shared framebuffer does not hold on to a texture of the caller
        // after a failed pass.
        m_gl->glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, 0, 0);
        clearGlErrors(m_gl);
        return false;
    }
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    m_gl->glViewport(0, 0, size, size);
    m_gl->glDisable(GL_DEPTH_TEST);
    m_gl->glDisable(GL_CULL_FACE);
    m_gl->glDisable(GL_BLEND);
    m_gl->glUseProgram(program);
    // The core profile refuses to draw without a bound vertex array, even though this one has no
    // attributes and the three vertices come from the shader alone.
    m_gl->glBindVertexArray(m_vao);
    // Only a pass without rays that covers the full target takes the single draw. A ray-cast pass
    // goes through the tiles even for a full target, so that one draw does not keep the GPU busy
    // for too long.
    if (raysPerTexel <= 0 && first == 0 && end == texels) {
        m_gl->glDisable(GL_SCISSOR_TEST);
        m_gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    } else {
        // The span is a partial first row, whole rows and a partial last row; ray-cast passes cut
        // each into tiles of at most m_raysPerDraw rays (square where the rows allow).
        const int64_t texelsPerDraw =
            raysPerTexel > 0 ? std::max<int64_t>(1, m_raysPerDraw / raysPerTexel) : texels;
        // Example: a budget of 1000000 rays at 64 rays per texel allows 15625 texels per draw,
        // hence tiles of 125 by 125 if the target is that large. Without rays the budget is the
        // whole target, the tile is as wide as the target, and each rectangle takes one draw.
        const int tile = int(std::clamp<int64_t>(int64_t(std::sqrt(double(texelsPerDraw))), 1, size));
        m_gl->glEnable(GL_SCISSOR_TEST);
        for (const SpanRect& r : spanRects(size, first, end)) {
            const int tileH = std::min(tile, r.height);
            // A rectangle lower than the tile gets wider tiles to use up the budget. With 15625
            // texels per draw, a height of 100 gives a width of 156, and a single row gives 15625,
            // limited to the target size.
            const int tileW = int(std::clamp<int64_t>(texelsPerDraw / tileH, 1, size));
            for (int y = r.y; y < r.y + r.height; y += tileH) {
                for (int x = r.x; x < r.x + r.width; x += tileW) {
                    m_gl->glScissor(x, y, std::min(tileW, r.x + r.width - x), std::min(tileH, r.y + r.height - y));
                    m_gl->glDrawArrays(GL_TRIANGLES, 0, 3);
                    // Flushing after each tile submits it to the GPU right away, so the tiles do
                    // not pile up into one long batch.
                    if (raysPerTexel > 0)
                        m_gl->glFlush();
                }
            }
        }
    }
    m_gl->glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    return passRaisedNoError(m_gl, pass);
}

// ---- Passes -----------------------------------------------------------------------------------

bool BakeRenderer::dispatchPosition(const PositionInputs& in)
{
    if (!m_gl || m_positionProgram == 0 || in.renderSize <= 0 || in.target == 0 || in.worldPos == 0 ||
        in.uvMask == 0)
        return false;
    clearGlErrors(m_gl);
    PositionBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    if (!writeBlock(m_positionBlock, &block, sizeof(block)))
        return false;
    // Binds the normal plane as well, although the checks above do not ask for one; a zero name
    // simply leaves that unit empty.
    bindSurface(in);
    return fragmentPass(m_positionProgram, in.target, in.renderSize, 0, "dispatchPosition", in.span);
}

bool BakeRenderer::dispatchColorId(const ColorIdInputs& in)
{
    if (!m_gl || m_colorIdProgram == 0 || in.renderSize <= 0 || in.target == 0 || in.colorPlane == 0 ||
        in.uvMask == 0)
        return false;
    clearGlErrors(m_gl);
    m_gl->glBindTextureUnit(1, in.colorPlane);
    // This pass has no normal plane, so the unit is emptied rather than left with the texture of
    // an earlier pass.
    m_gl->glBindTextureUnit(2, 0);
    m_gl->glBindTextureUnit(3, in.uvMask);
    return fragmentPass(m_colorIdProgram, in.target, in.renderSize, 0, "dispatchColorId", in.span);
}

// Common start of the ray-cast passes: checks the inputs, waits for pending builds and selects the
// hierarchy. True does not promise a hierarchy, as sel.set is null when no side has one. The
// normal, world normal and curvature passes then draw with zero counts, whereas the AO and
// thickness pass gives up.
bool BakeRenderer::beginRayCast(GLuint program, const SurfaceInputs& in, Selection& sel, const char* pass)
{
    if (!m_gl || program == 0 || in.renderSize <= 0 || in.target == 0 || in.worldPos == 0 || in.worldNormal == 0 ||
        in.uvMask == 0)
        return false;
    // A side still being built holds no hierarchy: tracing now would take the low poly for the high
    // poly (or nothing for the low poly) and bake a plausible but wrong map.
    finishHierarchies();
    sel = selectBvh();
    if (sel.refused) {
        qWarning("BakeRenderer::%s: the %s hierarchy was refused; nothing drawn.", pass,
                 sel.high ? "high-poly" : "low-poly");
        return false;
    }
    clearGlErrors(m_gl);
    return true;
}

// These three texture units are the same for every pass that reads the baked surface, so other
// textures of such a pass must use different ones.
void BakeRenderer::bindSurface(const SurfaceInputs& in)
{
    m_gl->glBindTextureUnit(1, in.worldPos);
    m_gl->glBindTextureUnit(2, in.worldNormal);
    m_gl->glBindTextureUnit(3, in.uvMask);
}

bool BakeRenderer::dispatchWorldNormal(const WorldNormalInputs& in)
{
    Selection sel;
    if (!beginRayCast(m_worldNormalProgram, in, sel, "dispatchWorldNormal"))
        return false;
    // The order of the tests matters: a usable high poly guarantees that selectBvh returned it, so
    // sel.set is not null by the time its group buffer is read. Matching is off when only the low
    // poly is traced.
    const bool match = in.matchByName && m_high.usable() && in.groupPlane != 0 && sel.set->group != 0 &&
                       m_groupLut != 0;
    ProjectionBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    block.nodeCount = sel.set ? sel.set->nodeCount : 0;
    block.triCount = sel.set ? sel.set->triCount : 0;
    block.cageOffset = in.cageOffset;
    block.matchByName = match ? 1 : 0;
    if (!writeBlock(m_projectionBlock, &block, sizeof(block)))
        return false;
    bindSurface(in);
    bindBvh(m_worldNormalProgram, sel.set);
    bindGroupFilter(match, match ? sel.set->group : 0, in.groupPlane);
    const bool drawn = fragmentPass(m_worldNormalProgram, in.target, in.renderSize, 1, "dispatchWorldNormal", in.span);
    unbindBvh();
    return drawn;
}

bool BakeRenderer::dispatchColorIdHighPoly(const ColorIdHighPolyInputs& in)
{
    Selection sel;
    finishHierarchies(); // before the high poly is looked at, as in every ray-cast pass
    // Needs the high poly itself, because material colours are not built for the low poly. Since
    // it is usable here, the selection made in beginRayCast is the high poly as well, and the code
    // below reads m_high directly.
    if (!m_high.usable() || m_high.color == 0 ||
        !beginRayCast(m_colorIdHighPolyProgram, in, sel, "dispatchColorIdHighPoly"))
        return false;
    const bool match = in.matchByName && in.groupPlane != 0 && m_high.group != 0 && m_groupLut != 0;
    ProjectionBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    block.nodeCount = m_high.nodeCount;
    block.triCount = m_high.triCount;
    block.cageOffset = in.cageOffset;
    block.matchByName = match ? 1 : 0;
    if (!writeBlock(m_projectionBlock, &block, sizeof(block)))
        return false;
    bindSurface(in);
    bindBvh(m_colorIdHighPolyProgram, &m_high);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kColorSlot, m_high.color);
    bindGroupFilter(match, m_high.group, in.groupPlane);
    const bool drawn =
        fragmentPass(m_colorIdHighPolyProgram, in.target, in.renderSize, 1, "dispatchColorIdHighPoly",
                     in.span);
    unbindBvh();
    return drawn;
}

bool BakeRenderer::dispatchCurvature(const CurvatureInputs& in)
{
    Selection sel;
    if (!beginRayCast(m_curvatureProgram, in, sel, "dispatchCurvature"))
        return false;
    // Without per-triangle curvature there is nothing to interpolate: the neutral value everywhere.
    const BvhSet* set = sel.set && sel.set->curv != 0 ? sel.set : nullptr;
    const bool match =
        set && in.matchByName && m_high.usable() && in.groupPlane != 0 && set->group != 0 && m_groupLut != 0;
    CurvatureBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    block.nodeCount = set ? set->nodeCount : 0;
    block.triCount = set ? set->triCount : 0;
    block.cageOffset = in.cageOffset;
    block.matchByName = match ? 1 : 0;
    block.valueMin = in.valueMin;
    block.valueMax = in.valueMax;
    if (!writeBlock(m_curvatureBlock, &block, sizeof(block)))
        return false;
    bindSurface(in);
    bindBvh(m_curvatureProgram, set);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kCurvSlot, set ? set->curv : 0);
    bindGroupFilter(match, match ? set->group : 0, in.groupPlane);
    const bool drawn = fragmentPass(m_curvatureProgram, in.target, in.renderSize, 1, "dispatchCurvature", in.span);
    unbindBvh();
    return drawn;
}

bool BakeRenderer::dispatchNormal(const NormalInputs& in)
{
    Selection sel;
    if (!beginRayCast(m_normalProgram, in, sel, "dispatchNormal"))
        return false;
    // A bake may be drawn in several spans. Only the one that starts at texel 0 logs, so the
    // message appears once and not for every span. The warnings further down and in the AO pass
    // follow the same rule.
    if (!sel.set && in.span.first == 0)
        qWarning("BakeRenderer::dispatchNormal: no BVH ready. Identity normal.");
    bool match = false;
    if (in.matchByName) {
        const GLuint triGroup = sel.set ? sel.set->group : 0;
        match = m_high.usable() && in.groupPlane != 0 && triGroup != 0 && m_groupLut != 0;
        if (!match && in.span.first == 0)
            qWarning("BakeRenderer::dispatchNormal: Match-by-name requested but inactive (highBvh=%d groupPlane=%u "
                     "triGroup=%u lut=%u) — baking without restriction.",
                     m_high.usable() ? 1 : 0, in.groupPlane, triGroup, m_groupLut);
    }
    NormalBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    block.nodeCount = sel.set ? sel.set->nodeCount : 0;
    block.triCount = sel.set ? sel.set->triCount : 0;
    // The shader gets a plain 0 or 1, so any convention value other than zero flips the Y
    // direction.
    block.flipY = in.yConvention != 0 ? 1 : 0;
    block.ignoreBackfaces = in.ignoreBackfaces != 0 ? 1 : 0;
    block.cageOffset = in.cageOffset;
    block.matchByName = match ? 1 : 0;
    if (!writeBlock(m_normalBlock, &block, sizeof(block)))
        return false;
    bindSurface(in);
    m_gl->glBindTextureUnit(6, in.worldTangent);
    bindBvh(m_normalProgram, sel.set);
    bindGroupFilter(match, match ? sel.set->group : 0, in.groupPlane);
    const bool drawn = fragmentPass(m_normalProgram, in.target, in.renderSize, 1, "dispatchNormal", in.span);
    unbindBvh();
    return drawn;
}

bool BakeRenderer::dispatchAOThickness(const AOThicknessInputs& in)
{
    Selection sel;
    if (!beginRayCast(m_aoThicknessProgram, in, sel, "dispatchAOThickness"))
        return false;
    // Unlike the other ray-cast passes, this one fails without a hierarchy and leaves the target
    // as it was.
    if (!sel.set) {
        if (in.span.first == 0)
            qWarning("BakeRenderer::dispatchAOThickness: no BVH ready.");
        return false;
    }
    bool sameName = false;
    if (in.selfOcclusion == 1) {
        // The high poly is not required here, in contrast to matching by name in the other passes.
        // Both sides carry triangle groups, so the low poly can be restricted to its own groups
        // too.
        sameName = in.groupPlane != 0 && sel.set->group != 0 && m_groupLut != 0;
        if (!sameName && in.span.first == 0)
            qWarning("BakeRenderer::dispatchAOThickness: self-occlusion 'only same name' requested but inactive "
                     "(groupPlane=%u triGroup=%u lut=%u) — baking with full occlusion.",
                     in.groupPlane, sel.set->group, m_groupLut);
    }
    AOThicknessBlock block{};
    fillBox(block.boxMin, block.boxExtent, in.boxMin, in.boxExtent);
    block.nodeCount = sel.set->nodeCount;
    block.triCount = sel.set->triCount;
    block.sampleCount = in.sampleCount;
    block.mode = in.mode;
    block.maxDistance = in.maxDistance;
    block.cageOffset = in.cageOffset;
    block.ignoreBackfaces = in.ignoreBackfaces ? 1 : 0;
    // Tells the shader whether unit 6 holds a baked world normal, since that texture is optional
    // and the unit may be empty.
    block.useWorldNormal = in.worldNormalBake != 0 ? 1 : 0;
    block.spreadDegrees = in.spreadDegrees;
    block.minOccluder = in.minOccluder;
    block.sameNameOnly = sameName ? 1 : 0;
    block.occluderIsHighPoly = m_high.usable() ? 1 : 0;
    if (!writeBlock(m_aoThicknessBlock, &block, sizeof(block)))
        return false;
    bindSurface(in);
    m_gl->glBindTextureUnit(6, in.worldNormalBake);
    bindBvh(m_aoThicknessProgram, sel.set);
    bindGroupFilter(sameName, sel.set->group, in.groupPlane);
    // Cost per texel used to size the tiles: 64 samples plus one more ray when a world normal bake
    // is given make 65. A sample count below 1 is counted as 1, because 0 would mark the pass as
    // free of rays and draw it without tiles.
    const int64_t rays = int64_t(std::max(1, in.sampleCount)) + (in.worldNormalBake != 0 ? 1 : 0);
    const bool drawn = fragmentPass(m_aoThicknessProgram, in.target, in.renderSize, rays, "dispatchAOThickness", in.span);
    unbindBvh();
    return drawn;
}

// Reduces a source texture into a smaller target, with the factor giving the ratio between them.
// Coverage is optional: a zero name is bound as an empty unit, and the flag in the block tells the
// shader not to use it.
bool BakeRenderer::dispatchDownsample(GLuint source, GLuint destination, int destinationSize, int factor, int mode,
                                      GLuint coverage, bool renormalise)
{
    if (!m_gl || m_downsampleProgram == 0 || source == 0 || destination == 0 || destinationSize <= 0 || factor <= 0)
        return false;
    clearGlErrors(m_gl);
    const DownsampleBlock block{{factor, mode, coverage != 0 ? 1 : 0, renormalise ? 1 : 0}};
    if (!writeBlock(m_downsampleBlock, &block, sizeof(block)))
        return false;
    m_gl->glBindTextureUnit(1, source);
    m_gl->glBindTextureUnit(2, coverage);
    return fragmentPass(m_downsampleProgram, destination, destinationSize, 0, "dispatchDownsample", TexelSpan{});
}

// Stretches thickness values to the range they really cover, in place. The first compute pass
// gathers the range into m_minMaxBuffer and the second reads it back and rewrites the texture.
// Only two formats are accepted, because the texture is bound as an image under its own format.
bool BakeRenderer::dispatchThicknessNormalize(GLuint texture, GLuint coverage, int size)
{
    if (!m_gl || m_minMaxProgram == 0 || m_remapProgram == 0 || m_minMaxBuffer == 0 || texture == 0 ||
        coverage == 0 || size <= 0)
        return false;
    GLint format = 0;
    m_gl->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (format != GL_R16 && format != GL_RGBA16F) {
        qWarning("BakeRenderer::dispatchThicknessNormalize: texture format 0x%x is neither R16 nor RGBA16F", format);
        return false;
    }
    clearGlErrors(m_gl);
    BakePassScope scope(m_gl);
    // The range starts inverted, with the largest value as minimum and 0 as maximum, so the first
    // value found replaces both. It has to be reset on every call, or the range of the previous
    // texture would leak into this one.
    const uint32_t range[2] = {0xFFFFFFFFu, 0u};
    m_gl->glNamedBufferSubData(m_minMaxBuffer, 0, sizeof(range), range);
    m_gl->glBindTextureUnit(0, texture);
    m_gl->glBindTextureUnit(3, coverage);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kMinMaxSlot, m_minMaxBuffer);
    // Rounds up so that the border is covered: a size of 1000 gives (1000 + 15) / 16 = 63 groups,
    // which span 1008 texels, so the last groups reach past the edge.
    const GLuint groups = GLuint((size + kThicknessGroupSize - 1) / kThicknessGroupSize);
    m_gl->glUseProgram(m_minMaxProgram);
    m_gl->glDispatchCompute(groups, groups, 1);
    // Without this barrier the second pass could read the range before the writes of the first one
    // are visible to it.
    m_gl->glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    computepass::bindImage(m_gl, 0, texture, GL_WRITE_ONLY, GLenum(format));
    m_gl->glUseProgram(m_remapProgram);
    m_gl->glDispatchCompute(groups, groups, 1);
    // Makes the rewritten texels visible to later sampling, image access and texture transfers
    // such as a readback.
    m_gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                          GL_TEXTURE_FETCH_BARRIER_BIT);
    // The image unit and the bindings below are released by hand, so that the texture and the
    // range buffer do not stay bound for later work.
    computepass::bindImage(m_gl, 0, 0, GL_READ_ONLY, GL_R8);
    m_gl->glBindTextureUnit(0, 0);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kMinMaxSlot, 0);
    return passRaisedNoError(m_gl, "dispatchThicknessNormalize");
}

} // namespace tsln::render
