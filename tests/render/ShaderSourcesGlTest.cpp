// Every built-in shader, after include expansion, goes through the offline reference compiler and
// the real driver; a failure is reported at the file and line where the faulty text was written.
#include "render/GlShaderUtil.h"
#include "support/GlTestContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLFunctions_4_5_Core>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <vector>

namespace tsln::render::glutil {
namespace {

using ShaderSourcesGlTest = test::GlTest;

struct SourceLine {
    QString file;
    int line = 0;
};

// Maps each line of an expanded source back to the file and line it was written on, following the
// include markers that the loader writes around every spliced file.
std::vector<SourceLine> mapExpandedLines(const QString& topFile, const QByteArray& expanded)
{
    const QString begin = QStringLiteral("// === BEGIN include: ");
    const QString end = QStringLiteral("// === END include: ");
    std::vector<SourceLine> stack{{topFile, 1}};
    std::vector<SourceLine> map;
    const QStringList lines = QString::fromUtf8(expanded).split(QLatin1Char('\n'));
    for (const QString& text : lines) {
        if (text.startsWith(begin)) {
            map.push_back({stack.back().file, stack.back().line});
            QString name = text.mid(begin.size());
            name.chop(4); // " ==="
            stack.push_back({name, 1});
        } else if (text.startsWith(end) && stack.size() > 1) {
            stack.pop_back();
            map.push_back({stack.back().file, stack.back().line});
        } else {
            map.push_back({stack.back().file, stack.back().line++});
        }
    }
    return map;
}

// Prefixes every log line that names a line of the expanded source ("0:12(3): error" from the
// driver, "ERROR: 0:12: ..." from the reference compiler) with the original file and line.
QString locate(const QString& log, const std::vector<SourceLine>& map)
{
    static const QRegularExpression lineRef(QStringLiteral("\\b0:(\\d+)"));
    QStringList out;
    for (const QString& text : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = lineRef.match(text);
        const int line = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (line >= 1 && line <= int(map.size()))
            out << QStringLiteral("%1:%2: %3").arg(map[line - 1].file).arg(map[line - 1].line).arg(text);
        else
            out << text;
    }
    return out.join(QLatin1Char('\n'));
}

GLenum stageOf(const QString& fileName)
{
    if (fileName.endsWith(QLatin1String(".vert")))
        return GL_VERTEX_SHADER;
    if (fileName.endsWith(QLatin1String(".frag")))
        return GL_FRAGMENT_SHADER;
    if (fileName.endsWith(QLatin1String(".comp")))
        return GL_COMPUTE_SHADER;
    return 0;
}

struct CheckResult {
    bool referenceOk = false;
    bool driverOk = false;
    QString report;
};

// Runs one resource through the reference compiler and the driver.
CheckResult checkShader(QOpenGLFunctions_4_5_Core* gl, const QTemporaryDir& dir, const QString& resourcePath)
{
    CheckResult result;
    const QString name = QFileInfo(resourcePath).fileName();
    const QString shownName = resourcePath.mid(QStringLiteral(":/shaders/").size());
    const QByteArray expanded = loadResourceTextWithIncludes(resourcePath);
    const std::vector<SourceLine> map = mapExpandedLines(shownName, expanded);

    // The reference compiler picks the stage from the file ending.
    const QString tempPath = dir.filePath(name);
    QFile file(tempPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.report = QStringLiteral("cannot write %1").arg(tempPath);
        return result;
    }
    file.write(expanded);
    file.close();
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("glslangValidator"), {tempPath});
    if (!validator.waitForStarted()) {
        result.report = QStringLiteral("glslangValidator did not start (package glslang-tools)");
    } else {
        validator.waitForFinished(60000);
        result.referenceOk = validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0;
        if (!result.referenceOk)
            result.report += QStringLiteral("glslangValidator:\n") +
                             locate(QString::fromUtf8(validator.readAll()), map) + QLatin1Char('\n');
    }

