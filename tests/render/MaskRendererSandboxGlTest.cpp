// The sandbox generator: users' shader files are built only once allowed, rebuilt when their time
// changes, keep the last good program over a broken edit, are read only when regular and small,
// and never leak their text into the application log.
#include "MaskRendererTestFixture.h"

#include "support/LogCapture.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <sys/stat.h>

namespace tsln::render {
namespace {

using test::TestRng;

using test::kSize;

// Writes the whole file and sets its modification time, so that each edit has a time of its own
// even within one millisecond.
std::string writeShader(const QTemporaryDir& dir, const char* name, const QByteArray& text, qint64 timeMs)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.flush(); // a later flush would stamp the time of writing
    EXPECT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(timeMs), QFileDevice::FileModificationTime));
    return path.toStdString();
}

// A sandbox shader in the documented protocol: writes P0 + 0.1 curvature + 0.2 AO + 0.3 normal.g +
// 0.25 world x + 0.15 prev, blended by nothing.
const QByteArray kShader = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = 0) uniform PC { ivec4 cfg; vec4 meta; vec4 params[4]; };
layout(binding = 0, r8) uniform image2D outputTex;
layout(binding = 1) uniform sampler2D curvatureTex;
layout(binding = 5, r8) uniform readonly image2D prevMask;
layout(binding = 6, rgba16f) uniform readonly image2D gWorldPos;
layout(binding = 7) uniform sampler2D aoTex;
layout(binding = 8) uniform sampler2D worldNormalTex;
// @param P0 "Base" 0 1
void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= cfg.x || c.y >= cfg.x)
        return;
    vec2 uv = (vec2(c) + 0.5) / float(cfg.x);
    float v = params[0].x + 0.1 * textureLod(curvatureTex, uv, 0.0).r + 0.2 * textureLod(aoTex, uv, 0.0).r
            + 0.3 * textureLod(worldNormalTex, uv, 0.0).g + 0.25 * imageLoad(gWorldPos, c).x
            + 0.15 * imageLoad(prevMask, c).r;
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
)";

const QByteArray kMarker = "ZQX_SANDBOX_MARKER_41";

QByteArray brokenShader()
{
    return "#version 450 core\nlayout(local_size_x = 8, local_size_y = 8) in;\nvoid main() { float v = " + kMarker +
           "; }\n";
}

class MaskSandboxGlTest : public test::MaskRendererFixture
{
protected:
    void SetUp() override
    {
        MaskRendererFixture::SetUp();
        ASSERT_TRUE(m_dir.isValid());
    }
    QTemporaryDir m_dir;
};

TEST_F(MaskSandboxGlTest, AllowedFileBuildsAndRebuildsOnlyWhenItsTimeChanges)
{
    const std::string path = writeShader(m_dir, "gen.comp", kShader, 1700000000000);
    m_renderer.allowSandboxPath(path);
    const GLuint first = m_renderer.ensureSandboxProgram(path);
    ASSERT_NE(first, 0u) << m_renderer.sandboxLog(path).toStdString();
    EXPECT_EQ(m_renderer.sandboxLog(path), QStringLiteral("OK"));
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), first) << "an unchanged file is not rebuilt";

    writeShader(m_dir, "gen.comp", kShader + "\n// edited\n", 1700000005000);
    const GLuint second = m_renderer.ensureSandboxProgram(path);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(gl()->glIsProgram(first)) << "the replaced program is deleted";

    m_renderer.invalidateSandbox(path);
    const GLuint third = m_renderer.ensureSandboxProgram(path);
    EXPECT_NE(third, second) << "an invalidated entry is rebuilt";
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), third);

    // With the file gone the last program keeps running, also after an invalidation.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), third);
    m_renderer.invalidateSandbox(path);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), third);

    m_renderer.shutdown();
    EXPECT_FALSE(gl()->glIsProgram(third));
    EXPECT_TRUE(m_renderer.sandboxLog(path).isEmpty());
}

