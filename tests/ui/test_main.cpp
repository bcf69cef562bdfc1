// The window tests run on Qt's offscreen platform with one application object, which
// records its error boxes instead of showing them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/forms.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_RUNTIME_DIR", QUORVANE_UI_RUNTIME_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    quorvane::TApplication application(argc, argv);
    application.Initialize();
    application.SetTitle("UO - Quorvane");
    application.SetRecordErrorBoxes(true);
    return RUN_ALL_TESTS();
}
