// The toolkit-free half of the folder chooser; its own unit, linked only into programs
// that choose folders.
#include "engine/paths.h"
#include "ui/forms.h"

namespace quorvane {

TFolderDialog::TFolderDialog(std::string name) : TComponent(std::move(name)) {}

void TFolderDialog::SetInitialDir(const std::string& dir) {
    initialDir_ = TrimInitialDir(dir);
}

bool TFolderDialog::Execute() {
    const TFolderDialogRequest request{initialDir_};
    const TFolderDialogAnswer answer = answerer_ ? answerer_(request) : RunNative(request);
    if (!answer.Confirmed) {
        return false;
    }
    directory_ = answer.Directory;
    return true;
}

}  // namespace quorvane
