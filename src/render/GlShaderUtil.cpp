/*
 * Turns GLSL text into linked programs: the text is loaded, its includes are spliced in, each
 * stage is compiled and the stages are linked, after which the stage objects are deleted. Failure
 * travels as an empty array or a 0, and a builder returns 0 once a step fails, after deleting the
 * objects made so far. Built-in shaders go through include expansion; the builder for a file on
 * disk skips it and can collect messages for its caller.
 */
#include "render/GlShaderUtil.h"

#include <QFile>
#include <QOpenGLFunctions_4_5_Core>
#include <QRegularExpression>
#include <QtDebug>

#include <cstring>

namespace tsln::render::glutil {

namespace {

constexpr int kInfoLogBytes = 2048;
const QString kShaderPrefix = QStringLiteral(":/shaders/");

// Passing null to a %s is undefined, and a label may be null.
const char* safeLabel(const char* label)
{
    return label ? label : "";
}

// Only a directive standing alone on its line counts; anything after the closing quote makes the
// line ordinary source text.
const QRegularExpression& includePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[ \\t]*#include[ \\t]+\"([^\"]+)\"[ \\t]*$"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

QString decodeLog(const char* buffer)
{
    return QString::fromUtf8(buffer, qsizetype(strnlen(buffer, kInfoLogBytes)));
}

void appendLine(QString* log, const QString& text)
{
    if (!log->isEmpty())
        log->append(QLatin1Char('\n'));
    log->append(text);
}

// A failure to create the object goes to the application log, or with Report::LogOnly to the
// caller's log alone.
void reportCreateFailure(Report report, QString* log, const char* label, const char* what, const char* object)
{
    if (report == Report::Warn)
        qWarning("[%s] %s:\ncould not create a %s object", safeLabel(label), what, object);
    else if (log)
        appendLine(log, QStringLiteral("Could not create a %1 object").arg(QLatin1String(object)));
}

} // namespace

GLuint compileShader(QOpenGLFunctions_4_5_Core* gl, GLenum stage, const QByteArray& source,
                     const char* label, QString* log, Report report)
{
    if (!gl)
        return 0;
    const GLuint shader = gl->glCreateShader(stage);
    if (shader == 0) {
        reportCreateFailure(report, log, label, "shader compile error", "shader");
        return 0;
    }
    const char* text = source.constData();
    const GLint length = GLint(source.size());
    gl->glShaderSource(shader, 1, &text, &length);
    gl->glCompileShader(shader);

    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // Zeroed, so it reads as an empty string when GL writes no log.
    char buffer[kInfoLogBytes] = {};
    GLint logLength = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    gl->glGetShaderInfoLog(shader, kInfoLogBytes, nullptr, buffer);
    if (log && logLength > 0)
        log->append(decodeLog(buffer));
    // The status decides, not the log: drivers may also write warnings for a stage that compiled.
    if (ok == GL_TRUE)
        return shader;
    if (report == Report::Warn)
        qWarning("[%s] shader compile error:\n%s", safeLabel(label),
                 QByteArray(buffer, qsizetype(strnlen(buffer, kInfoLogBytes))).constData());
    gl->glDeleteShader(shader);
    return 0;
}

GLuint linkProgram(QOpenGLFunctions_4_5_Core* gl, GLuint first, GLuint second, const char* label,
                   QString* log, Report report)
{
    if (!gl)
        return 0;
    const GLuint program = gl->glCreateProgram();
    if (program == 0) {
        reportCreateFailure(report, log, label, "program link error", "program");
        return 0;
    }
    gl->glAttachShader(program, first);
    if (second != 0)
        gl->glAttachShader(program, second);
    gl->glLinkProgram(program);

    GLint ok = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    char buffer[kInfoLogBytes] = {};
    GLint logLength = 0;
    gl->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    gl->glGetProgramInfoLog(program, kInfoLogBytes, nullptr, buffer);
    if (log && logLength > 0)
        appendLine(log, decodeLog(buffer));
    if (ok == GL_TRUE)
        return program;
    if (report == Report::Warn)
        qWarning("[%s] program link error:\n%s", safeLabel(label),
                 QByteArray(buffer, qsizetype(strnlen(buffer, kInfoLogBytes))).constData());
    gl->glDeleteProgram(program);
    return 0;
}

QByteArray loadResourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("Failed to open shader resource: %s", qPrintable(path));
        return {};
    }
    return file.readAll();
}

QByteArray loadResourceTextWithIncludes(const QString& path)
{
    QSet<QString> guard;
    return expandIncludes(path, guard);
}

