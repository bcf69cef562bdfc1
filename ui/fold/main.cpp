// The fold's window program: no arguments are read, and it always ends with exit code 0.
#include "ui/fold/FoldWindow.h"

int main(int argc, char* argv[]) {
    using namespace quorvane;
    TApplication application(argc, argv);
    return application.RunGuarded([] {
        Application->Initialize();
        Application->SetTitle("Quorvane Fold");
        TFoldForm* form = nullptr;
        Application->CreateForm(form);
        Application->Run();
    });
}
