// Test main for GL widgets (QOpenGLWidget subclasses). Like the application, it sets the 4.5 core
// default format and shared contexts before the application object exists. Runs on xcb under Xvfb:
// a QOpenGLWidget cannot run on the offscreen platform.
#include "support/GlApplicationDefaults.h"
#include "support/LeakCheck.h"
#include "support/TestDisplay.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    if (!tsln::test::useHandedOutDisplay())
        return 1;
    tsln::test::setGlApplicationDefaults();
    tsln::test::useSmallUploadRings();
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    tsln::test::checkLeaksWhileTheGlDriverIsLoaded();
    return status;
}
