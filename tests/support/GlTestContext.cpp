/*
 * Gives all GL tests of a process one shared 4.5 core context and keeps them from affecting each
 * other. The context is made on first use, and its state is recorded at once through a fixed list
 * of items that can each be read and written. GlTest::SetUp makes the context current and clears
 * old errors; TearDown checks for new ones and writes back each item that differs from the record.
 * The record and the list are matched by index, so the list must keep its order while the process
 * runs. The default surface format has to be set before the first call of instance().
 */
#include "support/GlTestContext.h"

#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tsln::test {

namespace {

using Gl = QOpenGLFunctions_4_5_Core;

// One piece of context state a later test could trip over: how to read it and how to put a value
// read earlier back.
struct GlStateItem
{
    // Returned by restoreFreshState when the item had changed, so tests compare against this exact
    // text.
    std::string name;
    // Doubles hold booleans, enums and 32-bit integers exactly, so one type serves all items and
    // plain == is a reliable comparison.
    std::function<std::vector<double>(Gl*)> read;
    // Takes a vector laid out as `read` returns it.
    std::function<void(Gl*, const std::vector<double>&)> write;
};

// The buffer has four entries, so `count` must be at most 4 and `name` must be a query that yields
// no more than four values.
std::vector<double> readIntegers(Gl* gl, GLenum name, int count)
{
    GLint values[4] = {};
    gl->glGetIntegerv(name, values);
    return std::vector<double>(values, values + count);
}

// An item for a glEnable/glDisable switch, held as 0.0 or 1.0.
GlStateItem capability(const char* name, GLenum cap)
{
    return {name, [cap](Gl* gl) { return std::vector<double>{double(gl->glIsEnabled(cap))}; },
            [cap](Gl* gl, const std::vector<double>& v) {
                if (v[0] != 0.0)
                    gl->glEnable(cap);
                else
                    gl->glDisable(cap);
            }};
}

// The same enum serves as the query and as the glPixelStorei parameter, so one argument is enough
// for both directions.
GlStateItem pixelStore(const char* name, GLenum parameter)
{
    return {name, [parameter](Gl* gl) { return readIntegers(gl, parameter, 1); },
            [parameter](Gl* gl, const std::vector<double>& v) { gl->glPixelStorei(parameter, GLint(v[0])); }};
}

// Read with the given target's binding query, put back through `bind`.
GlStateItem binding(const char* name, GLenum query, std::function<void(Gl*, GLuint)> bind)
{
    return {name, [query](Gl* gl) { return readIntegers(gl, query, 1); },
            [bind](Gl* gl, const std::vector<double>& v) { bind(gl, GLuint(v[0])); }};
}

// GL_SAMPLER_BINDING answers only for the active texture unit, so reading has to switch units.
// glBindSampler takes the unit as a plain index, so writing does not.
GlStateItem samplerOfUnit(GLuint unit)
{
    return {"sampler bound to texture unit " + std::to_string(unit),
            [unit](Gl* gl) {
                GLint active = GL_TEXTURE0;
                gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
                gl->glActiveTexture(GL_TEXTURE0 + unit);
                std::vector<double> v = readIntegers(gl, GL_SAMPLER_BINDING, 1);
                // Puts the active unit back, so that taking a reading changes nothing itself.
                gl->glActiveTexture(GLenum(active));
                return v;
            },
            [unit](Gl* gl, const std::vector<double>& v) { gl->glBindSampler(unit, GLuint(v[0])); }};
}

// The state every pass or test may change and that changes what a later draw, clear, read or
// upload does when that one does not set it itself.
const std::vector<GlStateItem>& glStateItems()
{
    // Built once, on the first call, and the same list from then on. The constructor and
    // restoreFreshState both walk it, which keeps index i meaning the same item in the record.
    static const std::vector<GlStateItem> items = [] {
        std::vector<GlStateItem> list = {
            capability("GL_BLEND", GL_BLEND),
            capability("GL_CULL_FACE", GL_CULL_FACE),
            capability("GL_DEPTH_TEST", GL_DEPTH_TEST),
            capability("GL_SCISSOR_TEST", GL_SCISSOR_TEST),
            capability("GL_STENCIL_TEST", GL_STENCIL_TEST),
            capability("GL_FRAMEBUFFER_SRGB", GL_FRAMEBUFFER_SRGB),
            capability("GL_RASTERIZER_DISCARD", GL_RASTERIZER_DISCARD),
            capability("GL_COLOR_LOGIC_OP", GL_COLOR_LOGIC_OP),
            capability("GL_POLYGON_OFFSET_FILL", GL_POLYGON_OFFSET_FILL),
            capability("GL_SAMPLE_ALPHA_TO_COVERAGE", GL_SAMPLE_ALPHA_TO_COVERAGE),
            capability("GL_SAMPLE_MASK", GL_SAMPLE_MASK),
            capability("GL_DEPTH_CLAMP", GL_DEPTH_CLAMP),
            capability("GL_CLIP_DISTANCE0", GL_CLIP_DISTANCE0),
            capability("GL_PRIMITIVE_RESTART", GL_PRIMITIVE_RESTART),
            {"GL_COLOR_WRITEMASK",
             [](Gl* gl) {
                 GLboolean m[4] = {};
                 gl->glGetBooleanv(GL_COLOR_WRITEMASK, m);
                 return std::vector<double>{double(m[0]), double(m[1]), double(m[2]), double(m[3])};
             },
             [](Gl* gl, const std::vector<double>& v) {
                 gl->glColorMask(v[0] != 0.0, v[1] != 0.0, v[2] != 0.0, v[3] != 0.0);
             }},
            {"GL_DEPTH_WRITEMASK",
             [](Gl* gl) {
                 GLboolean m = GL_TRUE;
                 gl->glGetBooleanv(GL_DEPTH_WRITEMASK, &m);
                 return std::vector<double>{double(m)};
             },
             [](Gl* gl, const std::vector<double>& v) { gl->glDepthMask(v[0] != 0.0); }},
            {"GL_DEPTH_FUNC", [](Gl* gl) { return readIntegers(gl, GL_DEPTH_FUNC, 1); },
             [](Gl* gl, const std::vector<double>& v) { gl->glDepthFunc(GLenum(v[0])); }},
            {"GL_FRONT_FACE", [](Gl* gl) { return readIntegers(gl, GL_FRONT_FACE, 1); },
             [](Gl* gl, const std::vector<double>& v) { gl->glFrontFace(GLenum(v[0])); }},
            {"GL_CULL_FACE_MODE", [](Gl* gl) { return readIntegers(gl, GL_CULL_FACE_MODE, 1); },
             [](Gl* gl, const std::vector<double>& v) { gl->glCullFace(GLenum(v[0])); }},
            {"GL_POLYGON_MODE", [](Gl* gl) { return readIntegers(gl, GL_POLYGON_MODE, 1); },
             [](Gl* gl, const std::vector<double>& v) {
                 // A core context accepts only GL_FRONT_AND_BACK here, so one value describes both
                 // faces.
                 gl->glPolygonMode(GL_FRONT_AND_BACK, GLenum(v[0]));
             }},
            {"blend function",
             [](Gl* gl) {
                 std::vector<double> v;
                 // The order of the queries is the argument order of glBlendFuncSeparate: source
                 // and destination for colour, then the same for alpha.
                 for (GLenum name :
                      {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA})
                     v.push_back(readIntegers(gl, name, 1)[0]);
                 return v;
             },
             [](Gl* gl, const std::vector<double>& v) {
                 gl->glBlendFuncSeparate(GLenum(v[0]), GLenum(v[1]), GLenum(v[2]), GLenum(v[3]));
             }},
            {"blend equation",
             [](Gl* gl) {
                 return std::vector<double>{readIntegers(gl, GL_BLEND_EQUATION_RGB, 1)[0],
                                            readIntegers(gl, GL_BLEND_EQUATION_ALPHA, 1)[0]};
             },
             [](Gl* gl, const std::vector<double>& v) {
                 gl->glBlendEquationSeparate(GLenum(v[0]), GLenum(v[1]));
             }},
            {"clip control",
             [](Gl* gl) {
                 // Origin first, then depth mode, as glClipControl takes them.
                 return std::vector<double>{readIntegers(gl, GL_CLIP_ORIGIN, 1)[0],
                                            readIntegers(gl, GL_CLIP_DEPTH_MODE, 1)[0]};
             },
             [](Gl* gl, const std::vector<double>& v) { gl->glClipControl(GLenum(v[0]), GLenum(v[1])); }},
            binding("current program", GL_CURRENT_PROGRAM,
                    [](Gl* gl, GLuint name) { gl->glUseProgram(name); }),
            binding("vertex array", GL_VERTEX_ARRAY_BINDING,
                    [](Gl* gl, GLuint name) { gl->glBindVertexArray(name); }),
            binding("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING,
                    [](Gl* gl, GLuint name) { gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, name); }),
            binding("read framebuffer", GL_READ_FRAMEBUFFER_BINDING,
                    [](Gl* gl, GLuint name) { gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, name); }),
            binding("pixel pack buffer", GL_PIXEL_PACK_BUFFER_BINDING,
                    [](Gl* gl, GLuint name) { gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, name); }),
            binding("pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING,
                    [](Gl* gl, GLuint name) { gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, name); }),
            binding("active texture unit", GL_ACTIVE_TEXTURE,
                    [](Gl* gl, GLuint unit) { gl->glActiveTexture(GLenum(unit)); }),
        };
        for (auto [name, parameter] : std::initializer_list<std::pair<const char*, GLenum>>{
                 {"GL_PACK_ALIGNMENT", GL_PACK_ALIGNMENT},
                 {"GL_PACK_ROW_LENGTH", GL_PACK_ROW_LENGTH},
                 {"GL_PACK_IMAGE_HEIGHT", GL_PACK_IMAGE_HEIGHT},
                 {"GL_PACK_SKIP_ROWS", GL_PACK_SKIP_ROWS},
                 {"GL_PACK_SKIP_PIXELS", GL_PACK_SKIP_PIXELS},
                 {"GL_PACK_SKIP_IMAGES", GL_PACK_SKIP_IMAGES},
                 {"GL_UNPACK_ALIGNMENT", GL_UNPACK_ALIGNMENT},
                 {"GL_UNPACK_ROW_LENGTH", GL_UNPACK_ROW_LENGTH},
                 {"GL_UNPACK_IMAGE_HEIGHT", GL_UNPACK_IMAGE_HEIGHT},
                 {"GL_UNPACK_SKIP_ROWS", GL_UNPACK_SKIP_ROWS},
                 {"GL_UNPACK_SKIP_PIXELS", GL_UNPACK_SKIP_PIXELS},
                 {"GL_UNPACK_SKIP_IMAGES", GL_UNPACK_SKIP_IMAGES}})
            list.push_back(pixelStore(name, parameter));
        // Covers units 0 to 15; a sampler left on a higher unit is not noticed. These items come
        // after the active texture unit, so during a restore that unit is already back when they
        // are read.
        for (GLuint unit = 0; unit < 16; ++unit)
            list.push_back(samplerOfUnit(unit));
        return list;
    }();
    return items;
}

} // namespace

