// The Win32 side of the window-system layer: the window behind each control, and the
// pieces of the file dialog's call that the tests look at. Only code in ui/win32/ and the
// tests of the Win32 layer include this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commdlg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/forms.h"

namespace quorvane {

// Every control is a child window of the form's own window, also those that the
// description puts into a group box: the group box is a frame drawn around its controls,
// not their parent window. So the form's window receives every control's notifications,
// and IsDialogMessage walks one flat list of siblings for the Tab key. The layer's parent
// is kept to measure positions from its top-left corner.
struct TControl::Native {
    Native(HWND handle, TWinControl* parent) : Handle(handle), Parent(parent) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native();

    HWND Handle = nullptr;
    TWinControl* Parent = nullptr;  // nullptr: the form itself

    // The form's window only.
    HFONT Font = nullptr;       // the window's font, shared by every control
    HFONT GaugeFont = nullptr;  // the same face without antialiasing: pure black or white
    bool Activated = false;
    HWND LastFocus = nullptr;  // the control to focus again when the window is reactivated

    // The gauge only.
    std::uint64_t Paints = 0;

    // The check table only: set while the layer changes the list's marks itself, so that
    // only the user's changes are reported.
    bool Setting = false;
};

inline HWND HandleOf(const TControl& control) {
    return control.GetNative().Handle;
}

// Reads the paths of a WM_DROPFILES message and releases its handle; set by the first
// window that accepts drops (shell_win32.cpp), nullptr before.
using DropReader = std::vector<std::string> (*)(WPARAM drop);
extern DropReader ReadDroppedFiles;

// The window's text as a byte string in the system's code page.
std::string WindowText(HWND window);

// The application's owner window: hidden from view, it carries the taskbar entry with the
// application's title and owns the main window. nullptr before Initialize.
HWND ApplicationWindow();

// The arguments of GetOpenFileNameA for a request, with the buffers they point into.
struct OpenFileNameCall {
    explicit OpenFileNameCall(const TOpenDialogRequest& request, HWND owner);
    OpenFileNameCall(const OpenFileNameCall&) = delete;
    OpenFileNameCall& operator=(const OpenFileNameCall&) = delete;

    std::string Filter;      // the bars of "label|patterns|..." as NULs, ended by two NULs
    std::string InitialDir;  // empty: no initial folder
    char File[TOpenDialog::MaxFileNameRoom] = {};
    OPENFILENAMEA Arguments = {};
};

}  // namespace quorvane
