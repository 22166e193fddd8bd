/*
 * Turns a confirmed shader path into a linked compute program and keeps it until the file's time
 * stamp moves. Callers go through ensure, which checks the path's present identity against the
 * allowed set, compares time stamps and hands over to build; build reads, compiles and links, and
 * replaces the entry's program only on success. Confirmations are keyed by the resolved file but
 * entries by the spelling of the path, so two spellings of one file share a confirmation while
 * each has its own program and log.
 */
#include "render/SandboxProgramCache.h"

#include "render/GlShaderUtil.h"
#include "render/SandboxShaderFile.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtDebug>

namespace tsln::render {

namespace {

QString waitingMessage(const std::string& path)
{
    return QStringLiteral("Not compiled: %1 came with a document and has not been confirmed in this session. "
                          "Confirm it with Reload (or pick it with Browse) to compile and run it.")
        .arg(QString::fromUtf8(path.data(), qsizetype(path.size())));
}

// Compiles and links one compute shader, writing nothing to the application log: the driver's
// messages may quote the user's file and belong in `log` alone.
GLuint buildQuietly(QOpenGLFunctions_4_5_Core* gl, const QByteArray& source, QString& log)
{
    // A debug callback installed on the context (the renderer's logs every driver error) would
    // otherwise carry the compiler's messages, and with them the file's text, into the log.
    struct DebugOutputOff {
        QOpenGLFunctions_4_5_Core* gl;
        // Remembered so that a context whose debug output was already off stays off afterwards.
        bool wasOn;
        explicit DebugOutputOff(QOpenGLFunctions_4_5_Core* f) : gl(f), wasOn(f->glIsEnabled(GL_DEBUG_OUTPUT))
        {
            if (wasOn)
                gl->glDisable(GL_DEBUG_OUTPUT);
        }
        // Runs on both returns of the function, so a failed compile also gives the context its
        // debug output back.
        ~DebugOutputOff()
        {
            if (wasOn)
                gl->glEnable(GL_DEBUG_OUTPUT);
        }
    } quiet(gl);

    const GLuint shader =
        glutil::compileShader(gl, GL_COMPUTE_SHADER, source, "sandbox", &log, glutil::Report::LogOnly);
    if (shader == 0) {
        log = log.trimmed();
        return 0;
    }
    const GLuint program = glutil::linkProgram(gl, shader, 0, "sandbox", &log, glutil::Report::LogOnly);
    // A shader that is still attached is only flagged by glDeleteShader and lives as long as its
    // program; detaching first lets the deletion below free it.
    if (program != 0)
        gl->glDetachShader(program, shader);
    gl->glDeleteShader(shader);
    log = log.trimmed();
    return program;
}

} // namespace

void SandboxProgramCache::allow(const std::string& path)
{
    const QString identity = sandboxfile::identityPath(path);
    if (!identity.isEmpty())
        m_allowed.insert(identity);
}

bool SandboxProgramCache::isAllowed(const std::string& path) const
{
    // Resolved anew on each call: if a symbolic link is pointed at another file after allow, the
    // identity differs and the path counts as unconfirmed again.
    const QString identity = sandboxfile::identityPath(path);
    return !identity.isEmpty() && m_allowed.contains(identity);
}

GLuint SandboxProgramCache::ensure(QOpenGLFunctions_4_5_Core* gl, const std::string& path)
{
    if (!gl || path.empty())
        return 0;
    // The entry is created before the permission check, so that log has somewhere to find the
    // waiting message for a path that was never built.
    SandboxEntry& entry = m_entries[path];
    if (!isAllowed(path)) {
        // A program built while the path named an allowed file is not run once it names another.
        entry.log = waitingMessage(path);
        report(path, entry, QStringLiteral("waits for confirmation before it is compiled"), false);
        return 0;
    }
    // Taken before the file is read: an edit that lands during the build gives a later stamp, and
    // the next ensure builds again.
    const int64_t timeMs = sandboxfile::modificationTimeMs(path);
    // Without a program each call tries again, even at an unchanged time. With one, a failed
    // rebuild is not repeated until the stamp changes, because the new time is stored before
    // building.
    if (entry.program == 0 || timeMs != entry.timeMs) {
        entry.timeMs = timeMs;
        build(gl, path, entry);
    }
    return entry.program;
}

void SandboxProgramCache::build(QOpenGLFunctions_4_5_Core* gl, const std::string& path, SandboxEntry& entry)
{
    QByteArray source;
    QString message;
    // A failed read leaves entry.program alone, so ensure still returns the last good program, for
    // instance while an editor is replacing the file.
    if (!sandboxfile::readSource(path, source, message)) {
        entry.log = message;
        report(path, entry, message, true);
        return;
    }
    QString buildLog;
    const GLuint program = buildQuietly(gl, source, buildLog);
    if (program == 0) {
        entry.log = buildLog.isEmpty() ? QStringLiteral("Compilation failed without a message") : buildLog;
        report(path, entry,
               entry.program != 0 ? QStringLiteral("failed to build; the last good program keeps running")
                                  : QStringLiteral("failed to build"),
               true);
        return;
    }
    // The old program goes only now that its successor has linked; deleting it earlier would leave
    // nothing to run after a failed build.
    if (entry.program != 0)
        gl->glDeleteProgram(entry.program);
    entry.program = program;
    entry.log = buildLog.isEmpty() ? QStringLiteral("OK") : buildLog;
    report(path, entry, buildLog.isEmpty() ? QStringLiteral("built") : QStringLiteral("built with warnings"), false);
}

const QString& SandboxProgramCache::log(const std::string& path) const
{
    // Gives the returned reference something that outlives the call when the path has no entry.
    static const QString empty;
    const auto it = m_entries.find(path);
    return it == m_entries.end() ? empty : it->second.log;
}

void SandboxProgramCache::invalidate(const std::string& path)
{
    const auto it = m_entries.find(path);
    if (it != m_entries.end())
        it->second.timeMs = -1;
}

void SandboxProgramCache::clear(QOpenGLFunctions_4_5_Core* gl)
{
    if (gl)
        for (auto& [path, entry] : m_entries)
            if (entry.program != 0)
                gl->glDeleteProgram(entry.program);
    m_entries.clear();
}

void SandboxProgramCache::report(const std::string& path, SandboxEntry& entry, const QString& outcome, bool warning)
{
    // Only the last outcome is compared: a build that fails the same way on many calls in a row
    // writes one line, while failed, built, failed writes three.
    if (entry.reportedOutcome == outcome)
        return;
    entry.reportedOutcome = outcome;
    const QByteArray shown = QByteArray::fromStdString(path);
    if (warning)
        qWarning("[%s] sandbox shader %s: %s", kLabel, shown.constData(), qPrintable(outcome));
    else
        qInfo("[%s] sandbox shader %s: %s", kLabel, shown.constData(), qPrintable(outcome));
}

} // namespace tsln::render
