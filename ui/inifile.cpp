#include "inifile.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exceptions.h"
#include "engine/text.h"

namespace quorvane {

#if defined(_WIN32)
const char* const SettingsFileName = ".\\brakt.ini";
#else
const char* const SettingsFileName = "./brakt.ini";
#endif

namespace {

// Line ending of a file that has none yet: the platform's text convention.
#if defined(_WIN32)
constexpr std::string_view NativeLineEnding = "\r\n";
#else
constexpr std::string_view NativeLineEnding = "\n";
#endif

// One line of the file as byte positions: [begin, contentEnd) is its text,
// [contentEnd, next) its line ending (empty for a last line without one).
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t next;
};

// A byte order mark that an editor may have put at the start of a UTF-8 file.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    // The mark is no part of the first line; it stays in the file untouched.
    std::size_t begin = text.starts_with(Utf8Bom) ? Utf8Bom.size() : 0;
    while (begin < text.size()) {
        std::size_t newline = text.find('\n', begin);
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        if (end > begin && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name
    std::string_view value;  // key lines only
};

ParsedLine ParseLine(std::string_view line) {
    std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') {
        return {};
    }
    if (trimmed.front() == '[') {
        std::size_t close = trimmed.find(']');
        if (close == std::string_view::npos) {
            return {};
        }
        return {LineKind::Section, TrimBlanks(trimmed.substr(1, close - 1)), {}};
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return {};
    }
    return {LineKind::Key, TrimBlanks(line.substr(0, equals)), line.substr(equals + 1)};
}

// Where a key is, or where it would go.
struct KeyLocation {
    std::optional<std::size_t> keyLine;   // the key's line
    std::optional<std::size_t> lastLine;  // header or last key line of the first matching section
    std::string_view value;               // the key's value, where found
};

KeyLocation FindKey(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                    std::string_view key) {
    KeyLocation location;
    bool inSection = false;
    bool inFirstSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine parsed =
            ParseLine(text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin));
        if (parsed.kind == LineKind::Section) {
            inSection = SameWithoutCase(parsed.name, section);
            inFirstSection = inSection && !location.lastLine;
            if (inFirstSection) {
                location.lastLine = i;
            }
        } else if (parsed.kind == LineKind::Key && inSection) {
            if (SameWithoutCase(parsed.name, key)) {
                location.keyLine = i;
                location.value = parsed.value;
                return location;
            }
            if (inFirstSection) {
                location.lastLine = i;
            }
        }
    }
    return location;
}

// The file's line-ending style, taken from its first line ending.
std::string_view LineEndingOf(std::string_view text) {
    std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
        return NativeLineEnding;
    }
    return newline > 0 && text[newline - 1] == '\r' ? std::string_view("\r\n")
                                                    : std::string_view("\n");
}

// What completes an unterminated last line before more lines follow: a lone CR at the
// end becomes CRLF.
std::string_view CompletionOf(std::string_view text, std::string_view lineEnding) {
    if (text.empty() || text == Utf8Bom || text.back() == '\n') {
        return {};
    }
    return text.back() == '\r' ? std::string_view("\n") : lineEnding;
}

std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
    std::vector<Line> lines = SplitLines(text);
    KeyLocation location = FindKey(text, lines, section, key);
    std::string keyLine = std::string(key) + "=" + std::string(value);
    std::string result;
    result.reserve(text.size() + keyLine.size() + section.size() + 8);

    if (location.keyLine) {
        const Line& line = lines[*location.keyLine];
        result.append(text.substr(0, line.begin));
        result.append(keyLine);
        result.append(text.substr(line.contentEnd));
        return result;
    }

    std::string_view lineEnding = LineEndingOf(text);
    if (location.lastLine) {
        std::size_t insertAt = lines[*location.lastLine].next;
        std::string_view head = text.substr(0, insertAt);
        result.append(head);
        result.append(CompletionOf(head, lineEnding));
        result.append(keyLine);
        result.append(lineEnding);
        result.append(text.substr(insertAt));
        return result;
    }

    result.append(text);
    result.append(CompletionOf(text, lineEnding));
    result.append("[");
    result.append(section);
    result.append("]");
    result.append(lineEnding);
    result.append(keyLine);
    result.append(lineEnding);
    return result;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// True when the value is enclosed in one pair of matching quotes.
bool IsQuoted(std::string_view value) {
    return value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
}

// A stored value as it reads: without the blanks around it and without one pair of
// enclosing quotes, so a hand-written `key = "C:\UO\verdata.mul"` reads as the path.
std::string_view ReadValue(std::string_view stored) {
    stored = TrimBlanks(stored);
    if (IsQuoted(stored)) {
        stored = stored.substr(1, stored.size() - 2);
    }
    return stored;
}

// The form of `value` that reads back as `value`: the value itself, or, where reading would
// drop its outer blanks or quotes, the value inside a pair of double quotes.
std::string StoredValue(std::string_view value) {
    if (TrimBlanks(value) == value && !IsQuoted(value)) {
        return std::string(value);
    }
    // Appended piece by piece: mingw's GCC 12 warns falsely of overlapping copies (-Wrestrict)
    // for the quote-plus-string form.
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    quoted += value;
    quoted += '"';
    return quoted;
}