// A path that came with a document is neither read nor built until the user allows it, whatever
// spelling of the file the allowance used; the log says what to do.
TEST_F(MaskSandboxGlTest, PathsThatWereNotAllowedStayUnbuilt)
{
    test::LogCapture capture;
    const std::string path = writeShader(m_dir, "doc.comp", kShader, 1700000000000);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), 0u);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), 0u);
    EXPECT_TRUE(m_renderer.sandboxLog(path).contains(QStringLiteral("Reload")));
    EXPECT_EQ(capture.messages().filter(QString::fromStdString(path)).size(), 1) << "said once, not per use";

    // Allowing another file of the same folder allows nothing here.
    const std::string other = writeShader(m_dir, "other.comp", kShader, 1700000000000);
    m_renderer.allowSandboxPath(other);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), 0u);

    // A link to the file is the same file.
    const QString link = m_dir.filePath(QStringLiteral("link.comp"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(path), link));
    m_renderer.allowSandboxPath(link.toStdString());
    EXPECT_NE(m_renderer.ensureSandboxProgram(path), 0u);
    EXPECT_EQ(m_renderer.sandboxLog(path), QStringLiteral("OK"));

    EXPECT_EQ(m_renderer.ensureSandboxProgram(""), 0u);
    MaskRenderer noTable(nullptr);
    noTable.allowSandboxPath(path);
    EXPECT_EQ(noTable.ensureSandboxProgram(path), 0u);
}

// A broken edit keeps the last good program running and shows the compiler's error in the entry's
// log; the application log names the path and the outcome but never the file's text.
TEST_F(MaskSandboxGlTest, BrokenEditKeepsTheLastGoodProgramAndTheTextStaysOutOfTheAppLog)
{
    test::LogCapture capture;
    // A context-wide debug callback that logs driver errors, as the renderer installs one.
    struct DebugLogging {
        QOpenGLFunctions_4_5_Core* gl;
        explicit DebugLogging(QOpenGLFunctions_4_5_Core* f) : gl(f)
        {
            gl->glEnable(GL_DEBUG_OUTPUT);
            gl->glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            gl->glDebugMessageCallback(
                [](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
                    qWarning("[GL] %s", message);
                },
                nullptr);
        }
        ~DebugLogging()
        {
            gl->glDebugMessageCallback(nullptr, nullptr);
            gl->glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            gl->glDisable(GL_DEBUG_OUTPUT);
        }
    } debugLogging(gl());
    const std::string path = writeShader(m_dir, "edit.comp", kShader, 1700000000000);
    m_renderer.allowSandboxPath(path);
    const GLuint good = m_renderer.ensureSandboxProgram(path);
    ASSERT_NE(good, 0u);

    writeShader(m_dir, "edit.comp", brokenShader(), 1700000009000);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(path), good);
    const QString log = m_renderer.sandboxLog(path);
    EXPECT_NE(log, QStringLiteral("OK"));
    EXPECT_TRUE(log.contains(QStringLiteral("error"), Qt::CaseInsensitive)) << log.toStdString();
    // The driver quotes the file, which shows that a leak would be seen below.
    EXPECT_TRUE(log.contains(QString::fromLatin1(kMarker))) << log.toStdString();

    // A file that never built fails on every use, reported once.
    const std::string fresh = writeShader(m_dir, "fresh.comp", brokenShader(), 1700000000000);
    m_renderer.allowSandboxPath(fresh);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(fresh), 0u);
    EXPECT_EQ(m_renderer.ensureSandboxProgram(fresh), 0u);

    for (const QString& message : capture.messages())
        EXPECT_FALSE(message.contains(QString::fromLatin1(kMarker))) << message.toStdString();
    EXPECT_TRUE(gl()->glIsEnabled(GL_DEBUG_OUTPUT)) << "the caller's debug output is switched on again";
    EXPECT_EQ(capture.warnings().filter(QString::fromStdString(path)).size(), 1);
    EXPECT_EQ(capture.warnings().filter(QString::fromStdString(fresh)).size(), 1);
}

TEST_F(MaskSandboxGlTest, WarningsOfASuccessfulBuildAreStoredInsteadOfOk)
{
    QByteArray text = kShader;
    text.replace("#version 450 core\n", "#version 450 core\n#extension GL_TSLN_no_such_extension : warn\n");
    // A driver's shader cache may skip compiling a text it has seen, and with it the warnings.
    text.append("// " + QUuid::createUuid().toByteArray() + "\n");
    const std::string path = writeShader(m_dir, "warn.comp", text, 1700000000000);
    m_renderer.allowSandboxPath(path);
    ASSERT_NE(m_renderer.ensureSandboxProgram(path), 0u) << m_renderer.sandboxLog(path).toStdString();
    const QString log = m_renderer.sandboxLog(path);
    EXPECT_NE(log, QStringLiteral("OK"));
    EXPECT_TRUE(log.contains(QStringLiteral("warning"), Qt::CaseInsensitive)) << log.toStdString();
}