// Stays null until instance() has run, so release() can tell that no context was made without
// making one.
GlTestContext* GlTestContext::s_instance = nullptr;

// The first call builds the context. A failed setup still returns an object, so callers check
// isValid() before they use GL.
GlTestContext& GlTestContext::instance()
{
    static GlTestContext context;
    s_instance = &context;
    return context;
}

// Does nothing if no context was made or it is already gone, so it can be called twice. The object
// itself stays: instance() does not build a second context afterwards, and makeCurrent() returns
// false.
void GlTestContext::release()
{
    GlTestContext* made = s_instance;
    if (!made || !made->m_context)
        return;
    // The context is released from the thread and deleted before the surface it was current on.
    // m_functions is only cleared, since the functions object belongs to the context.
    made->m_context->doneCurrent();
    delete made->m_context;
    delete made->m_surface;
    made->m_context = nullptr;
    made->m_surface = nullptr;
    made->m_functions = nullptr;
}

// Each step needs the one before it. The first that fails stores its reason in m_error and returns
// before m_functions is set and any state is recorded.
GlTestContext::GlTestContext()
{
    m_context = new QOpenGLContext;
    m_context->setFormat(QSurfaceFormat::defaultFormat());
    if (!m_context->create()) {
        m_error = QStringLiteral("could not create an OpenGL context (is an X display running?)");
        return;
    }
    // The driver may grant something other than what was asked for, so the format is read back and
    // checked.
    const QSurfaceFormat got = m_context->format();
    // Pairs compare the major version first: (4, 6) passes, (3, 3) does not.
    if (got.version() < qMakePair(4, 5) || got.profile() != QSurfaceFormat::CoreProfile) {
        m_error = QStringLiteral("needs an OpenGL 4.5 core context, got %1.%2 %3")
                      .arg(got.majorVersion())
                      .arg(got.minorVersion())
                      .arg(got.profile() == QSurfaceFormat::CoreProfile ? "core" : "non-core");
        return;
    }
    // Uses the granted format rather than the requested one, so that surface and context match.
    m_surface = new QOffscreenSurface;
    m_surface->setFormat(got);
    m_surface->create();
    if (!m_context->makeCurrent(m_surface)) {
        m_error = QStringLiteral("could not make the OpenGL context current");
        return;
    }
    // Needs the context to be current, hence its place after makeCurrent.
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(m_context);
    if (!f || !f->initializeOpenGLFunctions()) {
        m_error = QStringLiteral("OpenGL 4.5 core functions are not available");
        return;
    }
    m_functions = f;
    // Recorded before any test has touched the context; this is the state each test is returned
    // to. One entry is added per item, in list order.
    for (const GlStateItem& item : glStateItems())
        m_freshState.push_back(item.read(f));
    std::fprintf(stderr, "GL test context: %s | %s | %s\n",
                 reinterpret_cast<const char*>(f->glGetString(GL_RENDERER)),
                 reinterpret_cast<const char*>(f->glGetString(GL_VERSION)),
                 reinterpret_cast<const char*>(f->glGetString(GL_VENDOR)));
}

