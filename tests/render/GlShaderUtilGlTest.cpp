// Program building on the real driver: compile and link logs, resource and file builders.
#include "render/GlShaderUtil.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QOpenGLFunctions_4_5_Core>
#include <QTemporaryDir>
#include <QUuid>

#include <vector>

namespace tsln::render::glutil {
namespace {

using GlShaderUtilGlTest = test::GlTest;

// A compute shader that compiles with a warning (an unknown extension asked for with "warn").
const char* kWarningCompute = R"(#version 450 core
#extension GL_TSLN_not_an_extension : warn
layout(local_size_x = 1) in;
void main() {}
)";

// Compiles cleanly (with the same warning) but has no main, so only the link fails.
const char* kNoMainCompute = R"(#version 450 core
#extension GL_TSLN_not_an_extension : warn
layout(local_size_x = 1) in;
void helper() {}
)";

// The driver may skip compiling a source it has cached, and then reports no log; a unique trailing
// comment makes every compile real.
QByteArray uncached(const char* source)
{
    // The sources end in a line break, so the unique comment gets the last line to itself: the
    // #version line stays first, and the line numbers in the driver's log do not shift.
    return QByteArray(source) + "// " + QUuid::createUuid().toByteArray() + "\n";
}

// Returns the path whether or not the file could be opened, so a failed write shows up as an open
// error in the builder under test. Empty bytes still create the file, which the empty-file case
// needs.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    // The file closes, and so flushes, when this local goes out of scope, before the caller hands
    // the path to a builder.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Dispatches one work group with a one-float storage buffer at binding 0 and returns what the
// shader left in it. The buffer starts at -1, so a shader that wrote nothing gives -1 and not a
// plausible result.
float runAndReadFloat(QOpenGLFunctions_4_5_Core* gl, GLuint program)
{
    GLuint buffer = 0;
    const float init = -1.0f;
    gl->glCreateBuffers(1, &buffer);
    gl->glNamedBufferStorage(buffer, sizeof(float), &init, GL_DYNAMIC_STORAGE_BIT);
    gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    gl->glUseProgram(program);
    gl->glDispatchCompute(1, 1, 1);
    // The barrier has to name the way the data is read next: glGetNamedBufferSubData counts as a
    // buffer update. Without it the read could still see the initial -1.
    gl->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    gl->glUseProgram(0);
    float value = 0.0f;
    gl->glGetNamedBufferSubData(buffer, 0, sizeof(float), &value);
    gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    gl->glDeleteBuffers(1, &buffer);
    return value;
}

TEST_F(GlShaderUtilGlTest, ComputeProgramRunsWithItsIncludeSpliced)
{
    const GLuint program = buildComputeProgram(gl(), QStringLiteral(":/shaders/fixtures/piece_value.comp"), "piece");
    ASSERT_NE(program, 0u);
    // 0.25 is what pieceValue() returns in the fixture piece, so the right number shows that the
    // spliced text was compiled and called, not merely that the build succeeded.
    EXPECT_FLOAT_EQ(runAndReadFloat(gl(), program), 0.25f);
    gl()->glDeleteProgram(program);
}

