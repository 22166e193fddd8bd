/*
 * Starts the program and runs its event loop. The window is a local declared after the application
 * object, so it is destroyed first when the loop ends, as Qt requires of widgets.
 */
#include "AppStartup.h"

#include "DevConsole.h"
#include "MainWindow.h"

#include "model/AppVersion.h"
#include "render/GlApplicationDefaults.h"
#include "render/PaintDispatchDumper.h"

#include <QApplication>
#include <QIcon>

namespace tsln {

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
    // Qt takes the default surface format and the context-sharing attribute into account when the
    // application object is constructed, so they are set before it.
    setGlApplicationDefaults();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaline"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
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
