#pragma once

#include <QOpenGLContext>
#include <QString>

namespace tsln {

// The "[GLGUARD]" warning for a paint of a GL widget with a missing or invalid context; empty when
// the context is usable.
inline QString glGuardMessage(const char* className, const QOpenGLContext* context, bool initialised)
{
    if (context && context->isValid())
        return {};
    return QString::asprintf("[GLGUARD] %s paintEvent with %s context (wasInitialized=%d) \u2014 %s", className,
                             context ? "INVALID" : "NULL", initialised ? 1 : 0,
                             initialised ? "SKIPPING to avoid crash" : "letting Qt init");
}

} // namespace tsln
