#include "support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/exceptions.h"
#include "engine/file_errors.h"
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
    return FileSystemWrapper::FileExists(path);
}

std::unique_ptr<WritableFile> SettingsSpy::CreateExclusive(const std::string& path,
                                                           const std::string& model) {
    if (IsSettingsFile(path)) {
        MarkWrite();
        if (RefuseWrites) {
            throw CreateError(path);
        }
    }
    return FileSystemWrapper::CreateExclusive(path, model);
}

void SettingsSpy::CheckReplaceable(const std::string& source, const std::string& target) {
    if (RefuseWrites && IsSettingsFile(target)) {
        MarkWrite();
        throw ReadOnlyError(target);
    }
    FileSystemWrapper::CheckReplaceable(source, target);
}

void SettingsSpy::WriteInPlace(const std::string& path, const std::string& content) {
    if (IsSettingsFile(path)) {
        MarkWrite();
        if (RefuseWrites) {
            throw OpenError(path, FileFailure::ReadOnly);
        }
    }
    FileSystemWrapper::WriteInPlace(path, content);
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