// Allowed paths that name a FIFO, a folder or a file above 1 MiB are refused quickly with a
// clear log, and an empty or missing file keeps the documented texts.
TEST_F(MaskSandboxGlTest, OnlySmallRegularFilesAreRead)
{
    test::LogCapture capture;
    const std::string fifo = m_dir.filePath(QStringLiteral("pipe.comp")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QByteArray big = kShader;
    big.append(QByteArray(2 << 20, ' '));
    big.append("// " + kMarker + "\n");
    struct Case {
        std::string path;
        QString log;
    };
    const std::string bigPath = writeShader(m_dir, "big.comp", big, 1700000000000);
    const std::string emptyPath = writeShader(m_dir, "empty.comp", QByteArray(), 1700000000000);
    const std::string missing = m_dir.filePath(QStringLiteral("missing.comp")).toStdString();
    const Case cases[] = {
        {fifo, QStringLiteral("Shader file is not a regular file: ")},
        {m_dir.path().toStdString(), QStringLiteral("Shader file is not a regular file: ")},
        {bigPath, QStringLiteral("Shader file is larger than 1 MiB: ")},
        {emptyPath, QStringLiteral("Shader file is empty: ")},
        {missing, QStringLiteral("Failed to open shader file: ")},
    };
    for (const Case& k : cases) {
        m_renderer.allowSandboxPath(k.path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m_renderer.ensureSandboxProgram(k.path), 0u) << k.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << k.path;
        EXPECT_EQ(m_renderer.sandboxLog(k.path), k.log + QString::fromStdString(k.path));
    }
    for (const QString& message : capture.messages())
        EXPECT_FALSE(message.contains(QString::fromLatin1(kMarker))) << message.toStdString();
}

// One pass of an allowed shader writes what it computes from every input the renderer binds.
TEST_F(MaskSandboxGlTest, DispatchRunsTheUsersShaderOverItsBindings)
{
    using test::oracle::CpuImage;
    const std::string path = writeShader(m_dir, "run.comp", kShader, 1700000000000);
    m_renderer.allowSandboxPath(path);
    const GLuint program = m_renderer.ensureSandboxProgram(path);
    ASSERT_NE(program, 0u);

    TestRng rng(13);
    CpuImage curvature{kSize, 1, {}}, ao{kSize, 1, {}}, normal{kSize, 4, {}}, pos{kSize, 4, {}};
    for (int i = 0; i < kSize * kSize; ++i) {
        curvature.values.push_back(rng.uniform(0, 1));
        ao.values.push_back(rng.uniform(0, 1));
        normal.values.insert(normal.values.end(), {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1), 1});
        pos.values.insert(pos.values.end(), {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1), 1});
    }
    const std::vector<uint8_t> prev = randomBytes(rng, kSize * kSize);
    const GLuint curvatureTex = upload(curvature), aoTex = upload(ao), normalTex = upload(normal);
    m_renderer.gWorldPos = upload(pos);
    const GLuint prevTex = r8(kSize, prev);
    const GLuint target = texture(GL_R8, kSize);

    MaskRenderer::GenInputs in;
    in.outputTex = target;
    in.inputA = curvatureTex;
    in.inputB = in.inputC = in.prevMask = prevTex;
    in.textureSize = kSize;
    in.params[0] = 0.05f;
    m_renderer.dispatchGenSandbox(program, in, aoTex, normalTex);
    m_renderer.gWorldPos = 0;

    const std::vector<uint8_t> out = readR8(target, kSize);
    int failures = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
        const float v = 0.05f + 0.1f * curvature.values[size_t(i)] + 0.2f * ao.values[size_t(i)] +
                        0.3f * normal.values[size_t(i) * 4 + 1] + 0.25f * pos.values[size_t(i) * 4] +
                        0.15f * prev[size_t(i)] / 255.0f;
        failures += std::fabs(out[size_t(i)] - std::clamp(v, 0.0f, 1.0f) * 255.0f) > 1.0f;
    }
    EXPECT_EQ(failures, 0);
    for (GLuint unit : {1u, 7u, 8u}) {
        gl()->glActiveTexture(GL_TEXTURE0 + unit);
        GLint sampler = -1;
        gl()->glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        EXPECT_EQ(sampler, 0) << "unit " << unit;
    }
    gl()->glActiveTexture(GL_TEXTURE0);
}

} // namespace
} // namespace tsln::render
