/*
 * Builds the main window from a constexpr table and connects its events to member functions
 * through two small binding tables. Activating the window fills the three path fields from the
 * settings file. From then on each change of a field is stored at once by its change handler, so
 * there is no separate save step. The chooser buttons only set a field's text, and "Convert"
 * passes the three texts and the gauge to ConvertStatics. The constructor has to create the
 * components before it looks them up by name.
 */
#include "ui/Unit1.h"

#include <array>

#include "engine/convert.h"
#include "engine/file.h"
#include "engine/paths.h"
#include "quorvane_version.h"
#include "ui/inifile.h"

namespace quorvane {

// Starts null, and the constructor does not set it; whoever creates the window assigns it.
TForm1* Form1 = nullptr;

namespace {

using Kind = TComponentKind;

// Positions and sizes at 96 dpi for a text height of 13 pixels, in the order of creation.
// Left and Top are measured from the parent's top-left corner.
constexpr std::array<TComponentDescription, 14> Components{{
    {.Name = "CGauge1", .Kind = Kind::Gauge, .Left = 0, .Top = 128, .Width = 369, .Height = 21},
    {.Name = "GroupBox1",
     .Kind = Kind::GroupBox,
     .Left = 0,
     .Top = 0,
     .Width = 449,
     .Height = 49,
     .Caption = "Verdata",
     .TabOrder = 0},
    {.Name = "Label1",
     .Kind = Kind::Label,
     .Parent = "GroupBox1",
     .Left = 8,
     .Top = 20,
     .Width = 40,
     .Height = 13,
     .Caption = "Patched"},
    {.Name = "Edit1",
     .Kind = Kind::Edit,
     .Parent = "GroupBox1",
     .Left = 56,
     .Top = 16,
     .Width = 353,
     .Height = 21,
     .TabOrder = 0,
     .ReadOnly = true,
     .AutoSelect = false},
    {.Name = "Button2",
     .Kind = Kind::Button,
     .Parent = "GroupBox1",
     .Left = 416,
     .Top = 16,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 1},
    {.Name = "GroupBox2",
     .Kind = Kind::GroupBox,
     .Left = 0,
     .Top = 56,
     .Width = 449,
     .Height = 68,
     .Caption = "Static Files",
     .TabOrder = 1},
    {.Name = "Label3",
     .Kind = Kind::Label,
     .Parent = "GroupBox2",
     .Left = 8,
     .Top = 20,
     .Width = 54,
     .Height = 13,
     .Caption = "Staidx0.mul"},
    {.Name = "Label4",
     .Kind = Kind::Label,
     .Parent = "GroupBox2",
     .Left = 8,
     .Top = 44,
     .Width = 57,
     .Height = 13,
     .Caption = "Statics0.mul"},
    {.Name = "Edit3",
     .Kind = Kind::Edit,
     .Parent = "GroupBox2",
     .Left = 72,
     .Top = 16,
     .Width = 337,
     .Height = 21,
     .TabOrder = 0,
     .ReadOnly = true,
     .AutoSelect = false},
    {.Name = "Edit4",
     .Kind = Kind::Edit,
     .Parent = "GroupBox2",
     .Left = 72,
     .Top = 40,
     .Width = 337,
     .Height = 21,
     .TabOrder = 2,
     .ReadOnly = true,
     .AutoSelect = false},
    {.Name = "Button4",
     .Kind = Kind::Button,
     .Parent = "GroupBox2",
     .Left = 416,
     .Top = 16,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 1},
    {.Name = "Button5",
     .Kind = Kind::Button,
     .Parent = "GroupBox2",
     .Left = 416,
     .Top = 40,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 3},
    {.Name = "Button1",
     .Kind = Kind::Button,
     .Left = 376,
     .Top = 128,
     .Width = 75,
     .Height = 21,
     .Caption = "Convert",
     .TabOrder = 2},
    {.Name = "OpenDialog1", .Kind = Kind::OpenDialog, .Filter = "Mul-Files|*mul|All Files|*.*"},
}};

// The client area just encloses the components: Button1 ends at 376 + 75 = 451 of 454 across, and
// it and the gauge at 128 + 21 = 149 of 152 down. A component moved or enlarged beyond that needs
// a larger size here.
constexpr TFormDescription Description{
    .Caption = "UO - Quorvane V" QUORVANE_VERSION_SPELLED,
    .ClientWidth = 454,
    .ClientHeight = 152,
    .FontName = "MS Sans Serif",
    .FontPoints = 8,
    .DesignPixelsPerInch = 96,
    .DesignTextHeight = 13,
    .Components = Components,
};

// Which handler each event runs.
struct EventBinding {
    // Must equal a Name in Components, since the constructor finds the control by it.
    const char* Control;
    void (TForm1::*Handler)(TObject*);
};
// Every entry has to name a button, because the constructor looks each one up as a TButton.
constexpr std::array<EventBinding, 4> Clicks{{
    {"Button2", &TForm1::Button2Click},
    {"Button4", &TForm1::Button4Click},
    {"Button5", &TForm1::Button5Click},
    {"Button1", &TForm1::Button1Click},
}};
constexpr std::array<EventBinding, 3> Changes{{
    {"Edit1", &TForm1::Edit1Change},
    {"Edit3", &TForm1::Edit3Change},
    {"Edit4", &TForm1::Edit4Change},
}};

// The settings file's section and keys.
constexpr const char* Section = "Custom";
// The key strings are what existing settings files hold; with another spelling a stored path would
// no longer be found.
constexpr const char* PatchKey = "OVerdata";
constexpr const char* IndexKey = "Staidx";
constexpr const char* DataKey = "Statics";

}  // namespace

const TFormDescription& Form1Description() {
    return Description;
}

TForm1::TForm1(TComponent* Owner) : TForm1(Owner, DefaultFileSystem()) {}

// The given file system goes to the settings file alone; the conversion is not handed it.
TForm1::TForm1(TComponent* Owner, FileSystem& settingsFileSystem) : TForm(Owner) {
    CreateComponents(Description);
    // The names repeat those in Components, and the type asked for has to fit the Kind given
    // there.
    GroupBox1 = Component<TGroupBox>("GroupBox1");
    GroupBox2 = Component<TGroupBox>("GroupBox2");
    Edit1 = Component<TEdit>("Edit1");
    Label1 = Component<TLabel>("Label1");
    Label3 = Component<TLabel>("Label3");
    Edit3 = Component<TEdit>("Edit3");
    Label4 = Component<TLabel>("Label4");
    Edit4 = Component<TEdit>("Edit4");
    CGauge1 = Component<TCGauge>("CGauge1");
    Button1 = Component<TButton>("Button1");
    Button2 = Component<TButton>("Button2");
    Button4 = Component<TButton>("Button4");
    Button5 = Component<TButton>("Button5");
    OpenDialog1 = Component<TOpenDialog>("OpenDialog1");

    for (const EventBinding& binding : Clicks) {
        // The lambda holds its own copy of the binding, so it does not depend on the loop
        // variable. It also holds this, which the member pointer needs for its call.
        Component<TButton>(binding.Control)->OnClick = [this, binding](TObject* Sender) {
            (this->*binding.Handler)(Sender);
        };
    }
    for (const EventBinding& binding : Changes) {
        Component<TEdit>(binding.Control)->OnChange = [this, binding](TObject* Sender) {
            (this->*binding.Handler)(Sender);
        };
    }
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };

    // The change handlers use IniFile unchecked, so no field's text may be changed before this
    // line.
    IniFile = std::make_unique<TIniFile>(SettingsFileName, settingsFileSystem);
}

// Defined here, where TIniFile is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
TForm1::~TForm1() = default;

// With "C:\Game\a.mul" in startIn the dialog on Windows opens in "C:\Game". When the dialog is
// cancelled, chosen keeps its text and nothing is stored.
void TForm1::ChooseFile(const TEdit& startIn, TEdit& chosen) {
    OpenDialog1->SetInitialDir(ExtractFileDir(startIn.Text()));
    if (OpenDialog1->Execute()) {
        chosen.SetText(OpenDialog1->FileName());
    }
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    ChooseFile(*Edit1, *Edit1);
}

void TForm1::Button4Click(TObject* /*Sender*/) {
    ChooseFile(*Edit3, *Edit3);
}

// The data file is looked for next to the index file.
void TForm1::Button5Click(TObject* /*Sender*/) {
    // With Edit3 at "C:\Game\staidx0.mul" the dialog starts in "C:\Game", even when Edit4 already
    // names a file in another folder.
    ChooseFile(*Edit3, *Edit4);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    // The conversion runs inside the click handler, which returns only when it ends. An exception
    // from it is not caught here.
    ConvertStatics(Edit1->Text(), Edit3->Text(), Edit4->Text(), *CGauge1);
}

void TForm1::Edit1Change(TObject* /*Sender*/) {
    IniFile->WriteString(Section, PatchKey, Edit1->Text());
}

void TForm1::Edit3Change(TObject* /*Sender*/) {
    IniFile->WriteString(Section, IndexKey, Edit3->Text());
}

void TForm1::Edit4Change(TObject* /*Sender*/) {
    IniFile->WriteString(Section, DataKey, Edit4->Text());
}

// Each field that changes writes itself back before the next key is read.
void TForm1::FormActivate(TObject* /*Sender*/) {
    // A missing key gives the default "", which leaves the field empty.
    Edit1->SetText(IniFile->ReadString(Section, PatchKey, ""));
    Edit3->SetText(IniFile->ReadString(Section, IndexKey, ""));
    Edit4->SetText(IniFile->ReadString(Section, DataKey, ""));
}

}  // namespace quorvane