// False when setup stopped before there was a surface, or after release().
bool GlTestContext::makeCurrent()
{
    return m_context && m_surface && m_context->makeCurrent(m_surface);
}

// Returns the names of the items that had changed, in list order. If a test left GL_CULL_FACE on,
// the record holds 0.0 and the reading is 1.0, so the name is added and glDisable is called; a
// second call then finds nothing. The result is also empty when there is no usable context.
std::vector<std::string> GlTestContext::restoreFreshState()
{
    std::vector<std::string> changed;
    if (!m_functions || !makeCurrent())
        return changed;
    const std::vector<GlStateItem>& items = glStateItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items that still match are not written, which keeps them out of the returned names.
        if (items[i].read(m_functions) == m_freshState[i])
            continue;
        changed.push_back(items[i].name);
        items[i].write(m_functions, m_freshState[i]);
    }
    return changed;
}

// A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
void GlTest::SetUp()
{
    GlTestContext& ctx = GlTestContext::instance();
    ASSERT_TRUE(ctx.isValid()) << "GL test setup failed: " << ctx.error().toStdString();
    ASSERT_TRUE(ctx.makeCurrent()) << "GL test setup failed: cannot make the context current";
    // Each call returns and clears one recorded error, so this loops until none is left. Otherwise
    // TearDown would blame this test for an older error.
    while (gl()->glGetError() != GL_NO_ERROR) {
    }
}

void GlTest::TearDown()
{
    // TearDown also follows a failed SetUp, when there may be no functions to call.
    if (GlTestContext::instance().isValid()) {
        // Checked before the calls below, so that an error found here comes from the test and not
        // from the clean-up.
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "test left a GL error behind";
        // llvmpipe can deadlock in its thread pool when the display closes at exit while a scene
        // (a mipmap generation, say) is still being rasterised; let each test's work finish.
        gl()->glFinish();
        // The 3D renderer leaves depth testing and culling on in its context by design; whatever
        // a test leaves, the next one starts from the context as it was made.
        GlTestContext::instance().restoreFreshState();
    }
}

// The environment variable wins over the built-in default; one that is set but empty counts as not
// set.
QString testOutputDir()
{
    QString dir = qEnvironmentVariable("TSLN_TEST_OUTPUT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(TSLN_TEST_OUTPUT_DIR_DEFAULT);
    // Makes missing parent folders too and accepts a folder that already exists, so each test can
    // call this again.
    QDir().mkpath(dir);
    return dir;
}

} // namespace tsln::test
