// The pieces of the Win32 layer that need SHELL32 or OLE32: files dropped on a window and
// the folder chooser. A program links them in only when it uses them, so the main window
// imports neither DLL.
#include "ui/win32/native.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/exceptions.h"

namespace quorvane {

namespace {

// The shell is asked twice for each path: a null buffer gives the length without the final NUL,
// then the copy fills a buffer one larger. For C:\a.txt that is 8, a buffer of 9, and a resize
// back to 8 that drops the NUL.
std::vector<std::string> DroppedFiles(WPARAM wParam) {
    auto* drop = reinterpret_cast<HDROP>(wParam);
    std::vector<std::string> paths;
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::string path(DragQueryFileA(drop, i, nullptr, 0) + 1, '\0');
        path.resize(DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(std::move(path));
    }
    // Frees the memory behind the message's handle, so it comes after the last query, and a
    // message can be read only once.
    DragFinish(drop);
    return paths;
}

}  // namespace

void TForm::SetAcceptDrops(bool accept) {
    // Stored before the window is registered, so that the first drop already finds its reader.
    // Turning drops off leaves it in place.
    ReadDroppedFiles = DroppedFiles;
    DragAcceptFiles(HandleOf(*this), accept ? TRUE : FALSE);
}

// The folder picker of the common item dialog; where that is missing, the older folder
// browser. A folder whose name this system's code page cannot spell is refused, as no
// byte string could name it.
namespace {

// The length counts the final NUL, because -1 is passed as the input length. A failed conversion
// gives 0, which becomes a buffer of one and so an empty result.
std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

// Without WC_NO_BEST_FIT_CHARS a letter could silently turn into a similar one, such as an
// accented letter into its plain form, and the result would name another folder.
std::string Narrow(const wchar_t* text) {
    BOOL lost = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lost);
    std::string narrow(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow.data(), length, nullptr,
                        &lost);
    narrow.resize(narrow.size() - 1);
    if (lost != FALSE) {
        throw Exception("The folder " + narrow +
                        " has a name that this system's code page cannot spell");
    }
    return narrow;
}

// Releases a COM interface with its scope.
template <class T>
class ComPointer {
  public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    // For calls that store a new interface. It overwrites the pointer without releasing it, so use
    // it only while the pointer is still empty.
    T** Out() { return &pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

  private:
    T* pointer_ = nullptr;
};

// Answers nullopt-like `false` in `available` when the common item dialog is missing.
TFolderDialogAnswer PickFolder(const TFolderDialogRequest& request, HWND owner, bool& available) {
    TFolderDialogAnswer answer;
    ComPointer<IFileOpenDialog> dialog;
    available = SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IFileOpenDialog,
                                           reinterpret_cast<void**>(dialog.Out())));
    // The only exit that leaves available false. Later failures keep it true, so that a cancelled
    // dialog is not followed by the older one.
    if (!available) {
        return answer;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options, not put in their place. FOS_FORCEFILESYSTEM limits
    // the choice to items that have a path to read below, and FOS_NOCHANGEDIR keeps the process's
    // current directory.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    if (!request.InitialDir.empty()) {
        ComPointer<IShellItem> folder;
        // An initial folder that cannot be resolved is skipped, and the dialog opens where it
        // would by itself.
        if (SUCCEEDED(SHCreateItemFromParsingName(Wide(request.InitialDir).c_str(), nullptr,
                                                  IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.Out())))) {
            dialog->SetFolder(folder.operator->());
        }
    }
    if (FAILED(dialog->Show(owner))) {
        return answer;  // cancelled
    }
    ComPointer<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.Out()))) {
        return answer;
    }
    wchar_t* path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return answer;
    }
    std::string narrow;
    // The shell allocated path and the caller must free it, also when Narrow throws.
    try {
        narrow = Narrow(path);
    } catch (...) {
        CoTaskMemFree(path);
        throw;
    }
    CoTaskMemFree(path);
    answer.Confirmed = true;
    answer.Directory = std::move(narrow);
    return answer;
}

// The selection can only be set once the dialog's window exists, hence the wait for
// BFFM_INITIALIZED. TRUE says that data is a path string and not an item list.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM /*lParam*/, LPARAM data) {
    if (message == BFFM_INITIALIZED && data != 0) {
        SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    }
    return 0;
}

TFolderDialogAnswer BrowseForFolder(const TFolderDialogRequest& request, HWND owner) {
    TFolderDialogAnswer answer;
    // Used twice: the dialog writes the display name here, then SHGetPathFromIDListA replaces it
    // with the full path.
    char path[MAX_PATH] = {};
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.pszDisplayName = path;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    // Points into the request's own string, which outlives the dialog because SHBrowseForFolderA
    // returns only after it closes.
    info.lParam = request.InitialDir.empty() ? 0 : reinterpret_cast<LPARAM>(request.InitialDir.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (chosen == nullptr) {
        return answer;
    }
    const BOOL named = SHGetPathFromIDListA(chosen, path);
    CoTaskMemFree(chosen);
    if (named != FALSE) {
        answer.Confirmed = true;
        answer.Directory = path;
    }
    return answer;
}

// COM started on the window's thread for the dialog's time.
class ComScope {
  public:
    // COM already started in the same mode also counts as success and needs its matching
    // CoUninitialize. If the thread runs in another mode the call fails, and nothing may be
    // undone.
    ComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (started_) {
            CoUninitialize();
        }
    }

  private:
    bool started_;
};

}  // namespace

TFolderDialogAnswer TFolderDialog::RunNative(const TFolderDialogRequest& request) {
    // Null when no window of this thread is active; the main form then serves as owner, if there
    // is one.
    HWND owner = GetActiveWindow();
    if (owner == nullptr && Application != nullptr && Application->MainForm() != nullptr) {
        owner = HandleOf(*Application->MainForm());
    }
    // Covers both dialogs. PickFolder releases its interfaces before it returns, so none outlives
    // COM.
    const ComScope com;
    bool available = false;
    TFolderDialogAnswer answer = PickFolder(request, owner, available);
    return available ? answer : BrowseForFolder(request, owner);
}

}  // namespace quorvane
