// Shared pieces of the window tests: a fresh current folder per test, the window built
// on it, and a file system that records how the settings file is used.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/file.h"
#include "ui/Unit1.h"
#include "ui/qt/native.h"

namespace quorvane::uitest {

// The platform's file system, with the settings file's reads and writes logged together
// with the three fields' texts at that moment, and writes refused on request.
class SettingsSpy final : public FileSystem {
  public:
    struct Access {
        bool Write;
        std::string Edit1, Edit3, Edit4;
        bool operator==(const Access&) const = default;
    };

    const TForm1* Form = nullptr;
    bool RefuseWrites = false;
    std::vector<Access> Log;

    int Writes() const;

    bool FileExists(const std::string& path) override;
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override;
    void CheckReplaceable(const std::string& source, const std::string& target) override;
    void Replace(const std::string& source, const std::string& target) override;
    void SyncFolder(const std::string& path) override;
    void Remove(const std::string& path) override;
    std::vector<std::string> ListFolder(const std::string& folder) override;
    void LinkBackup(const std::string& path, const std::string& backup) override;
    std::string ResolveLink(const std::string& path) override;
    bool IsShared(const std::string& path) override;
    void WriteInPlace(const std::string& path, const std::string& content) override;

  private:
    void Begin();
    void MarkWrite();
};

void PrintTo(const SettingsSpy::Access& access, std::ostream* out);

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

    static QWidget* W(const TControl* control) { return WidgetOf(*control); }

    std::filesystem::path folder_;
    std::filesystem::path oldFolder_;
    SettingsSpy spy_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace quorvane::uitest
