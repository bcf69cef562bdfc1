/*
 * Gives the window tests their fixture and a file system that records how the form uses its
 * settings file. The form is built on the spy, so each of its settings operations passes through
 * the spy's overrides: an existence check opens a log entry with the texts then in the fields, and
 * a later create or in-place write turns that entry into a write. With RefuseWrites set, the same
 * overrides throw instead of writing. SetUp has to run before a form is created, and CreateForm
 * before ShowForm.
 */
#include "support.h"

#include <algorithm>
#include <fstream>
#include <iterator>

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
    // Form is null until CreateForm has set it, so an access made while the form is being
    // constructed is logged with empty texts.
    Log.push_back({false, Form != nullptr ? Form->Edit1->Text() : "",
                   Form != nullptr ? Form->Edit3->Text() : "",
                   Form != nullptr ? Form->Edit4->Text() : ""});
}

void SettingsSpy::MarkWrite() {
    if (!Log.empty()) {
        // Sets a flag on the latest entry instead of adding one, so an operation that passes
        // several of these overrides still counts as one write.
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
    // An exact match, unlike IsSettingsFile: asking about the temporary companion must not open an
    // entry of its own.
    if (path == SettingsFileName) {
        Begin();
    }
    return FileSystemWrapper::FileExists(path);
}

std::unique_ptr<WritableFile> SettingsSpy::CreateExclusive(const std::string& path,
                                                           const std::string& model) {
    if (IsSettingsFile(path)) {
        // Marked before the refusal, so a refused write is counted in the log as well.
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

std::uint64_t SettingsSpy::FreeSpace(const std::string& folder) {
    // Asks the default file system directly instead of going through the base class.
    return DefaultFileSystem().FreeSpace(folder);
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
    current_.emplace();
    folder_ = current_->Dir().Path();
    // Discards boxes recorded before this test, so that a test sees only its own.
    Boxes();
}

void WindowTest::TearDown() {
    // The form goes first, while the test's folder is still in place.
    form_.reset();
    current_.reset();
}

void WindowTest::CreateForm() {
    form_ = std::make_unique<TForm1>(Application, spy_);
    spy_.Form = form_.get();
}

void WindowTest::ShowForm() {
    // A failed ASSERT leaves only this method; the test that called it carries on.
    ASSERT_TRUE(ShowAndWaitUntilActive(*form_));
}

std::vector<TErrorBox> WindowTest::Boxes() {
    return Application->TakeRecordedErrorBoxes();
}

void WindowTest::WriteSettings(const std::string& content) {
    // Binary mode keeps the line ends exactly as given, and an existing file is replaced.
    std::ofstream(folder_ / "brakt.ini", std::ios::binary) << content;
}

std::string WindowTest::ReadSettings() const {
    std::ifstream in(folder_ / "brakt.ini", std::ios::binary);
    // A missing file reads as an empty string.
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
        // On Windows a new settings file has CRLF line ends, so "a\n" is expected as the three
        // characters a, CR, LF.
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return lines;
#else
    return text;
#endif
}

}  // namespace quorvane::uitest
