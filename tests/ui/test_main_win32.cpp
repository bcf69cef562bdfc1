// The window tests on Win32 run with one application object, which records its error
// boxes instead of showing them.
#include <gtest/gtest.h>

#include "ui/forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    quorvane::TApplication application(argc, argv);
    application.Initialize();
    application.SetTitle("UO - Quorvane");
    application.SetRecordErrorBoxes(true);
    return RUN_ALL_TESTS();
}
