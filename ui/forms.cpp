// The parts of the window-system layer that every window system shares: the event
// dispatch's catch, the guarded start and the error box's text.
#include "ui/forms.h"

#include "engine/exceptions.h"

namespace quorvane {

TApplication* Application = nullptr;

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) {
        return message + ".";
    }
    return message;
}

std::string ExceptionMessage(const std::exception& error) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    return own != nullptr ? own->Message() : error.what();
}

void TApplication::HandleEvent(const TNotifyEvent& handler, TObject* sender) noexcept {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

int TApplication::RunGuarded(const std::function<void()>& start) noexcept {
    try {
        start();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    return 0;
}

std::vector<TErrorBox> TApplication::TakeRecordedErrorBoxes() {
    std::vector<TErrorBox> taken;
    taken.swap(recorded_);
    return taken;
}

void DispatchEvent(const TNotifyEvent& handler, TObject* sender) {
    if (Application != nullptr) {
        Application->HandleEvent(handler, sender);
    } else if (handler) {
        handler(sender);
    }
}

bool TOpenDialog::Execute() {
    TOpenDialogRequest request;
    request.InitialDir = initialDir_;
    request.FileName = fileName_.substr(0, MaxFileNameRoom - 1);
    request.Filter = filter_;
    request.FilterIndex = filterIndex_;
    const TOpenDialogAnswer answer = answerer_ ? answerer_(request) : RunNative(request);
    if (!answer.Confirmed) {
        return false;
    }
    fileName_ = answer.FileName;
    filterIndex_ = answer.FilterIndex;
    return true;
}

}  // namespace quorvane
