// The window-system layer on the plain Win32 API (USER32, GDI32, COMDLG32; COMCTL32 for
// the themed standard controls that the manifest asks for and the check table's list
// view). What needs SHELL32 or OLE32 (dropped files, the folder chooser) lives in
// shell_win32.cpp, which only a window that uses them links in.
//
// The message loop hands every message to IsDialogMessageA first, so the window behaves
// like a dialog without being one: Tab and Shift+Tab walk the controls that carry
// WS_TABSTOP in the order of the window's children, which ApplyTabOrder sets; Enter and
// Escape become WM_COMMAND with IDOK and IDCANCEL, which no control carries, so neither
// presses anything. A push button that has the focus takes Enter itself (it asks for it
// through WM_GETDLGCODE) and Space as every push button does.
#include "ui/win32/native.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/exceptions.h"
#include "engine/paths.h"

namespace quorvane {

namespace {

constexpr char ApplicationClass[] = "QuorvaneApplication";
constexpr char FormClass[] = "QuorvaneForm";
constexpr char GaugeClass[] = "QuorvaneGauge";

// The program icon's resource in every exe (win/quorvane.rc).
constexpr int ProgramIconId = 1;

// Control ids start above IDOK (1) and IDCANCEL (2): the dialog manager sends those for
// Enter and Escape, and no control is the default or the cancel button.
constexpr int FirstControlId = 100;
int nextControlId = FirstControlId;

HWND applicationWindow = nullptr;
WNDPROC editClassProc = nullptr;
WNDPROC buttonClassProc = nullptr;

HINSTANCE Instance() {
    return GetModuleHandleA(nullptr);
}

// Captions are shown as they stand: an "&" is a character, never an accelerator.
std::string CaptionText(const std::string& caption) {
    std::string text;
    for (char c : caption) {
        text += c;
        if (c == '&') {
            text += '&';
        }
    }
    return text;
}

TControl* ControlOf(HWND window) {
    return reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void Attach(HWND window, TControl* control) {
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
}

// The form's window data, reached from any control through the layer's parents.
TControl::Native& FormNative(const TControl& control) {
    const TControl* form = &control;
    while (form->GetNative().Parent != nullptr) {
        form = form->GetNative().Parent;
    }
    return form->GetNative();
}

// Where a window's top-left corner lies: in its parent window's client area for a child,
// on the screen for a top-level window.
POINT PositionOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    POINT position{rect.left, rect.top};
    if ((GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) != 0) {
        ScreenToClient(GetAncestor(window, GA_PARENT), &position);
    }
    return position;
}

// The top-left corner of a layer parent's client area in the form's client coordinates.
POINT OriginOf(const TWinControl* parent) {
    if (parent == nullptr || parent->GetNative().Parent == nullptr) {
        return POINT{0, 0};
    }
    return PositionOf(parent->GetNative().Handle);
}

SIZE WindowSize(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// A screen device context with a font selected, released with the object.
class ScreenText {
  public:
    explicit ScreenText(HFONT font) : dc_(GetDC(nullptr)) { old_ = SelectObject(dc_, font); }
    ScreenText(const ScreenText&) = delete;
    ScreenText& operator=(const ScreenText&) = delete;
    ~ScreenText() {
        SelectObject(dc_, old_);
        ReleaseDC(nullptr, dc_);
    }
    int Height() const {
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc_, &metrics);
        return metrics.tmHeight;
    }
    int Width(const std::string& text) const {
        SIZE size{};
        GetTextExtentPoint32A(dc_, text.data(), static_cast<int>(text.size()), &size);
        return size.cx;
    }

  private:
    HDC dc_;
    HGDIOBJ old_;
};

HWND CreateChild(const char* windowClass, DWORD style, DWORD extendedStyle, TWinControl& parent,
                 const std::string& name) {
    TControl::Native& form = FormNative(parent);
    const auto id = static_cast<INT_PTR>(nextControlId++);
    HWND window =
        CreateWindowExA(extendedStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                        form.Handle, reinterpret_cast<HMENU>(id), Instance(), nullptr);
    if (window == nullptr) {
        throw Exception("Cannot create the control " + name);
    }
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.Font), FALSE);
    return window;
}

