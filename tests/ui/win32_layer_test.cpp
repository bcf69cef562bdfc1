// The window on Win32 as the system sees it: the window's styles, owner and icon, each
// control's class and styles, the font, the Tab key through the dialog manager, the keys
// a focused button takes, the read-only fields, and the arguments of the error box and of
// the open-file dialog.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "platform_win32.h"

namespace quorvane::uitest {
namespace {

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

LONG_PTR StyleOf(HWND window) {
    return GetWindowLongPtrA(window, GWL_STYLE);
}

// A key pressed as the message loop hands it over: the dialog manager first.
bool PressKey(const TForm& form, HWND target, WPARAM key) {
    MSG down{target, WM_KEYDOWN, key, 1, GetTickCount(), {}};
    const bool taken = IsDialogMessageA(HandleOf(form), &down) != FALSE;
    if (!taken) {
        TranslateMessage(&down);
        DispatchMessageA(&down);
    }
    MSG up{target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u), GetTickCount(), {}};
    if (IsDialogMessageA(HandleOf(form), &up) == FALSE) {
        DispatchMessageA(&up);
    }
    ProcessMessages();
    return taken;
}

TEST_F(WindowTest, TheWindowIsAFixedDialogLikeWindowOwnedByTheApplicationsWindow) {
    CreateForm();
    HWND window = HandleOf(*form_);
    EXPECT_EQ(WindowText(window), "UO - Quorvane V1.00.00");
    const LONG_PTR style = StyleOf(window);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_NE(style & WS_SYSMENU, 0);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)
        << "no minimise or maximise box, no sizing border";
    EXPECT_EQ(style & WS_CHILD, 0);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, form_->ClientWidth());

    // The taskbar entry belongs to the owner window, which carries the application's title
    // and the program icon, as the window does.
    ASSERT_NE(ApplicationWindow(), nullptr);
    EXPECT_EQ(GetWindow(window, GW_OWNER), ApplicationWindow());
    EXPECT_NE(GetClassLongPtrA(window, GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrA(ApplicationWindow(), GCLP_HICON), 0);
    EXPECT_EQ(GetClassLongPtrA(window, GCLP_HBRBACKGROUND),
              reinterpret_cast<LONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
}

// "MS Sans Serif" where it is installed (wine's own fonts have it): its text height is
// the design's 13 pixels at 96 dpi, so the window is laid out at scale 1 there.
TEST_F(WindowTest, EveryControlUsesTheWindowsFont) {
    CreateForm();
    HWND window = HandleOf(*form_);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) != "QuorvaneGauge") {
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)), font)
                << ClassOf(child) << " " << WindowText(child);
        }
    }
    LOGFONTA described{};
    GetObjectA(font, sizeof described, &described);
    EXPECT_STREQ(described.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(described.lfWeight, FW_NORMAL);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(described.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    HGDIOBJ old = SelectObject(screen, font);
    char face[LF_FACESIZE] = {};
    GetTextFaceA(screen, sizeof face, face);
    SelectObject(screen, old);
    if (GetDeviceCaps(screen, LOGPIXELSY) == 96 && std::strcmp(face, "MS Sans Serif") == 0) {
        EXPECT_DOUBLE_EQ(form_->LayoutScale(), 1.0);
        EXPECT_EQ(form_->Label3->Width(), 54);
    }
    ReleaseDC(nullptr, screen);
}

TEST_F(WindowTest, EachControlIsTheStandardControlOfItsKind) {
    CreateForm();
    const struct {
        const TControl* Control;
        const char* Class;
        LONG_PTR Type;  // BS_TYPEMASK of a button; 0 otherwise
        bool TabStop;
        const char* Text;
    } cases[] = {
        {form_->GroupBox1, "Button", BS_GROUPBOX, false, "Verdata"},
        {form_->GroupBox2, "Button", BS_GROUPBOX, false, "Static Files"},
        {form_->Label1, "Static", 0, false, "Patched"},
        {form_->Label4, "Static", 0, false, "Statics0.mul"},
        {form_->Edit1, "Edit", 0, true, ""},
        {form_->Edit4, "Edit", 0, true, ""},
        {form_->Button1, "Button", BS_PUSHBUTTON, true, "Convert"},
        {form_->Button5, "Button", BS_PUSHBUTTON, true, "..."},
        {form_->CGauge1, "QuorvaneGauge", 0, false, ""},
    };
    for (const auto& c : cases) {
        HWND window = HandleOf(*c.Control);
        SCOPED_TRACE(c.Control->Name());
        EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, ClassOf(window).c_str(), -1,
                                 c.Class, -1),
                  CSTR_EQUAL)
            << ClassOf(window);
        EXPECT_EQ(WindowText(window), c.Text);
        EXPECT_EQ((StyleOf(window) & WS_TABSTOP) != 0, c.TabStop);
        EXPECT_EQ(GetAncestor(window, GA_PARENT), HandleOf(*form_));
        if (std::string(c.Class) == "Button") {
            EXPECT_EQ(StyleOf(window) & BS_TYPEMASK, c.Type) << "never a default button";
        }
        if (std::string(c.Class) == "Edit") {
            EXPECT_NE(StyleOf(window) & ES_READONLY, 0);
        }
        if (std::string(c.Class) == "Static") {
            EXPECT_NE(StyleOf(window) & SS_NOPREFIX, 0) << "an & is a character";
        }
    }
    // No control answers to the dialog manager's Enter and Escape.
    EXPECT_EQ(GetDlgItem(HandleOf(*form_), IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(HandleOf(*form_), IDCANCEL), nullptr);
}

