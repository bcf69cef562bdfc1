#include "support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/exceptions.h"
#include "ui/inifile.h"

namespace quorvane::uitest {

namespace {

bool IsSettingsFile(const std::string& path) {
    return path.rfind(SettingsFileName, 0) == 0;  // the file or its temporary companion
}

}  // namespace

// Every operation of the store starts by asking whether the file exists; one that goes on
// to create a file is a write, any other a read.
void SettingsSpy::Begin() {
    Log.push_back({false, Form != nullptr ? Form->Edit1->Text() : "",
                   Form != nullptr ? Form->Edit3->Text() : "",
                   Form != nullptr ? Form->Edit4->Text() : ""});
}

void SettingsSpy::MarkWrite() {
    if (!Log.empty()) {
        Log.back().Write = true;
    }
}

int SettingsSpy::Writes() const {
    int writes = 0;
    for (const Access& access : Log) {
        writes += access.Write ? 1 : 0;
    }
    return writes;
}

bool SettingsSpy::FileExists(const std::string& path) {
    if (path == SettingsFileName) {
        Begin();
    }
    return DefaultFileSystem().FileExists(path);
}

std::unique_ptr<ReadableFile> SettingsSpy::OpenExclusive(const std::string& path) {
    return DefaultFileSystem().OpenExclusive(path);
}

std::unique_ptr<WritableFile> SettingsSpy::CreateExclusive(const std::string& path,
                                                           const std::string& model) {
    if (IsSettingsFile(path)) {
        MarkWrite();
        if (RefuseWrites) {
            throw Exception("Cannot create file " + path);
        }
    }
    return DefaultFileSystem().CreateExclusive(path, model);
}

void SettingsSpy::CheckReplaceable(const std::string& source, const std::string& target) {
    if (RefuseWrites && IsSettingsFile(target)) {
        MarkWrite();
        throw Exception("Cannot replace " + target);
    }
    DefaultFileSystem().CheckReplaceable(source, target);
}

void SettingsSpy::Replace(const std::string& source, const std::string& target) {
    DefaultFileSystem().Replace(source, target);
}

void SettingsSpy::SyncFolder(const std::string& path) {
    DefaultFileSystem().SyncFolder(path);
}

void SettingsSpy::Remove(const std::string& path) {
    DefaultFileSystem().Remove(path);
}

std::vector<std::string> SettingsSpy::ListFolder(const std::string& folder) {
    return DefaultFileSystem().ListFolder(folder);
}

void SettingsSpy::LinkBackup(const std::string& path, const std::string& backup) {
    DefaultFileSystem().LinkBackup(path, backup);
}

std::string SettingsSpy::ResolveLink(const std::string& path) {
    return DefaultFileSystem().ResolveLink(path);
}

bool SettingsSpy::IsShared(const std::string& path) {
    return DefaultFileSystem().IsShared(path);
}

std::uint64_t SettingsSpy::FreeSpace(const std::string& folder) {
    return DefaultFileSystem().FreeSpace(folder);
}

void SettingsSpy::WriteInPlace(const std::string& path, const std::string& content) {
    if (IsSettingsFile(path)) {
        MarkWrite();
        if (RefuseWrites) {
            throw Exception("Cannot open file " + path);
        }
    }
    DefaultFileSystem().WriteInPlace(path, content);
}

void PrintTo(const SettingsSpy::Access& access, std::ostream* out) {
    *out << (access.Write ? "write" : "read") << " [" << access.Edit1 << "|" << access.Edit3 << "|"
         << access.Edit4 << "]";
}

void WindowTest::SetUp() {
    oldFolder_ = std::filesystem::current_path();
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvane-ui-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    Boxes();
}

void WindowTest::TearDown() {
    form_.reset();
    std::filesystem::current_path(oldFolder_);
    std::filesystem::remove_all(folder_);
}

void WindowTest::CreateForm() {
    form_ = std::make_unique<TForm1>(Application, spy_);
    spy_.Form = form_.get();
}

void WindowTest::ShowForm() {
    ASSERT_TRUE(ShowAndWaitUntilActive(*form_));
}

std::vector<TErrorBox> WindowTest::Boxes() {
    return Application->TakeRecordedErrorBoxes();
}

void WindowTest::WriteSettings(const std::string& content) {
    std::ofstream(folder_ / "brakt.ini", std::ios::binary) << content;
}

std::string WindowTest::ReadSettings() const {
    std::ifstream in(folder_ / "brakt.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SystemPath(std::string path) {
#if defined(_WIN32)
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

std::string NewSettingsFile(const std::string& text) {
#if defined(_WIN32)
    std::string lines;
    for (char c : text) {
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return lines;
#else
    return text;
#endif
}

}  // namespace quorvane::uitest