// Puts `proc` in front of a standard control's own procedure, which all controls of the
// class share.
void Subclass(HWND window, WNDPROC proc, WNDPROC& classProc) {
    const LONG_PTR previous =
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    classProc = reinterpret_cast<WNDPROC>(previous);
}

// An edit field whose AutoSelect is off keeps its selection when Tab moves into it: the
// dialog manager selects the whole text only of controls that report DLGC_HASSETSEL.
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CallWindowProcA(editClassProc, window, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        const auto* edit = dynamic_cast<const TEdit*>(ControlOf(window));
        if (edit != nullptr && !edit->AutoSelect()) {
            result &= ~static_cast<LRESULT>(DLGC_HASSETSEL);
        }
    }
    return result;
}

// A push button presses on Enter while it has the focus, as on Space.
LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETDLGCODE: {
            LRESULT code = CallWindowProcA(buttonClassProc, window, message, wParam, lParam);
            const auto* keys = reinterpret_cast<const MSG*>(lParam);
            if (keys != nullptr && keys->message == WM_KEYDOWN && keys->wParam == VK_RETURN) {
                code |= DLGC_WANTMESSAGE;
            }
            return code;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                if (auto* button = dynamic_cast<TButton*>(ControlOf(window))) {
                    button->Click();
                }
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == '\r') {
                return 0;  // taken on its key-down
            }
            break;
        default:
            break;
    }
    return CallWindowProcA(buttonClassProc, window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------
// The gauge

// A memory bitmap of a window's size, drawn whole and then copied in one go.
class OffscreenPicture {
  public:
    OffscreenPicture(HDC target, int width, int height)
        : dc_(CreateCompatibleDC(target)), bitmap_(CreateCompatibleBitmap(target, width, height)) {
        old_ = SelectObject(dc_, bitmap_);
    }
    OffscreenPicture(const OffscreenPicture&) = delete;
    OffscreenPicture& operator=(const OffscreenPicture&) = delete;
    ~OffscreenPicture() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC Dc() const { return dc_; }

  private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

// The frame black, the drawing area white, the percentage written black and centred; then
// the bar's rectangle inverted, which turns it black and the text on it white: every
// pixel of the text is the inverse of what lies beneath it.
void DrawGauge(HDC dc, const RECT& rect, int percent, HFONT font) {
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT area{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    if (area.right <= area.left || area.bottom <= area.top) {
        return;
    }
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const std::string text = std::to_string(percent) + "%";
    const HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    const int barWidth = (area.right - area.left) * percent / 100;
    PatBlt(dc, area.left, area.top, barWidth, area.bottom - area.top, DSTINVERT);
}

void PaintGauge(TCGauge& gauge, HDC target) {
    RECT rect{};
    GetClientRect(HandleOf(gauge), &rect);
    OffscreenPicture picture(target, rect.right, rect.bottom);
    DrawGauge(picture.Dc(), rect, std::clamp(gauge.PercentDone(), 0, 100),
              FormNative(gauge).GaugeFont);
    BitBlt(target, 0, 0, rect.right, rect.bottom, picture.Dc(), 0, 0, SRCCOPY);
}

LRESULT CALLBACK GaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* gauge = dynamic_cast<TCGauge*>(ControlOf(window));
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window, &paint);
            if (gauge != nullptr) {
                ++gauge->GetNative().Paints;
                PaintGauge(*gauge, dc);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            if (gauge != nullptr) {
                PaintGauge(*gauge, reinterpret_cast<HDC>(wParam));
            }
            return 0;
        case WM_GETFONT:
            return gauge != nullptr ? reinterpret_cast<LRESULT>(FormNative(*gauge).GaugeFont) : 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------
// The form and the application's window

// ---------------------------------------------------------------------------------------
// The check table: a list view in report style with a check box per row

constexpr UINT StateImageMask = LVIS_STATEIMAGEMASK;
constexpr UINT UncheckedImage = 1u << 12;  // the state image of an empty box
constexpr UINT CheckedImage = 2u << 12;    // of a marked one

// Puts the text on the clipboard in the system's code page, its lines ended by CR LF.
void CopyText(HWND owner, const std::string& text) {
    std::string lines;
    for (char c : text) {
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, lines.size() + 1);
    if (memory == nullptr) {
        return;
    }
    std::memcpy(GlobalLock(memory), lines.c_str(), lines.size() + 1);
    GlobalUnlock(memory);
    if (OpenClipboard(owner) == FALSE) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    if (SetClipboardData(CF_TEXT, memory) == nullptr) {
        GlobalFree(memory);
    }
    CloseClipboard();
}

// The list's notices: a greyed row refuses the user's toggle, a toggle the layer did not
// make itself is reported, and greyed rows are drawn in the grey of disabled text.
LRESULT TableNotice(TCheckTable& table, const NMHDR* header) {
    TControl::Native& native = table.GetNative();
    switch (header->code) {
        case LVN_ITEMCHANGING: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
            const bool markChanges = (change->uChanged & LVIF_STATE) != 0 &&
                                     ((change->uNewState ^ change->uOldState) & StateImageMask) != 0;
            if (markChanges && !native.Setting && change->iItem >= 0 &&
                change->iItem < table.RowCount() &&
                (!table.RowEnabled(change->iItem) || !table.Enabled())) {
                return TRUE;
            }
            return FALSE;
        }
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
            const bool markChanged = (change->uChanged & LVIF_STATE) != 0 &&
                                     ((change->uNewState ^ change->uOldState) & StateImageMask) != 0;
            if (markChanged && !native.Setting && change->iItem >= 0) {
                table.ToggledByUser(change->iItem,
                                    (change->uNewState & StateImageMask) == CheckedImage);
            }
            return 0;
        }
        case LVN_KEYDOWN: {
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
            if (key->wVKey == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                CopyText(header->hwndFrom, table.AsText());
            }
            return 0;
        }
        case NM_CUSTOMDRAW: {
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header));
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
                return CDRF_NOTIFYITEMDRAW;
            }
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
                if (row >= 0 && row < table.RowCount() && !table.RowEnabled(row)) {
                    draw->clrText = GetSysColor(COLOR_GRAYTEXT);
                }
            }
            return CDRF_DODEFAULT;
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Calls posted to the window's thread: a queue under a lock, and one message to the
// application's window per call.

