// The main window: three path fields with their choosers, "Convert" and the gauge.
#pragma once

#include <memory>

#include "ui/forms.h"

namespace quorvane {

class FileSystem;
class TIniFile;

class TForm1 : public TForm {
  public:
    TGroupBox* GroupBox1;
    TGroupBox* GroupBox2;
    TEdit* Edit1;
    TLabel* Label1;
    TLabel* Label3;
    TEdit* Edit3;
    TLabel* Label4;
    TEdit* Edit4;
    TCGauge* CGauge1;
    TButton* Button1;
    TButton* Button2;
    TButton* Button4;
    TButton* Button5;
    TOpenDialog* OpenDialog1;

    void Button2Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Edit1Change(TObject* Sender);
    void Edit3Change(TObject* Sender);
    void Edit4Change(TObject* Sender);
    void FormActivate(TObject* Sender);

  private:
    // Opens the file dialog in the folder of the path in `startIn` and, once a file is
    // chosen, puts its name into `chosen`.
    void ChooseFile(const TEdit& startIn, TEdit& chosen);

    std::unique_ptr<TIniFile> IniFile;

  public:
    explicit TForm1(TComponent* Owner);
    // The same window with its settings file on the given file system (tests).
    TForm1(TComponent* Owner, FileSystem& settingsFileSystem);
    ~TForm1() override;
};

// The main window, once the application has created it.
extern TForm1* Form1;

// The window's description: its settings and every component with its place.
const TFormDescription& Form1Description();

}  // namespace quorvane