// Tab through the dialog manager visits the fields and buttons in the description's order
// and comes round; the way back is the same chain reversed. Moving in selects nothing.
TEST_F(WindowTest, TabFollowsTheDescriptionThroughTheDialogManager) {
    CreateForm();
    ShowForm();
    const std::vector<TControl*> order = {form_->Edit1,   form_->Button2, form_->Edit3,
                                          form_->Button4, form_->Edit4,   form_->Button5,
                                          form_->Button1};
    ASSERT_TRUE(form_->Edit1->Focused()) << "the first activation focuses Edit1";
    form_->Edit3->OnChange = nullptr;
    form_->Edit3->SetText("C:\\Game\\Staidx0.mul");
    for (std::size_t step = 1; step <= order.size(); ++step) {
        EXPECT_TRUE(PressKey(*form_, GetFocus(), VK_TAB));
        EXPECT_EQ(GetFocus(), HandleOf(*order[step % order.size()])) << step;
        if (order[step % order.size()] == form_->Edit3) {
            DWORD start = 1, end = 1;
            SendMessageA(HandleOf(*form_->Edit3), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                         reinterpret_cast<LPARAM>(&end));
            EXPECT_EQ(start, end) << "AutoSelect is off: no text selected";
        }
    }
    HWND back = HandleOf(*form_->Edit1);
    for (std::size_t step = 1; step <= order.size(); ++step) {
        back = GetNextDlgTabItem(HandleOf(*form_), back, TRUE);
        EXPECT_EQ(back, HandleOf(*order[(order.size() * 2 - step) % order.size()])) << step;
    }
}

// Enter and Space press the focused button only; Enter and Escape in a field press nothing.
TEST_F(WindowTest, KeysPressOnlyTheFocusedButtonThroughTheDialogManager) {
    CreateForm();
    ShowForm();
    std::vector<std::string> clicked;
    for (TButton* button : {form_->Button1, form_->Button2, form_->Button4, form_->Button5}) {
        button->OnClick = [&clicked, button](TObject*) { clicked.push_back(button->Name()); };
    }
    form_->Edit1->SetFocus();
    PressKey(*form_, HandleOf(*form_->Edit1), VK_RETURN);
    PressKey(*form_, HandleOf(*form_->Edit1), VK_ESCAPE);
    EXPECT_TRUE(clicked.empty()) << "no default or cancel button";
    form_->Button4->SetFocus();
    PressKey(*form_, HandleOf(*form_->Button4), VK_RETURN);
    PressKey(*form_, HandleOf(*form_->Button4), VK_SPACE);
    EXPECT_EQ(clicked, (std::vector<std::string>{"Button4", "Button4"}));
    EXPECT_TRUE(form_->Visible()) << "Escape does not close the window";
}

