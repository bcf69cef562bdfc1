// Looks at and drives the windows of another program, as the end-to-end test under wine
// needs it (a console program run in the same wine prefix):
//   ui_windriver wait TITLE              exit 0 once a visible window has this caption
//   ui_windriver gone TITLE              exit 0 once no visible window has it
//   ui_windriver info TITLE              the window's caption, client size, frame, place and owner
//   ui_windriver text TITLE X Y          the text of the control at this client point
//   ui_windriver children TITLE          "class|text" of every control, in order
//   ui_windriver focus TITLE             "class left,top" of the control with the focus
//   ui_windriver press TITLE CAPTION     presses the button with this caption
//   ui_windriver enabled TITLE CAPTION   1 when the button with this caption is enabled, else 0
//   ui_windriver click TITLE X Y         presses the button at this client point
//   ui_windriver choose TITLE NAME       types NAME into a file dialog and confirms it
//   ui_windriver close TITLE             asks the window to close
//   ui_windriver clipboard -             prints the clipboard's text
// A window counts when it is visible and has a size: the application's owner window,
// which carries the taskbar entry under the title of the error boxes, has none. Windows
// are waited for up to 10 seconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Text(HWND window) {
    char text[1024] = {};
    // WM_GETTEXT crosses processes for the standard controls; GetWindowText does not.
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct Search {
    const char* Title;
    HWND Found;
};

BOOL CALLBACK Match(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    RECT rect{};
    GetWindowRect(window, &rect);
    const bool sized = rect.right > rect.left && rect.bottom > rect.top;
    if (IsWindowVisible(window) && sized && std::string(title) == search->Title) {
        search->Found = window;
        return FALSE;
    }
    return TRUE;
}

HWND Find(const char* title) {
    Search search{title, nullptr};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND WaitFor(const char* title) {
    for (int i = 0; i < 100; ++i) {
        if (HWND window = Find(title)) {
            return window;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "no window \"%s\"\n", title);
    std::exit(1);
}

HWND ChildWith(HWND parent, const std::string& windowClass, const std::string& text) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (lstrcmpiA(ClassOf(child).c_str(), windowClass.c_str()) == 0 && Text(child) == text) {
            return child;
        }
    }
    return nullptr;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ui_windriver wait|gone|info|text|children|press|enabled|choose|close|clipboard "
                 "TITLE ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string command = argv[1];
    const char* title = argv[2];
    if (command == "clipboard") {
        if (OpenClipboard(nullptr) == FALSE) {
            return 1;
        }
        HANDLE data = GetClipboardData(CF_TEXT);
        const char* text = data != nullptr ? static_cast<const char*>(GlobalLock(data)) : nullptr;
        if (text != nullptr) {
            std::fputs(text, stdout);
            GlobalUnlock(data);
        }
        CloseClipboard();
        return text != nullptr ? 0 : 1;
    }
    if (command == "gone") {
        for (int i = 0; i < 100; ++i) {
            if (Find(title) == nullptr) {
                return 0;
            }
            Sleep(100);
        }
        std::fprintf(stderr, "window \"%s\" still there\n", title);
        return 1;
    }
    HWND window = WaitFor(title);
    if (command == "wait") {
        return 0;
    }
    if (command == "info") {
        RECT client{};
        GetClientRect(window, &client);
        const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
        HWND owner = GetWindow(window, GW_OWNER);
        RECT ownerRect{};
        if (owner != nullptr) {
            GetWindowRect(owner, &ownerRect);
        }
        std::printf("caption=%s\n", Text(window).c_str());
        std::printf("client=%ldx%ld\n", client.right, client.bottom);
        std::printf("caption-bar=%d system-menu=%d minimize-box=%d maximize-box=%d sizing=%d\n",
                    (style & WS_CAPTION) == WS_CAPTION, (style & WS_SYSMENU) != 0,
                    (style & WS_MINIMIZEBOX) != 0, (style & WS_MAXIMIZEBOX) != 0,
                    (style & WS_THICKFRAME) != 0);
        RECT frame{};
        GetWindowRect(window, &frame);
        const long dx = (frame.left + frame.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2;
        const long dy = (frame.top + frame.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2;
        std::printf("centred=%d\n", dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1);
        std::printf("owner=%s\n", owner != nullptr ? Text(owner).c_str() : "");
        std::printf("owner-size=%ldx%ld\n", ownerRect.right - ownerRect.left,
                    ownerRect.bottom - ownerRect.top);
        return 0;
    }
    if (command == "text" && argc == 5) {
        const POINT point{std::atoi(argv[3]), std::atoi(argv[4])};
        HWND child = ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE);
        std::printf("%s\n", child != nullptr && child != window ? Text(child).c_str() : "");
        return 0;
    }
    if (command == "focus") {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
        if (thread.hwndFocus == nullptr || thread.hwndFocus == window) {
            std::printf("none\n");
            return 0;
        }
        RECT rect{};
        GetWindowRect(thread.hwndFocus, &rect);
        POINT corner{rect.left, rect.top};
        ScreenToClient(window, &corner);
        std::printf("%s %ld,%ld\n", ClassOf(thread.hwndFocus).c_str(), corner.x, corner.y);
        return 0;
    }
    if (command == "children") {
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            std::printf("%s|%s\n", ClassOf(child).c_str(), Text(child).c_str());
        }
        return 0;
    }
    if (command == "press" && argc == 4) {
        HWND button = ChildWith(window, "Button", argv[3]);
        if (button == nullptr) {
            std::fprintf(stderr, "no button \"%s\"\n", argv[3]);
            return 1;
        }
        PostMessageA(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "enabled" && argc == 4) {
        HWND button = ChildWith(window, "Button", argv[3]);
        if (button == nullptr) {
            std::fprintf(stderr, "no button \"%s\"\n", argv[3]);
            return 1;
        }
        std::printf("%d\n", IsWindowEnabled(button) != FALSE ? 1 : 0);
        return 0;
    }
    if (command == "click" && argc == 5) {
        const POINT point{std::atoi(argv[3]), std::atoi(argv[4])};
        HWND child = ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE);
        if (child == nullptr || child == window || ClassOf(child) != "Button") {
            std::fprintf(stderr, "no button at %ld,%ld\n", point.x, point.y);
            return 1;
        }
        PostMessageA(child, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "choose" && argc == 4) {
        // The file name box of the system's open-file dialog; then its Open button.
        constexpr int FileNameCombo = 0x47C;
        constexpr int FileNameEdit = 0x480;
        HWND name = GetDlgItem(window, FileNameCombo);
        if (name == nullptr) {
            name = GetDlgItem(window, FileNameEdit);
        }
        if (name == nullptr) {
            std::fprintf(stderr, "no file name box in \"%s\"\n", title);
            return 1;
        }
        SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
        PostMessageA(window, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        return 0;
    }
    if (command == "close") {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    return Usage();
}
