#pragma once

#include <QCoreApplication>
#include <QSurfaceFormat>

namespace tsln::test {

// What the application sets before its application object exists: OpenGL 4.5 core with depth and
// stencil as the default surface format, desktop OpenGL and contexts shared between widgets.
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

} // namespace tsln::test