QByteArray expandIncludes(const QString& path, QSet<QString>& guard)
{
    // The empty result makes the including file write its missing-include mark, which ends the
    // recursion.
    if (guard.contains(path)) {
        qWarning("Shader include cycle at: %s", qPrintable(path));
        return {};
    }
    guard.insert(path);

    const QString source = QString::fromUtf8(loadResourceText(path));
    QString out;
    out.reserve(source.size());

    // End of the last directive passed; the text between it and the next match is copied
    // unchanged. In the three lines A, #include "b" and C the match covers 2 to 14, so A and its
    // line break go out first, and the tail from 14 on follows after the loop.
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = includePattern().globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(source).mid(last, match.capturedStart() - last));
        last = match.capturedEnd();
        const QString name = match.captured(1);
        // Names resolve from the shader root, also inside an included file, not from that file's
        // own folder.
        const QByteArray included = expandIncludes(kShaderPrefix + name, guard);
        // Empty stands for a file that did not open, a cycle or a file without text. The mark is a
        // GLSL comment, so compilation goes on and fails only where something from the include is
        // needed.
        if (included.isEmpty()) {
            out.append(QStringLiteral("/* missing include: %1 */").arg(name));
            continue;
        }
        // No #line is written, so compile logs count lines of the expanded text; these marks show
        // which file a line belongs to.
        out.append(QStringLiteral("// === BEGIN include: %1 ===\n").arg(name));
        out.append(QString::fromUtf8(included));
        out.append(QStringLiteral("\n// === END include: %1 ===\n").arg(name));
    }
    out.append(QStringView(source).mid(last));

    // Leaving the chain lets a sibling include the same file again. Its text then appears twice,
    // so definitions in it need their own #ifndef guard.
    guard.remove(path);
    return out.toUtf8();
}

GLuint buildGraphicsProgram(QOpenGLFunctions_4_5_Core* gl, const QString& vertexPath,
                            const QString& fragmentPath, const char* label)
{
    const QByteArray vertexSource = loadResourceTextWithIncludes(vertexPath);
    const QByteArray fragmentSource = loadResourceTextWithIncludes(fragmentPath);
    if (vertexSource.isEmpty() || fragmentSource.isEmpty())
        return 0;

    // A stage's path is its label, so a compile warning names the file, while a link warning
    // carries the caller's label.
    const QByteArray vertexLabel = vertexPath.toUtf8();
    const QByteArray fragmentLabel = fragmentPath.toUtf8();
    const GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource, vertexLabel.constData());
    const GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource, fragmentLabel.constData());
    // Both stages are compiled before this check, so one run reports the errors of both; a stage
    // that succeeded alone must be deleted here.
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0)
            gl->glDeleteShader(vertex);
        if (fragment != 0)
            gl->glDeleteShader(fragment);
        return 0;
    }
    const GLuint program = linkProgram(gl, vertex, fragment, label);
    // Still attached, the shaders are only flagged for deletion and go when the program does.
    // After a failed link the program is already deleted, and they go at once.
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    return program;
}

GLuint buildComputeProgram(QOpenGLFunctions_4_5_Core* gl, const QString& path, const char* label)
{
    return buildComputeProgram(gl, path, label, QByteArray());
}

GLuint buildComputeProgram(QOpenGLFunctions_4_5_Core* gl, const QString& path, const char* label,
                           const QByteArray& defines)
{
    QByteArray source = loadResourceTextWithIncludes(path);
    if (source.isEmpty())
        return 0;
    if (!defines.isEmpty()) {
        // GLSL wants #version ahead of everything but comments and blanks, so the defines go after
        // its line, yet before the text spliced in below it. If the source starts with "#version
        // 450" and a line break, that line ends at 12 and they go in at 13; without a #version
        // they go to the front. They need their own final line break, or the next line would join
        // them.
        const qsizetype version = source.indexOf("#version");
        const qsizetype lineEnd = version < 0 ? -1 : source.indexOf('\n', version);
        source.insert(lineEnd < 0 ? 0 : lineEnd + 1, defines);
    }
    const QByteArray stageLabel = path.toUtf8();
    const GLuint shader = compileShader(gl, GL_COMPUTE_SHADER, source, stageLabel.constData());
    if (shader == 0)
        return 0;
    const GLuint program = linkProgram(gl, shader, 0, label);
    gl->glDeleteShader(shader);
    return program;
}

GLuint buildComputeProgramFromFile(QOpenGLFunctions_4_5_Core* gl, const QString& filePath,
                                   const char* label, QString* error)
{
    // compileShader and linkProgram append to this string, so text from an earlier call must go
    // first.
    if (error && !error->isEmpty())
        error->clear();

    QFile file(filePath);
    QString message;
    QByteArray source;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        message = QStringLiteral("Failed to open shader file: ") + filePath;
    } else {
        source = file.readAll();
        if (source.isEmpty())
            message = QStringLiteral("Shader file is empty: ") + filePath;
    }
    if (!message.isEmpty()) {
        if (error)
            *error = message;
        qWarning("[%s] %s", safeLabel(label), qPrintable(message));
        return 0;
    }

    const GLuint shader = compileShader(gl, GL_COMPUTE_SHADER, source, label, error);
    if (shader == 0)
        return 0;
    const GLuint program = linkProgram(gl, shader, 0, label, error);
    gl->glDeleteShader(shader);
    return program;
}

void restoreProgram(QOpenGLFunctions_4_5_Core* gl, GLuint program)
{
    gl->glUseProgram(program != 0 && gl->glIsProgram(program) ? program : 0);
}

} // namespace tsln::render::glutil