TEST_F(WindowTest, FieldsTakeNoTypingButTheirTextCanBeCopied) {
    CreateForm();
    ShowForm();
    int changes = 0;
    form_->Edit3->OnChange = nullptr;
    form_->Edit3->SetText("C:\\Game\\Staidx0.mul");
    form_->Edit3->OnChange = [&](TObject*) { ++changes; };
    HWND edit = HandleOf(*form_->Edit3);
    form_->Edit3->SetFocus();
    const auto putOnClipboard = [](const std::string& text) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        std::memcpy(GlobalLock(data), text.c_str(), text.size() + 1);
        GlobalUnlock(data);
        SetClipboardData(CF_TEXT, data);
        CloseClipboard();
    };
    putOnClipboard("pasted");
    // Each of these would change the text of a field that takes input.
    SendMessageA(edit, WM_CHAR, 'x', 1);
    SendMessageA(edit, WM_PASTE, 0, 0);
    SendMessageA(edit, WM_CHAR, 0x16, 1);  // Ctrl+V
    for (UINT removal : {UINT{WM_CLEAR}, UINT{WM_CUT}}) {
        SendMessageA(edit, EM_SETSEL, 0, -1);
        SendMessageA(edit, removal, 0, 0);
    }
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_CHAR, '\b', 1);
    EXPECT_EQ(WindowText(edit), "C:\\Game\\Staidx0.mul");
    EXPECT_EQ(form_->Edit3->Text(), "C:\\Game\\Staidx0.mul");
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_COPY, 0, 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    const std::string copied = static_cast<const char*>(GlobalLock(data));
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(copied, "C:\\Game\\Staidx0.mul");
}

// Bytes of the system's code page go to the field and come back unchanged.
TEST_F(WindowTest, FieldsShowThePathsBytesInTheSystemsCodePage) {
    CreateForm();
    form_->Edit4->OnChange = nullptr;
    const std::string path =
        "C:\\Spiele\\M\xFC"
        "ll\\Statics0.mul";  // 0xFC: u with diaeresis in 1252
    form_->Edit4->SetText(path);
    EXPECT_EQ(form_->Edit4->Text(), path);
    if (GetACP() == 1252) {
        EXPECT_EQ(WindowText(HandleOf(*form_->Edit4)), path);
    }
}

BOOL CALLBACK CountVisible(HWND window, LPARAM count) {
    RECT rect{};
    GetWindowRect(window, &rect);
    if (IsWindowVisible(window) && rect.right > rect.left && rect.bottom > rect.top) {
        ++*reinterpret_cast<int*>(count);
    }
    return TRUE;
}

// An exception while the window is made shows its box with no window on the screen, and
// the program still ends with 0.
TEST(Win32GuardedStart, ShowsTheErrorWithoutAWindowAndReturnsZero) {
    struct FailingForm : TForm {
        explicit FailingForm(TComponent* owner) : TForm(owner) {
            throw EFCreateError("Cannot create file .\\x");
        }
    };
    Application->TakeRecordedErrorBoxes();
    int visible = 0;
    const int code = Application->RunGuarded(
        [&] { std::unique_ptr<FailingForm> form = std::make_unique<FailingForm>(Application); });
    EnumThreadWindows(GetCurrentThreadId(), CountVisible, reinterpret_cast<LPARAM>(&visible));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(visible, 0);
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Cannot create file .\\x.");
    EXPECT_TRUE(boxes[0].ApplicationModal) << "with no window, modal for the whole thread";
}

TEST(Win32ErrorBox, IsAnErrorBoxWithOneOkButtonModalForTheApplication) {
    Application->TakeRecordedErrorBoxes();
    Application->ShowException(EFOpenError("Cannot open file C:\\Game\\patch.mul"));
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Cannot open file C:\\Game\\patch.mul.");
    EXPECT_TRUE(boxes[0].ErrorIcon);
    EXPECT_TRUE(boxes[0].OkButtonOnly);
    EXPECT_TRUE(boxes[0].ApplicationModal);
}