constexpr UINT PostedCallMessage = WM_APP + 1;

std::mutex postedLock;
std::deque<std::function<void()>> postedCalls;

void RunPostedCall() {
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock(postedLock);
        if (postedCalls.empty()) {
            return;
        }
        call = std::move(postedCalls.front());
        postedCalls.pop_front();
    }
    if (Application != nullptr) {
        Application->HandleEvent([&call](TObject*) { call(); }, Application);
    }
}

void FormActivated(TForm& form, bool active) {
    TControl::Native& native = form.GetNative();
    if (!active) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(native.Handle, focus)) {
            native.LastFocus = focus;
        }
        return;
    }
    if (!native.Activated) {
        native.Activated = true;
        if (!form.TabOrderList().empty()) {
            form.TabOrderList().front()->SetFocus();
        }
        DispatchEvent(form.OnActivate, &form);
        return;
    }
    if (native.LastFocus != nullptr && IsWindow(native.LastFocus)) {
        ::SetFocus(native.LastFocus);
    }
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = dynamic_cast<TForm*>(ControlOf(window));
    if (form == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_ACTIVATE:
            FormActivated(*form, LOWORD(wParam) != WA_INACTIVE);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                TControl* control = ControlOf(reinterpret_cast<HWND>(lParam));
                if (auto* button = dynamic_cast<TButton*>(control)) {
                    button->Click();
                } else if (auto* box = dynamic_cast<TCheckBox*>(control)) {
                    box->ToggledByUser(SendMessageA(reinterpret_cast<HWND>(lParam), BM_GETCHECK,
                                                    0, 0) == BST_CHECKED);
                }
            } else if (HIWORD(wParam) == EN_CHANGE && lParam != 0) {
                // The layer's own SetText has taken its text already; what differs is the
                // user's edit.
                if (auto* edit = dynamic_cast<TEdit*>(ControlOf(reinterpret_cast<HWND>(lParam)))) {
                    edit->EditedByUser(WindowText(reinterpret_cast<HWND>(lParam)));
                }
            } else if (lParam == 0 && LOWORD(wParam) == IDOK) {
                DispatchEvent(form->OnEnterKey, form);
            } else if (lParam == 0 && LOWORD(wParam) == IDCANCEL) {
                DispatchEvent(form->OnEscapeKey, form);
            }
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (auto* table = dynamic_cast<TCheckTable*>(ControlOf(header->hwndFrom))) {
                return TableNotice(*table, header);
            }
            break;
        }
        case WM_DROPFILES:
            if (ReadDroppedFiles != nullptr) {
                form->DropFiles(ReadDroppedFiles(wParam));
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            // A read-only field keeps the window colour of an edit field.
            if (dynamic_cast<TEdit*>(ControlOf(reinterpret_cast<HWND>(lParam))) != nullptr) {
                auto* dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        case WM_CLOSE:
            form->Close();
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(form->GetNative().Font);
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The owner window passes the activation on to the main window (or to the box that it
// is waiting for), and a close from the taskbar to the main window.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PostedCallMessage) {
        RunPostedCall();
        return 0;
    }
    TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
    if (main != nullptr) {
        HWND mainWindow = HandleOf(*main);
        switch (message) {
            case WM_ACTIVATE:
                if (LOWORD(wParam) != WA_INACTIVE && IsWindowVisible(mainWindow)) {
                    SetActiveWindow(IsWindowEnabled(mainWindow) ? mainWindow
                                                                : GetLastActivePopup(mainWindow));
                }
                return 0;
            case WM_CLOSE:
                main->Close();
                return 0;
            default:
                break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HICON ProgramIcon(int size) {
    auto* icon = static_cast<HICON>(LoadImageA(Instance(), MAKEINTRESOURCEA(ProgramIconId),
                                               IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    return icon != nullptr ? icon : LoadIconA(nullptr, IDI_APPLICATION);
}

void RegisterClasses() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const struct {
        const char* Name;
        WNDPROC Proc;
        int Background;
        bool Icon;
    } classes[] = {
        {ApplicationClass, ApplicationProc, COLOR_BTNFACE, true},
        {FormClass, FormProc, COLOR_BTNFACE, true},
        {GaugeClass, GaugeProc, -1, false},
    };
    for (const auto& item : classes) {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = item.Proc;
        windowClass.hInstance = Instance();
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = item.Name;
        if (item.Background >= 0) {
            windowClass.hbrBackground = GetSysColorBrush(item.Background);
        }
        if (item.Icon) {
            windowClass.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
            windowClass.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
        }
        RegisterClassExA(&windowClass);
    }
}

// The program icon on a window's caption bar and taskbar entry, also for those who ask
// the window rather than its class.
void SetProgramIcon(HWND window) {
    SendMessageA(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(ProgramIcon(GetSystemMetrics(SM_CXICON))));
    SendMessageA(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(ProgramIcon(GetSystemMetrics(SM_CXSMICON))));
}

// A fixed single border with a caption bar, a system menu and a close box only.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

HWND CreateFormWindow() {
    RegisterClasses();
    HWND window = CreateWindowExA(0, FormClass, "", FormStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                  applicationWindow, nullptr, Instance(), nullptr);
    if (window == nullptr) {
        throw Exception("Cannot create the window");
    }
    SetProgramIcon(window);
    return window;
}

// What MessageBoxA is given for an error.
struct MessageBoxCall {
    HWND Owner;
    std::string Text;
    std::string Caption;
    UINT Flags;
};

}  // namespace

DropReader ReadDroppedFiles = nullptr;

std::string WindowText(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HWND ApplicationWindow() {
    return applicationWindow;
}

namespace {

// The dialog's initial folder. The dialog takes one of fewer than MAX_PATH characters; a
// longer one, such as a path typed into brakt.ini, would overrun it, so the dialog starts
// in the program's folder instead (or where the system chooses, should that be as long).
std::string DialogInitialDir(const std::string& dir) {
    if (dir.size() < MAX_PATH) {
        return dir;
    }
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return ExtractFileDir(std::string_view(module, length));
}

}  // namespace

OpenFileNameCall::OpenFileNameCall(const TOpenDialogRequest& request, HWND owner)
    : Filter(request.Filter), InitialDir(DialogInitialDir(request.InitialDir)) {
    std::replace(Filter.begin(), Filter.end(), '|', '\0');
    Filter.append(2, '\0');
    request.FileName.copy(File, sizeof File - 1);
    Arguments.lStructSize = sizeof Arguments;
    Arguments.hwndOwner = owner;
    Arguments.hInstance = nullptr;
    Arguments.lpstrFilter = request.Filter.empty() ? nullptr : Filter.c_str();
    Arguments.nFilterIndex = static_cast<DWORD>(std::max(request.FilterIndex, 0));
    Arguments.lpstrFile = File;
    Arguments.nMaxFile = sizeof File;
    Arguments.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    // Names that do not exist are taken; the read-only box is hidden; the dialog can be
    // resized. The current directory stays where it is: the settings file is named
    // relative to it and must stay in the folder that the program was started from.
    Arguments.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
}

TOpenDialogAnswer TOpenDialog::RunNative(const TOpenDialogRequest& request) {
    HWND owner = GetActiveWindow();
    if (owner == nullptr && Application != nullptr && Application->MainForm() != nullptr) {
        owner = HandleOf(*Application->MainForm());
    }
    OpenFileNameCall call(request, owner);
    TOpenDialogAnswer answer;
    if (GetOpenFileNameA(&call.Arguments) == FALSE) {
        return answer;  // cancelled, or the dialog failed: nothing changes
    }
    answer.Confirmed = true;
    answer.FileName = call.File;
    answer.FilterIndex = static_cast<int>(call.Arguments.nFilterIndex);
    return answer;
}

// ---------------------------------------------------------------------------------------

TControl::Native::~Native() {
    if (Handle != nullptr) {
        Attach(Handle, nullptr);  // no more messages reach the control being destroyed
        DestroyWindow(Handle);
    }
    if (Font != nullptr) {
        DeleteObject(Font);
    }
    if (GaugeFont != nullptr) {
        DeleteObject(GaugeFont);
    }
}

TControl::TControl(std::string name, std::unique_ptr<Native> native)
    : TComponent(std::move(name)), native_(std::move(native)) {
    Attach(native_->Handle, this);
}

TControl::~TControl() = default;

int TControl::Left() const {
    return PositionOf(native_->Handle).x - OriginOf(native_->Parent).x;
}
int TControl::Top() const {
    return PositionOf(native_->Handle).y - OriginOf(native_->Parent).y;
}
int TControl::Width() const {
    return WindowSize(native_->Handle).cx;
}
int TControl::Height() const {
    return WindowSize(native_->Handle).cy;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    const POINT origin = OriginOf(native_->Parent);
    MoveWindow(native_->Handle, origin.x + left, origin.y + top, width, height, TRUE);
}

bool TControl::Focused() const {
    return GetFocus() == native_->Handle;
}
void TControl::SetFocus() {
    ::SetFocus(native_->Handle);
}

bool TControl::Enabled() const {
    return IsWindowEnabled(native_->Handle) != FALSE;
}
void TControl::SetEnabled(bool enabled) {
    EnableWindow(native_->Handle, enabled ? TRUE : FALSE);
}

// Assistive tools take a control's name from its text or the label before it; a name of
// its own is handed to them through the system's property store for accessible objects,
// where it exists. OLE32 is looked up when a name is given, so that a window without
// such names imports nothing of it.
void TControl::ApplyAccessibleName() {
    HMODULE ole = LoadLibraryA("ole32.dll");
    if (ole == nullptr) {
        return;
    }
    using Initialize = HRESULT(WINAPI*)(LPVOID, DWORD);
    using Create = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    using Uninitialize = void(WINAPI*)();
    const auto initialize =
        reinterpret_cast<Initialize>(reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")));
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(ole, "CoCreateInstance")));
    const auto uninitialize = reinterpret_cast<Uninitialize>(
        reinterpret_cast<void*>(GetProcAddress(ole, "CoUninitialize")));
    if (initialize == nullptr || create == nullptr || uninitialize == nullptr) {
        FreeLibrary(ole);
        return;
    }
    IAccPropServices* services = nullptr;
    const HRESULT started = initialize(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(create(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
        const int length = MultiByteToWideChar(CP_ACP, 0, accessibleName_.c_str(), -1, nullptr, 0);
        std::wstring name(static_cast<std::size_t>(std::max(length, 1)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, accessibleName_.c_str(), -1, name.data(), length);
        services->SetHwndPropStr(native_->Handle, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_NAME, name.c_str());
        services->Release();
    }
    if (SUCCEEDED(started)) {
        uninitialize();
    }
    FreeLibrary(ole);
}

TGroupBox::TGroupBox(std::string name, TWinControl& parent)
    : TWinControl(name, std::make_unique<Native>(
                            CreateChild("BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, 0, parent, name),
                            &parent)) {}

void TGroupBox::SetCaption(const std::string& caption) {
    caption_ = caption;
    SetWindowTextA(HandleOf(*this), CaptionText(caption).c_str());
}

TLabel::TLabel(std::string name, TWinControl& parent)
    : TControl(name, std::make_unique<Native>(
                         CreateChild("STATIC", SS_LEFT | SS_NOPREFIX, 0, parent, name), &parent)) {}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    HWND window = HandleOf(*this);
    SetWindowTextA(window, caption.c_str());
    const ScreenText text(FormNative(*this).Font);
    SetWindowPos(window, nullptr, 0, 0, text.Width(caption), text.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEdit::TEdit(std::string name, TWinControl& parent)
    : TControl(name,
               std::make_unique<Native>(CreateChild("EDIT", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                                                    WS_EX_CLIENTEDGE, parent, name),
                                        &parent)) {
    Subclass(HandleOf(*this), EditProc, editClassProc);
}

void TEdit::SetText(const std::string& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    HWND window = HandleOf(*this);
    // The change handler runs from here; the field's own change notice is not listened to.
    SetWindowTextA(window, text.c_str());
    SendMessageA(window, EM_SETSEL, 0, 0);
    DispatchEvent(OnChange, this);
}

void TEdit::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    SendMessageA(HandleOf(*this), EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
}

TButton::TButton(std::string name, TWinControl& parent)
    : TControl(name,
               std::make_unique<Native>(
                   CreateChild("BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, parent, name), &parent)) {
    Subclass(HandleOf(*this), ButtonProc, buttonClassProc);
}

void TButton::SetCaption(const std::string& caption) {
    caption_ = caption;
    SetWindowTextA(HandleOf(*this), CaptionText(caption).c_str());
}

TCheckBox::TCheckBox(std::string name, TWinControl& parent)
    : TControl(name, std::make_unique<Native>(
                         CreateChild("BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX, 0, parent, name),
                         &parent)) {}

void TCheckBox::SetCaption(const std::string& caption) {
    caption_ = caption;
    SetWindowTextA(HandleOf(*this), CaptionText(caption).c_str());
}

void TCheckBox::ShowChecked() {
    SendMessageA(HandleOf(*this), BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0);
}

TCheckTable::TCheckTable(std::string name, TWinControl& parent)
    : TControl(name, std::make_unique<Native>(
                         CreateChild(WC_LISTVIEWA,
                                     WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                                         LVS_NOSORTHEADER,
                                     WS_EX_CLIENTEDGE, parent, name),
                         &parent)) {
    HWND list = HandleOf(*this);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
}

namespace {

// Runs `change` on the table's list with its own notices of mark changes unreported.
template <class Change>
void SetQuietly(const TCheckTable& table, Change change) {
    TControl::Native& native = table.GetNative();
    const bool was = native.Setting;
    native.Setting = true;
    change(HandleOf(table));
    native.Setting = was;
}

}  // namespace

void TCheckTable::ShowColumns() {
    SetQuietly(*this, [this](HWND list) {
        while (SendMessageA(list, LVM_DELETECOLUMN, 0, 0) != FALSE) {
        }
        for (int i = 0; i < ColumnCount(); ++i) {
            std::string caption = columns_[static_cast<std::size_t>(i)].Caption;
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.cx = columns_[static_cast<std::size_t>(i)].Width;
            column.pszText = caption.data();
            column.iSubItem = i;
            SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&column));
        }
    });
    for (int row = 0; row < RowCount(); ++row) {
        for (int column = 0; column < ColumnCount(); ++column) {
            ShowCell(row, column);
        }
    }
}

void TCheckTable::ShowRowCount() {
    SetQuietly(*this, [this](HWND list) {
        while (SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > RowCount()) {
            SendMessageA(list, LVM_DELETEITEM,
                         static_cast<WPARAM>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) - 1), 0);
        }
    });
    for (;;) {
        const auto row = static_cast<int>(SendMessageA(HandleOf(*this), LVM_GETITEMCOUNT, 0, 0));
        if (row >= RowCount()) {
            break;
        }
        SetQuietly(*this, [row](HWND list) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = const_cast<char*>("");
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        });
        for (int column = 0; column < ColumnCount(); ++column) {
            ShowCell(row, column);
        }
        ShowRowState(row);
    }
    // A list starts with its first row current, as Space toggles the current row.
    HWND list = HandleOf(*this);
    if (RowCount() > 0 && SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                       LVNI_FOCUSED) < 0) {
        SetQuietly(*this, [](HWND handle) {
            LVITEMA item{};
            item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
            item.state = LVIS_FOCUSED | LVIS_SELECTED;
            SendMessageA(handle, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
        });
    }
}

void TCheckTable::ShowCell(int row, int column) {
    HWND list = HandleOf(*this);
    if (row >= SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) {
        return;
    }
    std::string text = Cell(row, column);
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text.data();
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void TCheckTable::ShowRowState(int row) {
    HWND list = HandleOf(*this);
    if (row >= SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) {
        return;
    }
    SetQuietly(*this, [this, row](HWND handle) {
        LVITEMA item{};
        item.stateMask = StateImageMask;
        item.state = Checked(row) ? CheckedImage : UncheckedImage;
        SendMessageA(handle, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
        SendMessageA(handle, LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
    });
}

TCGauge::TCGauge(std::string name, TWinControl& parent)
    : TControl(name,
               std::make_unique<Native>(CreateChild(GaugeClass, 0, 0, parent, name), &parent)) {}

std::uint64_t TCGauge::PaintCount() const {
    return GetNative().Paints;
}

// Painted before the setter returns: RDW_UPDATENOW sends WM_PAINT at once instead of
// leaving it to the message loop. A hidden gauge has nothing to paint.
void TCGauge::Paint() {
    HWND window = HandleOf(*this);
    if (IsWindowVisible(window)) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
}

// ---------------------------------------------------------------------------------------

TForm::TForm(TComponent* /*Owner*/)
    : TWinControl("", std::make_unique<Native>(CreateFormWindow(), nullptr)) {}

int TForm::ClientWidth() const {
    RECT rect{};
    GetClientRect(HandleOf(*this), &rect);
    return rect.right;
}
int TForm::ClientHeight() const {
    RECT rect{};
    GetClientRect(HandleOf(*this), &rect);
    return rect.bottom;
}
bool TForm::Visible() const {
    return IsWindowVisible(HandleOf(*this)) != FALSE;
}

void TForm::Show() {
    HWND window = HandleOf(*this);
    const SIZE size = WindowSize(window);
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    UpdateWindow(window);
}

// Hides the window; closing the main window ends the message loop.
void TForm::Close() {
    if (!CanClose()) {
        return;
    }
    ShowWindow(HandleOf(*this), SW_HIDE);
    if (Application != nullptr && Application->MainForm() == this) {
        PostQuitMessage(0);
    }
}

// The font's height follows the screen's resolution, and the layout follows the font's
// text height. Where the face is missing, the system's font mapper puts its own plain
// sans-serif face of the same size in its place.
int TForm::ApplyWindowSettings(const TFormDescription& description) {
    Native& native = GetNative();
    SetWindowTextA(native.Handle, Caption().c_str());
    HDC screen = GetDC(nullptr);
    const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    LOGFONTA font{};
    font.lfHeight = -MulDiv(description.FontPoints, pixelsPerInch, 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    std::strncpy(font.lfFaceName, description.FontName, LF_FACESIZE - 1);
    native.Font = CreateFontIndirectA(&font);
    font.lfQuality = NONANTIALIASED_QUALITY;
    native.GaugeFont = CreateFontIndirectA(&font);
    return ScreenText(native.Font).Height();
}

void TForm::SetFixedClientSize(int width, int height) {
    HWND window = HandleOf(*this);
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dialog manager walks the window's children in their z-order: the controls of the
// Tab chain go first, in its order; the group boxes go last, so that the frames they
// draw (clipped by their siblings above them) never cover a control.
void TForm::ApplyTabOrder() {
    std::vector<HWND> order;
    for (TControl* control : TabOrderList()) {
        order.push_back(HandleOf(*control));
    }
    std::vector<HWND> groupBoxes;
    for (HWND child = GetWindow(HandleOf(*this), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (std::find(order.begin(), order.end(), child) == order.end()) {
            (dynamic_cast<TGroupBox*>(ControlOf(child)) != nullptr ? groupBoxes : order)
                .push_back(child);
        }
    }
    order.insert(order.end(), groupBoxes.begin(), groupBoxes.end());
    HWND previous = HWND_TOP;
    for (HWND child : order) {
        SetWindowPos(child, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = child;
    }
}

// ---------------------------------------------------------------------------------------

struct TApplication::Native {
    HWND Window = nullptr;
};

TApplication::TApplication(int& argc, char** argv)
    : TComponent("Application"), argc_(argc), argv_(argv), native_(std::make_unique<Native>()) {
    Application = this;
}

TApplication::~TApplication() {
    forms_.clear();
    if (native_->Window != nullptr) {
        DestroyWindow(native_->Window);
        applicationWindow = nullptr;
    }
    if (Application == this) {
        Application = nullptr;
    }
}

// The owner window has no size: it is never seen, but being an unowned window it carries
// the program's taskbar entry, and the main window that it owns carries none.
void TApplication::Initialize() {
    if (native_->Window != nullptr) {
        return;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // A run holds the thread without reading messages; after a few seconds of that the
    // system would put a frozen "not responding" copy over the window and hide the gauge,
    // which keeps painting itself. The run is not hung, and the gauge must stay in sight.
    DisableProcessWindowsGhosting();
    RegisterClasses();
    native_->Window =
        CreateWindowExA(0, ApplicationClass, title_.c_str(),
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                        nullptr, nullptr, Instance(), nullptr);
    if (native_->Window == nullptr) {
        throw Exception("Cannot create the application's window");
    }
    SetProgramIcon(native_->Window);
    applicationWindow = native_->Window;
}

void TApplication::Run() {
    if (MainForm() == nullptr || native_->Window == nullptr) {
        return;
    }
    SetWindowTextA(native_->Window, title_.c_str());
    ShowWindow(native_->Window, SW_SHOWNOACTIVATE);
    MainForm()->Show();
    HWND mainWindow = HandleOf(*MainForm());
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(mainWindow, &message) == FALSE) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void TApplication::Post(std::function<void()> call) {
    if (applicationWindow == nullptr) {
        throw Exception("Cannot post a call before the window system runs");
    }
    {
        const std::lock_guard<std::mutex> lock(postedLock);
        postedCalls.push_back(std::move(call));
    }
    PostMessageA(applicationWindow, PostedCallMessage, 0, 0);
}

bool TApplication::ConfirmNative(const TQuestion& question) {
    HWND owner = MainForm() != nullptr ? HandleOf(*MainForm()) : nullptr;
    return MessageBoxA(owner, question.Text.c_str(), question.Caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 |
                           (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL)) == IDYES;
}

// Owned by the main window, which stays disabled while the box is up; before there is
// one, the box disables every window of the thread.
void TApplication::ShowException(const std::exception& error) {
    HWND owner = MainForm() != nullptr ? HandleOf(*MainForm()) : nullptr;
    const MessageBoxCall call{
        owner, ErrorBoxText(ExceptionMessage(error)), title_,
        static_cast<UINT>(MB_OK | MB_ICONERROR | (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL))};
    if (recordErrorBoxes_) {
        TErrorBox shown;
        shown.Caption = call.Caption;
        shown.Text = call.Text;
        shown.ErrorIcon = (call.Flags & MB_ICONMASK) == MB_ICONERROR;
        shown.OkButtonOnly = (call.Flags & MB_TYPEMASK) == MB_OK;
        shown.ApplicationModal = (call.Flags & MB_MODEMASK) != MB_SYSTEMMODAL;
        recorded_.push_back(std::move(shown));
        return;
    }
    MessageBoxA(call.Owner, call.Text.c_str(), call.Caption.c_str(), call.Flags);
}

}  // namespace quorvane
