// The window tests' platform pieces on Win32.
#include "platform_win32.h"

#include <commctrl.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace quorvane::uitest {

// Empties the thread's queue without waiting for more, so it returns at once when nothing is
// queued. Messages that the handlers post meanwhile are handled in the same call.
void ProcessMessages() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        // Looked up again for each message, so a main form that appears or goes away while
        // messages are handled is noticed.
        HWND main = Application != nullptr && Application->MainForm() != nullptr
                        ? HandleOf(*Application->MainForm())
                        : nullptr;
        // The dialog manager sees the message first, for keys such as Tab. What it has handled
        // must not be dispatched a second time.
        if (main == nullptr || IsDialogMessageA(main, &message) == FALSE) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool ShowAndWaitUntilActive(TForm& form) {
    form.Show();
    // Up to 500 rounds with a 10 ms sleep each, so it gives up after roughly five seconds.
    // Messages are pumped in every round, because activation arrives through them.
    for (int i = 0; i < 500; ++i) {
        ProcessMessages();
        // Both must hold: the system names this window as active, and the form has recorded its
        // own activation. The first alone could be true before the form has reacted.
        if (form.GetNative().Activated && GetActiveWindow() == HandleOf(form)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

// The same polling for a bare window handle, which has no form whose Activated flag could be
// asked.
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
    // Kept in a variable instead of returning early, so the extra window is destroyed even when it
    // never became active. The second wait is then skipped by the && below.
    const bool away = WaitUntilActive(other);
    DestroyWindow(other);
    SetForegroundWindow(HandleOf(form));
    return away && WaitUntilActive(HandleOf(form));
}

// BM_CLICK presses the button as the mouse does: down, up, and the click's notice to the
// window, which runs OnClick.
void ClickWithTheMouse(TButton& button) {
    SendMessageA(HandleOf(button), BM_CLICK, 0, 0);
    // The click itself is over when SendMessageA returns; this delivers whatever its handlers
    // posted.
    ProcessMessages();
}

// Copied from the window's own device context: what its last paint left on the screen.
Picture PictureOf(const TControl& control) {
    HWND window = HandleOf(control);
    RECT rect{};
    GetClientRect(window, &rect);
    Picture picture;
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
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
    // At 32 bits per pixel the rows need no padding, which lets the copy loop below run through
    // the bits with one flat index.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, rect.right, rect.bottom, source, 0, 0, SRCCOPY);
    // GDI may batch its calls. Without the flush the bits could be read before BitBlt has written
    // them.
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
        // The top byte of a 32-bit BI_RGB pixel carries no colour; clearing it makes pictures
        // comparable by value.
        picture.Pixels[i] = pixels[i] & 0xFFFFFF;
    }
    // A bitmap must be out of its device context before it is deleted. The deletion also frees
    // `bits`, so the pixels have to be copied by now.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return picture;
}

int TextWidth(const TControl& control, const std::string& text) {
    HDC dc = GetDC(nullptr);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(HandleOf(control), WM_GETFONT, 0, 0));
    // A device context starts with a default font, so the control's own must be selected for the
    // width to match. The control keeps that font: it is deselected below, not deleted.
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

void ProcessEvents() {
    ProcessMessages();
}

// Through the form's dialog manager first, as the message loop hands keys over.
void PressKeyOn(TForm& form, TControl& target, TestKey key) {
    const WPARAM code = key == TestKey::Enter    ? VK_RETURN
                        : key == TestKey::Escape ? VK_ESCAPE
                                                 : VK_SPACE;
    HWND window = HandleOf(target);
    // The focus comes first, since a real key press goes to the control that has it.
    SetFocus(window);
    MSG down{window, WM_KEYDOWN, code, 1, GetTickCount(), {}};
    if (IsDialogMessageA(HandleOf(form), &down) == FALSE) {
        TranslateMessage(&down);
        DispatchMessageA(&down);
    }
    // TranslateMessage posts the character message for the key. Pumping here delivers it before
    // the key goes up, the order a real press gives.
    ProcessMessages();
    // The low word is the repeat count of 1; bits 30 and 31 say that the key was down before and
    // is now being released.
    MSG up{window, WM_KEYUP, code, static_cast<LPARAM>(0xC0000001u), GetTickCount(), {}};
    if (IsDialogMessageA(HandleOf(form), &up) == FALSE) {
        DispatchMessageA(&up);
    }
    ProcessMessages();
}

void TypeInto(TEdit& edit, const std::string& text) {
    HWND window = HandleOf(edit);
    SetFocus(window);
    for (char c : text) {
        // The cast keeps bytes above 0x7F from being sign-extended: 0xE9 is passed as 233, not as
        // a huge value made from -23.
        SendMessageA(window, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
    ProcessMessages();
}

// A DROPFILES block followed by the paths, each ended by a NUL, and one NUL more.
void DropOnWindow(TForm& form, const std::vector<std::string>& paths) {
    std::string names;
    for (const std::string& path : paths) {
        names += path;
        names += '\0';
    }
    // For the paths "a" and "bc" the block now holds a, NUL, b, c, NUL, NUL: six bytes. The empty
    // name is what marks the end of the list.
    names += '\0';
    // GHND zeroes the block, so the header fields not set below are 0.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size());
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The offset from the start of the block to the first name, which follows the header directly.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size());
    GlobalUnlock(memory);
    // Windows offers drops only to windows with this style. Once the message is sent the block is
    // the receiver's to release, by the convention of WM_DROPFILES; unsent, it is freed here.
    if (GetWindowLongPtrA(HandleOf(form), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) {
        SendMessageA(HandleOf(form), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    } else {
        GlobalFree(memory);
    }
    ProcessMessages();
}

void PressCloseBox(TForm& form) {
    SendMessageA(HandleOf(form), WM_CLOSE, 0, 0);
    ProcessMessages();
}

std::string ShownCell(const TCheckTable& table, int row, int column) {
    char text[512] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    // Room for 511 characters and the NUL; longer text comes back cut. The zeroed buffer yields an
    // empty string if the list writes nothing.
    item.cchTextMax = sizeof text;
    SendMessageA(HandleOf(table), LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}
bool ShownChecked(const TCheckTable& table, int row) {
    const auto state = static_cast<UINT>(SendMessageA(HandleOf(table), LVM_GETITEMSTATE,
                                                      static_cast<WPARAM>(row),
                                                      LVIS_STATEIMAGEMASK));
    // The check box is the state image, whose index sits in bits 12 to 15: 1 is unchecked and 2 is
    // checked, so a checked row reads 0x2000.
    return (state & LVIS_STATEIMAGEMASK) == (2u << 12);
}
// The list has no greyed state of its own: the form's answer to the list's notice before
// it draws the row gives the row the grey of disabled text.
bool ShownGreyed(const TCheckTable& table, int row) {
    HWND list = HandleOf(table);
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.hwndFrom = list;
    draw.nmcd.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    // Starts from the normal text colour, so a row whose notice leaves clrText alone counts as not
    // greyed. Nothing is drawn; only the answer is examined.
    draw.clrText = GetSysColor(COLOR_WINDOWTEXT);
    SendMessageA(GetParent(list), WM_NOTIFY, draw.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
    return draw.clrText == GetSysColor(COLOR_GRAYTEXT);
}
std::string ShownColumnCaption(const TCheckTable& table, int column) {
    char text[256] = {};
    LVCOLUMNA item{};
    item.mask = LVCF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(HandleOf(table), LVM_GETCOLUMNA, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}
int ShownColumnWidth(const TCheckTable& table, int column) {
    return static_cast<int>(
        SendMessageA(HandleOf(table), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}
bool ShownChecked(const TCheckBox& box) {
    return SendMessageA(HandleOf(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace quorvane::uitest