// What GetOpenFileNameA is handed: the filter with NULs for the bars, the entry, the
// preset name in a buffer of 260 bytes, the initial folder, and the flags: a name that
// need not exist, the read-only box hidden, resizable, the current directory kept.
TEST(Win32OpenDialog, HandsTheDialogTheRequestAsTheSystemWantsIt) {
    TOpenDialogRequest request;
    request.Filter = "Mul-Files|*mul|All Files|*.*";
    request.FilterIndex = 2;
    request.InitialDir = "C:\\Game";
    request.FileName = "C:\\Game\\Staidx0.mul";
    const OpenFileNameCall call(request, nullptr);
    const OPENFILENAMEA& arguments = call.Arguments;
    EXPECT_EQ(arguments.lStructSize, sizeof(OPENFILENAMEA));
    ASSERT_NE(arguments.lpstrFilter, nullptr);
    EXPECT_EQ(std::string(arguments.lpstrFilter, 30),
              std::string("Mul-Files\0*mul\0All Files\0*.*\0\0", 30));
    EXPECT_EQ(arguments.nFilterIndex, 2u);
    EXPECT_STREQ(arguments.lpstrInitialDir, "C:\\Game");
    EXPECT_STREQ(arguments.lpstrFile, "C:\\Game\\Staidx0.mul");
    EXPECT_EQ(arguments.nMaxFile, 260u);
    EXPECT_EQ(arguments.lpstrTitle, nullptr);
    EXPECT_EQ(arguments.lpstrDefExt, nullptr);
    const DWORD on = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    EXPECT_EQ(arguments.Flags, on);
    EXPECT_EQ(arguments.Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT), 0u);

    TOpenDialogRequest empty;
    empty.Filter = request.Filter;
    empty.FileName = std::string(300, 'x').substr(0, 259);
    const OpenFileNameCall first(empty, nullptr);
    EXPECT_EQ(first.Arguments.lpstrInitialDir, nullptr) << "no initial folder: the system's choice";
    EXPECT_EQ(std::strlen(first.Arguments.lpstrFile), 259u);
}

// An initial folder too long for the dialog (from a hand-edited brakt.ini) is never handed
// to it: the dialog starts in the program's folder.
TEST(Win32OpenDialog, StartsInTheProgramsFolderInsteadOfAFolderTooLong) {
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::string programFolder = ExtractFileDir(std::string(module, length));
    const std::string longest = "C:\\" + std::string(MAX_PATH - 4, 'a');  // 259 characters
    const struct {
        std::string given;
        std::string handed;
    } cases[] = {
        {longest, longest},
        {longest + "b", programFolder},
        {"C:\\" + std::string(950, 'a') + "\\Game", programFolder},
    };
    for (const auto& c : cases) {
        TOpenDialogRequest request;
        request.InitialDir = c.given;
        const OpenFileNameCall call(request, nullptr);
        ASSERT_NE(call.Arguments.lpstrInitialDir, nullptr) << c.given.size();
        EXPECT_EQ(std::string(call.Arguments.lpstrInitialDir), c.handed) << c.given.size();
    }
}

// The gauge paints itself from within the setter, before the message loop runs again.
TEST_F(WindowTest, TheGaugeIsOnTheScreenAsSoonAsTheSetterReturns) {
    CreateForm();
    ShowForm();
    TCGauge& gauge = *form_->CGauge1;
    gauge.SetProgress(100);  // no message loop runs between the setter and the picture
    const Picture full = PictureOf(gauge);
    ASSERT_GT(full.Width, 10);
    EXPECT_EQ(full.At(3, full.Height / 2), 0u) << "a full black bar";
    gauge.SetProgress(0);
    const Picture empty = PictureOf(gauge);
    EXPECT_EQ(empty.At(3, empty.Height / 2), 0xFFFFFFu) << "an empty white bar";
    EXPECT_EQ(empty.At(0, 0), 0u) << "the frame";
}

}  // namespace
}  // namespace quorvane::uitest
