#include "AppStartup.h"

#include "DevConsole.h"
#include "MainWindow.h"

#include "render/PaintDispatchDumper.h"

#include <QApplication>
#include <QIcon>
#include <QSurfaceFormat>

namespace tsln {

void setDefaultSurfaceFormat()
{
    QSurfaceFormat format;
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

void startDiagnostics()
{
    DevConsole::install();
    if (diag::dumpEnabled()) {
        qWarning("DIAG: paint dispatch dumper ARMED (TSLN_DUMP_PAINT_DISPATCH=1). Output: "
                 "<exeDir>/paint_dispatch.log");
    }
}

int runTessaline(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow)
{
    startDiagnostics();
    setDefaultSurfaceFormat();
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaline"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QApplication::setOrganizationName(QStringLiteral("Nerovia"));
    QApplication::setOrganizationDomain(QStringLiteral("nerovia.dev"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app_icon.png")));

    MainWindow window;
    window.show();
    if (afterShow)
        afterShow(window);
    return app.exec();
}

} // namespace tsln
