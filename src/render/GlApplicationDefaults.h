#pragma once

#include <QCoreApplication>
#include <QSurfaceFormat>

namespace tsln {

// What a program drawing with OpenGL sets before its application object exists: OpenGL 4.5 core
// with a 24-bit depth and an 8-bit stencil buffer as the default surface format, desktop OpenGL and
// contexts shared between widgets. The program and the GL test and bench mains share it, so that
// tests draw under the program's own context.
inline void setGlApplicationDefaults()
{
    QSurfaceFormat format;
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace tsln
