// Starts the whole program as main does, under the settings folder given, saves a picture of the
// shown window and closes it from the event loop; exits with the loop's result.
//
//   tsln_app_startup_probe <settings folder> <picture.png>
#include "app/AppStartup.h"
#include "app/MainWindow.h"
#include "support/LeakCheck.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString settings = QString::fromLocal8Bit(argv[1]);
    const QString picture = QString::fromLocal8Bit(argv[2]);
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings);
    // Only the program's own arguments reach the application object.
    int appArgc = 1;
    return tsln::runTessaline(appArgc, argv, [picture](tsln::MainWindow& window) {
        // As in the test mains: the leak check runs before the display closes and unloads the GL driver.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { tsln::test::checkLeaksWhileTheGlDriverIsLoaded(); });
        // Once the first turns of the loop have laid the window out and drawn it.
        QTimer::singleShot(400, &window, [&window, picture] {
            std::printf("size %d %d\n", window.width(), window.height());
            std::fflush(stdout);
            window.grab().save(picture);
            window.close();
        });
    });
}