// Names and values that the line form can hold unchanged: no line breaks anywhere, and
// names that read back as themselves.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
    auto hasLineBreak = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) {
        return false;
    }
    if (section.find(']') != std::string_view::npos || TrimBlanks(section) != section) {
        return false;
    }
    return !key.empty() && TrimBlanks(key) == key && key.find('=') == std::string_view::npos &&
           key.front() != '[' && key.front() != ';';
}

std::string ReadWholeFile(FileSystem& fileSystem, const std::string& path) {
    std::unique_ptr<ReadableFile> file = fileSystem.OpenExclusive(path);
    std::string content;
    char buffer[65536];
    for (;;) {
        std::size_t count = file->ReadAt(content.size(), buffer, sizeof buffer);
        if (count == 0) {
            return content;
        }
        content.append(buffer, count);
    }
}

// Removes a file this store made, where a write failed; a failure here changes nothing
// about the failure being reported.
void RemoveQuietly(FileSystem& fileSystem, const std::string& path) {
    try {
        fileSystem.Remove(path);
    } catch (const Exception&) {
    }
}

// Writes `content` to a new file at `path`, with the permissions of `model`, and flushes
// it to the disk. A write that fails after the file was made removes it again.
void WriteNewFile(FileSystem& fileSystem, const std::string& path, const std::string& model,
                  std::string_view content) {
    std::unique_ptr<WritableFile> file = fileSystem.CreateExclusive(path, model);
    try {
        WriteFully(*file, content.data(), content.size());
        file->Sync();
    } catch (const Exception&) {
        file.reset();
        RemoveQuietly(fileSystem, path);
        throw;
    }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : TIniFile(std::move(fileName), DefaultFileSystem()) {}

TIniFile::TIniFile(std::string fileName, FileSystem& fileSystem)
    : fileName_(std::move(fileName)), fileSystem_(&fileSystem) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string content;
    try {
        const std::string path = fileSystem_->ResolveLink(fileName_);
        if (!fileSystem_->FileExists(path)) {
            return defaultValue;
        }
        content = ReadWholeFile(*fileSystem_, path);
    } catch (const Exception&) {
        return defaultValue;
    }
    std::vector<Line> lines = SplitLines(content);
    KeyLocation location = FindKey(content, lines, section, key);
    if (!location.keyLine) {
        return defaultValue;
    }
    return std::string(ReadValue(location.value).substr(0, MaxValueLength));
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    if (!Writable(section, key, value)) {
        throw Exception("Unable to write to " + fileName_);
    }
    try {
        // A symbolic link stays and the file it names is written, in its own folder.
        const std::string path = fileSystem_->ResolveLink(fileName_);
        const std::string stored = StoredValue(value);
        if (!fileSystem_->FileExists(path)) {
            // No old content to protect: the file is created in place. A name that cannot
            // be created (a folder, a missing folder) or a write that fails leaves nothing
            // behind.
            WriteNewFile(*fileSystem_, path, "", WithValue("", section, key, stored));
            fileSystem_->SyncFolderOf(path);
            return;
        }
        const std::string updated =
            WithValue(ReadWholeFile(*fileSystem_, path), section, key, stored);
        if (!ReplaceAtomically(path, updated)) {
            // The file cannot be replaced without changing what it is, or its folder does
            // not allow it: the content goes into the file itself, as a plain write would.
            fileSystem_->WriteInPlace(path, updated);
        }
    } catch (const Exception&) {
        throw Exception("Unable to write to " + fileName_);
    }
}

bool TIniFile::ReplaceAtomically(const std::string& path, const std::string& content) {
    // A file with other names or of another user would lose them or its owner. A read-only
    // file or a folder that forbids the rename refuses; the temporary file lies in the same
    // folder, so the file itself stands in for it.
    if (fileSystem_->IsShared(path)) {
        return false;
    }
    try {
        fileSystem_->CheckReplaceable(path, path);
    } catch (const Exception&) {
        return false;
    }
    // The new content goes to a file beside the old one and takes its name in one step, so
    // a crash or a full disk leaves the old file or the new one, never a half-written one.
    // The new file takes the old one's permissions. A temporary name that cannot be made
    // (a file of another user left there) leaves the write in place to the caller.
    const std::string temporaryName = path + ".tmp";
    std::unique_ptr<WritableFile> file;
    try {
        file = fileSystem_->CreateExclusive(temporaryName, path);
    } catch (const EFCreateError&) {
        return false;
    }
    try {
        WriteFully(*file, content.data(), content.size());
        file->Sync();
        file.reset();
        fileSystem_->Replace(temporaryName, path);
    } catch (const Exception&) {
        file.reset();
        RemoveQuietly(*fileSystem_, temporaryName);
        throw;
    }
    fileSystem_->SyncFolderOf(path);
    return true;
}

}  // namespace quorvane
