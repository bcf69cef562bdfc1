// The settings store: a small ini file read and written through the engine's file layer.
//
// The store holds only the file's name. Every read and every write goes to the file at
// once, resolving the name against the current directory of that moment; the name is
// never turned into a full path.
//
// Reading rules:
// - A UTF-8 byte order mark at the start of the file is skipped.
// - A file that starts with a UTF-16 byte order mark (little or big endian) is UTF-16 text:
//   it is read as the rules below say of its characters, and its values come back in the
//   program's 8-bit text (codepage.h: the ANSI code page on Windows, UTF-8 elsewhere). A
//   write keeps it UTF-16, in its byte order, and every other character as it was.
// - Lines end at LF; a CR directly before the LF (or at the very end of the file) belongs
//   to the line ending, never to a value.
// - Blank lines and lines whose first non-blank character is ';' are comments.
// - A line whose first non-blank character is '[' and which holds a ']' starts a section;
//   its name is the text between them without surrounding blanks.
// - Any other line that holds '=' is a key line: the key is the text before the first
//   '=' without surrounding blanks; the value is the text after it without surrounding
//   blanks and without one pair of enclosing quotes (double or single), if any.
// - Section and key names match without regard to the case of ASCII letters. Where a
//   name occurs more than once, the first key line of a matching section counts.
//
// Writing rules: a write replaces that one key line with `key=value`, keeping its line
// ending; a missing key is added after the last key line of the section (or after its
// header), a missing section at the end of the file, in the file's line-ending style (a
// last line without a line ending gets one first). A value that reading would change
// (blanks at either end, enclosing quotes) is written inside double quotes, so every value
// reads back byte for byte. Every other byte of the file stays as it was.
//
// Where the file goes: a symbolic link at the name stays a link, and the file it points at
// is written. An existing file is rewritten through a flushed temporary file beside it
// (<name>.tmp) that is then atomically renamed onto it, so a write cut off at any point
// leaves either the old file or the new one. Where that would change what the file is (it
// has other names, or belongs to another user), its folder refuses the rename or the
// temporary name would be too long for the system, the new content is written into the
// file itself and flushed, as a plain write does. A file that
// does not exist yet is created in place, as there is nothing to lose.
#pragma once

#include <cstddef>
#include <string>

#include "engine/file.h"

namespace quorvane {

// The settings file of the program: brakt.ini in the current directory, as the program
// names it on this platform (".\\brakt.ini" on Windows, "./brakt.ini" elsewhere).
extern const char* const SettingsFileName;

class TIniFile {
  public:
    // The store of `fileName` on the platform's file system.
    explicit TIniFile(std::string fileName);
    // The store of `fileName` on `fileSystem`, which must outlive the store.
    TIniFile(std::string fileName, FileSystem& fileSystem);

    const std::string& FileName() const { return fileName_; }

    // Longest value that ReadString returns; a longer stored value comes back cut to its
    // first MaxValueLength bytes.
    static constexpr std::size_t MaxValueLength = 2047;

    // The value of `key` in `section`, or `defaultValue` where the file, the section or
    // the key is missing or the file cannot be read. Raises Exception "The value of <key>
    // in <file name> has characters that this system's code page cannot show" where a
    // UTF-16 file's value has no form in the program's 8-bit text; nothing else.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // Stores `value` under `key` in `section`, creating the file, the section and the key
    // where they are missing. Raises Exception "Unable to write to <file name>" when the
    // write is refused (the file cannot be read or written, the value holds a line break
    // that would split its line, or a UTF-16 file cannot hold it as Unicode), and
    // "Unable to write to <file name>. <reason>" where a file to be created would have a
    // name too long for the system (CheckNewPath; a temporary name too long makes the store
    // write into the file itself instead); the old file then stays as it was, except where a write
    // into the file itself failed part way.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

  private:
    // Raises Exception "Unable to write to <file name>. <reason>" where a new file at `path`
    // would have a name too long for the system (CheckNewPath gives the reason).
    void CheckNewPathFor(const std::string& path) const;

    // Rewrites the existing file at `path` through a temporary file and a rename; false,
    // with nothing changed, where that cannot be done without changing what the file is.
    bool ReplaceAtomically(const std::string& path, const std::string& content);

    std::string fileName_;
    FileSystem* fileSystem_;
};

}  // namespace quorvane
