#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

// Builds GL shader and program objects from GLSL sources. Built-in shaders are embedded under
// ":/shaders/"; a line `#include "name"` splices ":/shaders/name" in before compilation, since core
// GLSL has no include directive. Every failure is a warning in the log and a 0 / empty result.
namespace tsln::render::glutil {

// How a failed compile or link is reported: as a warning in the application log, or only in the
// caller's `log` (for text that may quote a user's file).
enum class Report { Warn, LogOnly };

// Compiles one stage. When `log` is given, the driver's info log (at most 2048 bytes) is appended to
// it, warnings of a successful compile included. Returns the shader object or 0.
GLuint compileShader(QOpenGLFunctions_4_5_Core* gl, GLenum stage, const QByteArray& source,
                     const char* label, QString* log = nullptr, Report report = Report::Warn);

// Links one or two shaders (second may be 0). The shaders stay attached; the caller deletes them.
// When `log` is given and GL reports a log, it is appended after a line break if `log` is not empty.
GLuint linkProgram(QOpenGLFunctions_4_5_Core* gl, GLuint first, GLuint second, const char* label,
                   QString* log = nullptr, Report report = Report::Warn);

// The bytes of a resource as they stand, empty when it cannot be opened.
QByteArray loadResourceText(const QString& path);

// The resource's text with every include expanded, as UTF-8; empty when the file cannot be opened.
QByteArray loadResourceTextWithIncludes(const QString& path);

// Recursive step of loadResourceTextWithIncludes. `guard` holds exactly the paths of the current
// include chain, so only a file that includes itself (directly or not) counts as a cycle.
QByteArray expandIncludes(const QString& path, QSet<QString>& guard);

GLuint buildGraphicsProgram(QOpenGLFunctions_4_5_Core* gl, const QString& vertexPath,
                            const QString& fragmentPath, const char* label);

GLuint buildComputeProgram(QOpenGLFunctions_4_5_Core* gl, const QString& path, const char* label);

// As buildComputeProgram, with `defines` (lines such as "#define NAME\n") put after the #version line.
GLuint buildComputeProgram(QOpenGLFunctions_4_5_Core* gl, const QString& path, const char* label,
                           const QByteArray& defines);

// Compiles a compute shader from a file on disk as it stands (no include expansion). `error` is
// replaced by the open/empty message or by the compile and link logs, warnings included.
GLuint buildComputeProgramFromFile(QOpenGLFunctions_4_5_Core* gl, const QString& filePath,
                                   const char* label, QString* error = nullptr);

// Makes `program` current again after a pass. A program the caller had deleted while it was current
// is gone once the pass bound its own, and binding its name would raise GL_INVALID_VALUE: then no
// program is made current.
void restoreProgram(QOpenGLFunctions_4_5_Core* gl, GLuint program);

} // namespace tsln::render::glutil
