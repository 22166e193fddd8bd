// Test main for GPU code. The default surface format must be set before the application
// object exists, as the application itself does at start-up.
#include "support/GlApplicationDefaults.h"
#include "support/GlTestContext.h"
#include "support/LeakCheck.h"
#include "support/TestDisplay.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests happens at discovery time, where no display may exist.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    if (!tsln::test::useHandedOutDisplay())
        return 1;
    tsln::test::setGlApplicationDefaults();
    tsln::test::useSmallUploadRings();
    QGuiApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    tsln::test::GlTestContext::release();
    tsln::test::checkLeaksWhileTheGlDriverIsLoaded();
    return status;
}
