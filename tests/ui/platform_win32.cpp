// The window tests' platform pieces on Win32.
#include "platform_win32.h"

#include <chrono>
#include <thread>

namespace quorvane::uitest {

void ProcessMessages() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        HWND main = Application != nullptr && Application->MainForm() != nullptr
                        ? HandleOf(*Application->MainForm())
                        : nullptr;
        if (main == nullptr || IsDialogMessageA(main, &message) == FALSE) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool ShowAndWaitUntilActive(TForm& form) {
    form.Show();
    for (int i = 0; i < 500; ++i) {
        ProcessMessages();
        if (form.GetNative().Activated && GetActiveWindow() == HandleOf(form)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

bool WaitUntilActive(HWND window) {
    for (int i = 0; i < 500; ++i) {
        ProcessMessages();
        if (GetActiveWindow() == window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

bool ActivateAnotherWindowAndBack(TForm& form) {
    HWND other = CreateWindowExA(0, "STATIC", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(other);
    const bool away = WaitUntilActive(other);
    DestroyWindow(other);
    SetForegroundWindow(HandleOf(form));
    return away && WaitUntilActive(HandleOf(form));
}

// BM_CLICK presses the button as the mouse does: down, up, and the click's notice to the
// window, which runs OnClick.
void ClickWithTheMouse(TButton& button) {
    SendMessageA(HandleOf(button), BM_CLICK, 0, 0);
    ProcessMessages();
}

// Copied from the window's own device context: what its last paint left on the screen.
Picture PictureOf(const TControl& control) {
    HWND window = HandleOf(control);
    RECT rect{};
    GetClientRect(window, &rect);
    Picture picture;
    picture.Width = rect.right;
    picture.Height = rect.bottom;
    picture.Pixels.resize(static_cast<std::size_t>(rect.right) *
                          static_cast<std::size_t>(rect.bottom));
    HDC source = GetDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = rect.right;
    info.bmiHeader.biHeight = -rect.bottom;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, rect.right, rect.bottom, source, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
        picture.Pixels[i] = pixels[i] & 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return picture;
}

int TextWidth(const TControl& control, const std::string& text) {
    HDC dc = GetDC(nullptr);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(HandleOf(control), WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

}  // namespace quorvane::uitest
