// Shared pieces of the window tests on every window system: a fresh current folder per
// test, the window built on it, and a file system that records how the settings file is
// used.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/file.h"
#include "temp_dir.h"
#include "ui/Unit1.h"

namespace quorvane::uitest {

// The platform's file system, with the settings file's reads and writes logged together
// with the three fields' texts at that moment, and writes refused on request.
class SettingsSpy final : public FileSystemWrapper {
  public:
    struct Access {
        bool Write;
        std::string Edit1, Edit3, Edit4;
        bool operator==(const Access&) const = default;
    };

    SettingsSpy() : FileSystemWrapper(DefaultFileSystem()) {}

    const TForm1* Form = nullptr;
    bool RefuseWrites = false;
    std::vector<Access> Log;

    int Writes() const;

    bool FileExists(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override;
    void CheckReplaceable(const std::string& source, const std::string& target) override;
    void WriteInPlace(const std::string& path, const std::string& content) override;
    std::uint64_t FreeSpace(const std::string& folder) override;

  private:
    void Begin();
    void MarkWrite();
};

void PrintTo(const SettingsSpy::Access& access, std::ostream* out);

// The pieces that each window system's tests supply (platform_qt.cpp, platform_win32.cpp).

// Shows the window and waits until it is active, which fills the fields.
bool ShowAndWaitUntilActive(TForm& form);

// A control's pixels as the screen shows them, 0xRRGGBB, row by row.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t At(int x, int y) const {
        return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) +
                      static_cast<std::size_t>(x)];
    }
};
Picture PictureOf(const TControl& control);

// Another window takes the activation, then the form takes it back.
bool ActivateAnotherWindowAndBack(TForm& form);

// Presses the button as a click of the mouse does, through the window system.
void ClickWithTheMouse(TButton& button);

// The width of a text in the control's font, in pixels.
int TextWidth(const TControl& control, const std::string& text);

// Hands every waiting event to the windows, as the message loop would.
void ProcessEvents();

// A key pressed on a control of the form, delivered as the window system delivers it.
enum class TestKey { Enter, Escape, Space };
void PressKeyOn(TForm& form, TControl& target, TestKey key);

// Types the text into the focused edit field, key by key.
void TypeInto(TEdit& edit, const std::string& text);

// The files dropped on the window, as a file manager drops them.
void DropOnWindow(TForm& form, const std::vector<std::string>& paths);

// The window's close box.
void PressCloseBox(TForm& form);

// A check table as the window system shows it.
std::string ShownCell(const TCheckTable& table, int row, int column);
bool ShownChecked(const TCheckTable& table, int row);
bool ShownGreyed(const TCheckTable& table, int row);
std::string ShownColumnCaption(const TCheckTable& table, int column);
int ShownColumnWidth(const TCheckTable& table, int column);
// Whether the check box shows its mark.
bool ShownChecked(const TCheckBox& box);

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A new window on the settings spy; not shown.
    void CreateForm();
    // Shows the window and waits until it is active (which fills the fields).
    void ShowForm();
    // The error boxes shown since the last call.
    std::vector<TErrorBox> Boxes();

    void WriteSettings(const std::string& content);
    std::string ReadSettings() const;

    std::optional<testing::CurrentTempDir> current_;
    std::filesystem::path folder_;
    SettingsSpy spy_;
    std::unique_ptr<TForm1> form_;
};

// A path written with "/" as this system writes it, and the text of a settings file that
// the store makes anew, written with "\n", in this system's line endings: one
// expectation serves every system.
std::string SystemPath(std::string path);
std::string NewSettingsFile(const std::string& text);

}  // namespace quorvane::uitest
