#include "inifile.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codepage.h"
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

// How the file's text is stored: 8-bit text as it stands, or UTF-16 behind its byte order
// mark, as an editor saves "Unicode".
enum class Encoding { Bytes, Utf16LittleEndian, Utf16BigEndian };

// The file as the line rules read it. For UTF-16, `text` is the content after the mark as
// UTF-8 (a lone surrogate in the 3-byte form it would have, so that every unit comes back
// as it was) and `tail` the odd last byte, if any; for 8-bit text, the content itself.
struct FileText {
    Encoding encoding = Encoding::Bytes;
    std::string text;
    std::string tail;
};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

FileText Decode(std::string content) {
    FileText file;
    const bool little = content.starts_with("\xFF\xFE");
    if (!little && !content.starts_with("\xFE\xFF")) {
        file.text = std::move(content);
        return file;
    }
    file.encoding = little ? Encoding::Utf16LittleEndian : Encoding::Utf16BigEndian;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(content[i]);
        const auto second = static_cast<unsigned char>(content[i + 1]);
        return little ? first | (second << 8) : (first << 8) | second;
    };
    std::size_t i = 2;
    for (; i + 1 < content.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < content.size()) {
            const char32_t next = unit(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(file.text, c);
    }
    file.tail = content.substr(i);
    return file;
}

// The file's bytes for `text` in `encoding`, with the mark and tail it came with.
std::string Encode(Encoding encoding, std::string_view text, std::string_view tail) {
    if (encoding == Encoding::Bytes) {
        return std::string(text);
    }
    const bool little = encoding == Encoding::Utf16LittleEndian;
    std::string out;
    out.reserve(2 + text.size() * 2 + tail.size());
    auto put = [&](char32_t unit) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += little ? low : high;
        out += little ? high : low;
    };
    put(0xFEFF);
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t c = length == 1   ? byte
                     : length == 2 ? byte & 0x1F
                     : length == 3 ? byte & 0x0F
                                   : byte & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        i += length;
    }
    out.append(tail);
    return out;
}

// A name or value given in the program's 8-bit text, in the form of the file's text.
std::optional<std::string> InFileText(Encoding encoding, std::string_view text) {
    if (encoding == Encoding::Bytes) {
        return std::string(text);
    }
    return SettingsTextToUtf8(text);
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

// The store's failure to write, with the reason the system would give.
class WriteRefused : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace

// A new settings file whose name is too long for the system is refused before anything is
// made, saying so after the store's own words.
void TIniFile::CheckNewPathFor(const std::string& path) const {
    try {
        CheckNewPath(path);
    } catch (const Exception& e) {
        throw WriteRefused("Unable to write to " + fileName_ + ". " + e.Message());
    }
}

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
    const FileText file = Decode(std::move(content));
    const std::optional<std::string> fileSection = InFileText(file.encoding, section);
    const std::optional<std::string> fileKey = InFileText(file.encoding, key);
    if (!fileSection || !fileKey) {
        return defaultValue;
    }
    std::vector<Line> lines = SplitLines(file.text);
    KeyLocation location = FindKey(file.text, lines, *fileSection, *fileKey);
    if (!location.keyLine) {
        return defaultValue;
    }
    std::string value(ReadValue(location.value));
    if (file.encoding != Encoding::Bytes) {
        // A character the program's text cannot hold is reported, never replaced by a
        // look-alike or a question mark that would name another file.
        std::optional<std::string> converted = Utf8ToSettingsText(value);
        if (!converted) {
            throw Exception("The value of " + key + " in " + fileName_ +
                            " has characters that this system's code page cannot show");
        }
        value = std::move(*converted);
    }
    value.resize(std::min(value.size(), MaxValueLength));
    return value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    if (!Writable(section, key, value)) {
        throw Exception("Unable to write to " + fileName_);
    }
    try {
        // A symbolic link stays and the file it names is written, in its own folder.
        const std::string path = fileSystem_->ResolveLink(fileName_);
        if (!fileSystem_->FileExists(path)) {
            CheckNewPathFor(path);
            const std::string stored = StoredValue(value);
            // No old content to protect: the file is created in place. A name that cannot
            // be created (a folder, a missing folder) or a write that fails leaves nothing
            // behind.
            WriteNewFile(*fileSystem_, path, "", WithValue("", section, key, stored));
            fileSystem_->SyncFolderOf(path);
            return;
        }
        // The file keeps the encoding it has: UTF-16 stays UTF-16, in its byte order.
        const FileText file = Decode(ReadWholeFile(*fileSystem_, path));
        const std::optional<std::string> fileSection = InFileText(file.encoding, section);
        const std::optional<std::string> fileKey = InFileText(file.encoding, key);
        const std::optional<std::string> fileValue = InFileText(file.encoding, value);
        if (!fileSection || !fileKey || !fileValue) {
            throw Exception("no Unicode form for " + value);  // reported as a refused write
        }
        const std::string updated = Encode(
            file.encoding, WithValue(file.text, *fileSection, *fileKey, StoredValue(*fileValue)),
            file.tail);
        if (!ReplaceAtomically(path, updated)) {
            // The file cannot be replaced without changing what it is, or its folder does
            // not allow it: the content goes into the file itself, as a plain write would.
            fileSystem_->WriteInPlace(path, updated);
        }
    } catch (const WriteRefused&) {
        throw;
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
    try {
        CheckNewPath(temporaryName);
    } catch (const Exception&) {
        return false;  // a temporary name too long for the system: the file itself it is
    }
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