    // A unique trailing comment keeps the driver from answering out of its shader cache.
    QString log;
    const QByteArray label = resourcePath.toUtf8();
    const GLuint shader = compileShader(
        gl, stageOf(name), expanded + "\n// " + QUuid::createUuid().toByteArray() + "\n", label.constData(), &log);
    result.driverOk = shader != 0;
    if (shader != 0)
        gl->glDeleteShader(shader);
    else
        result.report += QStringLiteral("driver:\n") + locate(log, map) + QLatin1Char('\n');
    return result;
}

TEST_F(ShaderSourcesGlTest, EveryBuiltInShaderPassesTheReferenceCompilerAndTheDriver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the files directly under ":/shaders/" are the program's own; subfolders hold test fixtures.
    const QStringList files = QDir(QStringLiteral(":/shaders")).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    int stages = 0;
    for (const QString& name : files) {
        if (name.endsWith(QLatin1String(".glsl")))
            continue; // checked inside every stage that includes it
        ASSERT_NE(stageOf(name), 0u) << "unknown kind of shader file: " << qPrintable(name);
        ++stages;
        const CheckResult r = checkShader(gl(), dir, QStringLiteral(":/shaders/") + name);
        EXPECT_TRUE(r.referenceOk && r.driverOk) << qPrintable(name) << "\n" << qPrintable(r.report);
    }
    EXPECT_GT(stages, 0);
}

TEST_F(ShaderSourcesGlTest, FaultInAnIncludedFileIsReportedAtThatFileAndLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CheckResult r = checkShader(gl(), dir, QStringLiteral(":/shaders/fixtures/broken_include.frag"));
    EXPECT_FALSE(r.referenceOk);
    EXPECT_FALSE(r.driverOk);
    // Both compilers' complaints point at line 4 of the include, not at the expanded text.
    const qsizetype driverStart = r.report.indexOf(QStringLiteral("driver:\n"));
    ASSERT_GT(driverStart, 0) << qPrintable(r.report);
    const QString where = QStringLiteral("fixtures/broken_piece.glsl:4: ");
    EXPECT_TRUE(r.report.left(driverStart).contains(where)) << qPrintable(r.report);
    EXPECT_TRUE(r.report.mid(driverStart).contains(where)) << qPrintable(r.report);
}

TEST_F(ShaderSourcesGlTest, ExpandedLinesMapBackThroughNestedIncludes)
{
    const QByteArray expanded = loadResourceTextWithIncludes(QStringLiteral(":/shaders/fixtures/nested.glsl"));
    const std::vector<SourceLine> map = mapExpandedLines(QStringLiteral("fixtures/nested.glsl"), expanded);
    const QStringList lines = QString::fromUtf8(expanded).split(QLatin1Char('\n'));
    ASSERT_EQ(int(map.size()), lines.size());
    // Each original line of text lands where it was written.
    struct Expect {
        const char* text;
        const char* file;
        int line;
    };
    const Expect expects[] = {
        {"outer", "fixtures/nested.glsl", 1},
        {"mid-start", "fixtures/mid.glsl", 1},
        {"mid-end", "fixtures/mid.glsl", 3},
    };
    for (const Expect& e : expects) {
        const qsizetype i = lines.indexOf(QString::fromUtf8(e.text));
        ASSERT_GE(i, 0) << e.text;
        EXPECT_EQ(map[size_t(i)].file, QString::fromUtf8(e.file)) << e.text;
        EXPECT_EQ(map[size_t(i)].line, e.line) << e.text;
    }
    int pieceLines = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("float pieceValue"))) {
            ++pieceLines;
            EXPECT_EQ(map[size_t(i)].file, QStringLiteral("fixtures/piece.glsl"));
            EXPECT_EQ(map[size_t(i)].line, 1);
        }
    }
    EXPECT_EQ(pieceLines, 2);
}

} // namespace
} // namespace tsln::render::glutil
