// The window's program: no arguments are read, and it always ends with exit code 0.
#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
    using namespace quorvane;
    TApplication application(argc, argv);
    return application.RunGuarded([] {
        Application->Initialize();
        Application->SetTitle("UO - Quorvane");
        Application->CreateForm(Form1);
        Application->Run();
    });
}