// The built-in full-screen triangle covers every texel of an odd-sized target.
TEST_F(GlShaderUtilGlTest, GraphicsProgramWithFullScreenTriangleCoversEveryTexel)
{
    constexpr int kSize = 37;
    const GLuint program = buildGraphicsProgram(gl(), QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                QStringLiteral(":/shaders/fixtures/solid.frag"), "solid");
    ASSERT_NE(program, 0u);

    GLuint texture = 0, fbo = 0, vao = 0;
    gl()->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl()->glTextureStorage2D(texture, 1, GL_RGBA8, kSize, kSize);
    gl()->glCreateFramebuffers(1, &fbo);
    gl()->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    // The core profile refuses to draw without a bound vertex array object, even when no
    // attributes are set up.
    gl()->glCreateVertexArrays(1, &vao);
    // Cleared to alpha 0, so a texel the triangle misses fails the alpha check below as well as
    // the colour checks.
    const GLfloat clear[4] = {0, 0, 0, 0};
    gl()->glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glViewport(0, 0, kSize, kSize);
    gl()->glUseProgram(program);
    gl()->glBindVertexArray(vao);
    // No vertex buffer is attached: the vertex shader has to place the three corners by itself.
    gl()->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl()->glBindVertexArray(0);
    gl()->glUseProgram(0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const std::vector<uint8_t> pixels = test::readTight(gl(), texture, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    for (int i = 0; i < kSize * kSize; ++i) {
        // 51, 102 and 153 are 0.2, 0.4 and 0.6 of 255. One step either way is allowed for the
        // driver's rounding to 8 bits; full alpha has to be exact.
        ASSERT_NEAR(pixels[i * 4 + 0], 51, 1) << "texel " << i;
        ASSERT_NEAR(pixels[i * 4 + 1], 102, 1) << "texel " << i;
        ASSERT_NEAR(pixels[i * 4 + 2], 153, 1) << "texel " << i;
        ASSERT_EQ(pixels[i * 4 + 3], 255) << "texel " << i;
    }
    gl()->glDeleteVertexArrays(1, &vao);
    gl()->glDeleteFramebuffers(1, &fbo);
    gl()->glDeleteTextures(1, &texture);
    gl()->glDeleteProgram(program);
}

// Shader and program objects alive among the names up to a fresh probe name (and a margin): names
// are handed out in increasing order or lowest free first, so every earlier one lies below it.
std::vector<GLuint> liveShadersAndPrograms(QOpenGLFunctions_4_5_Core* gl)
{
    // The probe is deleted before the scan, so it does not count itself. With a probe name of 5,
    // names 1 to 261 are looked at.
    const GLuint probe = gl->glCreateShader(GL_VERTEX_SHADER);
    gl->glDeleteShader(probe);
    std::vector<GLuint> live;
    // Shaders and programs share one set of names, so a single loop finds both. It rises, which
    // leaves the list sorted and lets two snapshots be compared with ==.
    for (GLuint name = 1; name <= probe + 256; ++name)
        if (gl->glIsShader(name) || gl->glIsProgram(name))
            live.push_back(name);
    return live;
}

// The unusable stage comes first in one pair and second in the others, so a build that has already
// made something for the good stage must clean it up too. An absent resource may log its own open
// failure, hence the loop counts only compile and link messages instead of asking for an empty
// log.
TEST_F(GlShaderUtilGlTest, EmptyOrMissingStageFailsBeforeReachingTheCompiler)
{
    const QString vert = QStringLiteral(":/shaders/bake_fullscreen.vert");
    const QString frag = QStringLiteral(":/shaders/fixtures/solid.frag");
    const QString empty = QStringLiteral(":/shaders/fixtures/empty.vert");
    const QString missing = QStringLiteral(":/shaders/fixtures/no_such.frag");
    struct Case {
        QString vertex, fragment;
    };
    // Taken once, ahead of the loop: each refused build is held against the same starting set.
    const std::vector<GLuint> before = liveShadersAndPrograms(gl());
    for (const Case& c : {Case{empty, frag}, Case{vert, empty}, Case{vert, missing}}) {
        test::LogCapture log;
        EXPECT_EQ(buildGraphicsProgram(gl(), c.vertex, c.fragment, "broken"), 0u);
        EXPECT_EQ(liveShadersAndPrograms(gl()), before) << "a GL object outlived the refused build";
        EXPECT_EQ(log.warningCount(QStringLiteral("compile error")), 0) << qPrintable(log.warnings().join('\n'));
        EXPECT_EQ(log.warningCount(QStringLiteral("link error")), 0);
    }
    test::LogCapture log;
    // The file's extension does not matter here, since the builder called decides the stage. An
    // empty source is refused without a single warning.
    EXPECT_EQ(buildComputeProgram(gl(), QStringLiteral(":/shaders/fixtures/empty.vert"), "empty"), 0u);
    EXPECT_TRUE(log.warnings().isEmpty());
}

// The vertex stage is sound, so the fragment stage alone fails. Exactly one warning also means
// that no link was tried and reported after the failed compile.
TEST_F(GlShaderUtilGlTest, CompileErrorIsLoggedUnderTheStageResourcePath)
{
    test::LogCapture log;
    const std::vector<GLuint> before = liveShadersAndPrograms(gl());
    EXPECT_EQ(buildGraphicsProgram(gl(), QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                   QStringLiteral(":/shaders/fixtures/broken_include.frag"), "broken"),
              0u);
    EXPECT_EQ(liveShadersAndPrograms(gl()), before) << "the stage that compiled was not deleted";
    // An assertion, not an expectation, because the lines below index the first warning.
    ASSERT_EQ(log.warnings().size(), 1) << qPrintable(log.warnings().join('\n'));
    EXPECT_TRUE(log.warnings()[0].startsWith(
        QStringLiteral("[:/shaders/fixtures/broken_include.frag] shader compile error:\n")));
    // The wording of the log is the driver's own; only the offending identifier can be relied on
    // to appear in it.
    EXPECT_TRUE(log.warnings()[0].contains(QStringLiteral("undefinedThing")));
}

// The error text starts out filled, so a builder that appended to it would fail the exact
// comparison. This differs from compileShader, which adds to the text it is given.
TEST_F(GlShaderUtilGlTest, ProgramFromFileReportsOpenAndEmptyFailuresReplacingTheErrorText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString emptyPath = writeFile(dir, "empty.comp", QByteArray());
    const QString missingPath = dir.filePath(QStringLiteral("absent.comp"));
    struct Case {
        QString path;
        QString message;
    };
    for (const Case& c : {Case{missingPath, QStringLiteral("Failed to open shader file: ") + missingPath},
                          Case{emptyPath, QStringLiteral("Shader file is empty: ") + emptyPath}}) {
        test::LogCapture log;
        QString error = QStringLiteral("left over from last time");
        EXPECT_EQ(buildComputeProgramFromFile(gl(), c.path, "sandbox", &error), 0u);
        EXPECT_EQ(error, c.message);
        // Compared before the second call below, so that call's messages cannot enter the list.
        EXPECT_EQ(log.warnings(), QStringList{QStringLiteral("[sandbox] ") + c.message});
        // The error text is optional.
        EXPECT_EQ(buildComputeProgramFromFile(gl(), c.path, "sandbox"), 0u);
    }
}

// A build that succeeds still hands back the compiler's warnings, so a filled error text does not
// mean failure; the program name being 0 does. The second half checks how the two logs are joined
// when the compile passes and the link fails.
TEST_F(GlShaderUtilGlTest, ProgramFromFileKeepsCompileWarningsAndJoinsLinkLogWithOneLineBreak)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    QString error = QStringLiteral("stale");
    const GLuint program =
        buildComputeProgramFromFile(gl(), writeFile(dir, "warn.comp", uncached(kWarningCompute)), "sandbox", &error);
    EXPECT_NE(program, 0u);
    EXPECT_TRUE(error.contains(QStringLiteral("GL_TSLN_not_an_extension"))) << qPrintable(error);
    EXPECT_FALSE(error.contains(QStringLiteral("stale")));
    gl()->glDeleteProgram(program);

    // The expected pieces, fetched one by one.
    QString compileLog;
    // This source and the one written to the file below differ only in the unique comment on the
    // last line, after all the code, so their logs can be compared word for word.
    const GLuint shader = compileShader(gl(), GL_COMPUTE_SHADER, uncached(kNoMainCompute), "no-main", &compileLog);
    ASSERT_NE(shader, 0u);
    ASSERT_FALSE(compileLog.isEmpty());
    QString linkLog;
    // A compute program has a single stage, so the second shader name is 0.
    EXPECT_EQ(linkProgram(gl(), shader, 0, "no-main", &linkLog), 0u);
    gl()->glDeleteShader(shader);
    ASSERT_FALSE(linkLog.isEmpty());

    test::LogCapture log;
    error.clear();
    EXPECT_EQ(buildComputeProgramFromFile(gl(), writeFile(dir, "nomain.comp", uncached(kNoMainCompute)), "sandbox", &error), 0u);
    // Both logs were checked to be non-empty, so a missing or doubled break between them fails
    // here.
    EXPECT_EQ(error, compileLog + QLatin1Char('\n') + linkLog);
    EXPECT_EQ(log.warningCount(QStringLiteral("[sandbox] program link error:\n")), 1);
}

// Three hundred undeclared names make the driver's log far longer than the 2048 bytes allowed. The
// full log is fetched from GL directly and must begin with the shortened one, so the cut falls at
// the end.
TEST_F(GlShaderUtilGlTest, LogLongerThanTheBufferIsCutToItsStart)
{
    QByteArray source = "#version 450 core\nlayout(local_size_x = 1) in;\nvoid main()\n{\n";
    for (int i = 0; i < 300; ++i)
        source += "    undeclaredVariable" + QByteArray::number(i) + " = 1.0;\n";
    source += "}\n";

    // The whole log, straight from GL.
    const GLuint probe = gl()->glCreateShader(GL_COMPUTE_SHADER);
    // glShaderSource wants the address of a pointer, hence the named variable. The null lengths
    // argument makes GL read up to the terminating zero, which QByteArray supplies.
    const char* text = source.constData();
    gl()->glShaderSource(probe, 1, &text, nullptr);
    gl()->glCompileShader(probe);
    GLint fullLength = 0;
    gl()->glGetShaderiv(probe, GL_INFO_LOG_LENGTH, &fullLength);
    // 4096 is twice the limit, so the log is certain to need cutting.
    ASSERT_GT(fullLength, 4096) << "the driver stopped reporting errors early";
    QByteArray full(fullLength, '\0');
    gl()->glGetShaderInfoLog(probe, fullLength, nullptr, full.data());
    gl()->glDeleteShader(probe);

    test::LogCapture log;
    // The marker stands for text already there: compileShader has to append after it, and mid(1)
    // takes it off again.
    QString appended = QStringLiteral(">");
    EXPECT_EQ(compileShader(gl(), GL_COMPUTE_SHADER, source, "long", &appended), 0u);
    const QByteArray got = appended.mid(1).toUtf8();
    // The lower bound matters because an empty or very short text would also pass the startsWith
    // check.
    EXPECT_GE(got.size(), 2000);
    EXPECT_LE(got.size(), 2048);
    EXPECT_TRUE(full.startsWith(got));
    ASSERT_EQ(log.warnings().size(), 1);
    // The 64 bytes leave room for the heading: "[long] shader compile error:" and its line break
    // take 29.
    EXPECT_LE(log.warnings()[0].toUtf8().size(), 2048 + 64);
}

// A pass that put back a program its caller deleted while it was current would raise an error: the
// name is gone once another program was bound.
TEST_F(GlShaderUtilGlTest, RestoringAProgramDeletedWhileCurrentBindsNone)
{
    // Both programs come from one source, so only their names tell them apart.
    const QString path = QStringLiteral(":/shaders/fixtures/piece_value.comp");
    const GLuint callers = buildComputeProgram(gl(), path, "callers");
    const GLuint passes = buildComputeProgram(gl(), path, "passes");
    ASSERT_NE(callers, 0u);
    ASSERT_NE(passes, 0u);

    gl()->glUseProgram(callers);
    gl()->glDeleteProgram(callers); // still current, so still a program
    GLint saved = 0;
    gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &saved);
    // Binding another program completes the pending deletion, so from here on the saved name
    // refers to nothing.
    gl()->glUseProgram(passes);
    restoreProgram(gl(), GLuint(saved));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
    // Starts at -1 so that a query which wrote nothing cannot pass for "no program bound".
    GLint current = -1;
    gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    // A living program comes back as it was.
    gl()->glUseProgram(0);
    restoreProgram(gl(), passes);
    gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), passes);
    // Unbound first, because deleting a current program only marks it and it would live on until
    // another is bound.
    gl()->glUseProgram(0);
    gl()->glDeleteProgram(passes);
}

} // namespace
} // namespace tsln::render::glutil
