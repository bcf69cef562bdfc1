// A straightforward model of what folding a patch file into a client folder must give,
// kind by kind, computed from the files alone without any of the engine's code: which
// kinds are folded or refused, and their new files as the engine tests' models of the
// layouts (index + data, fixed groups, statics) have them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane::programs {

enum class FoldLayout { Statics, Indexed, Groups };

// A kind of patch: its FileId, how its files are laid out, and their names in lower case
// (the index first).
struct FoldKind {
    std::string Kind;
    std::uint32_t FileId;
    FoldLayout Layout;
    std::vector<std::string> Files;
};

// map, statics, art, anim, sound, texmaps, gumps, multi, skills, tiledata, animdata.
const std::vector<FoldKind>& FoldKinds();

// A folder's files by their names in lower case: each with its name as spelt and its bytes.
struct FolderFile {
    std::string Name;
    std::string Bytes;
};
using Folder = std::map<std::string, FolderFile>;

// Every file of `dir` (not its subfolders).
Folder ReadFolder(const std::string& dir);

// "" when `now` holds exactly the files of `expected`, name for name, byte for byte;
// otherwise what differs, file by file.
std::string FolderDifference(const Folder& now, const Folder& expected);

// What a fold must do to one kind.
struct KindFold {
    enum Result { NoPatches, Missing, Refused, Folded };
    Result Outcome = NoPatches;
    std::uint32_t Entries = 0;       // of the kind's FileId in the patch file
    std::vector<std::string> Files;  // Folded: the new bytes of its files, in FoldKinds' order
    // Folded index + data kinds and statics: the new index's records, how many took a
    // patch's data, were emptied by a patch of Length 0, kept their old data, are empty
    // (as before, or added by the index's growth), lie beyond the old index's end; and the
    // new data file's size.
    std::uint64_t Records = 0, Patched = 0, Emptied = 0, Copied = 0, Empty = 0, Added = 0;
    std::uint64_t DataSize = 0;
    // Folded fixed-group kinds: the file's groups and how many took a patch's bytes.
    std::uint64_t Groups = 0, Replaced = 0;
};

// The fold of `patch` into `folder`, by kind name. Refused stands for every input the
// model finds broken (a size off the layout, a group patch of another length or outside
// the file, data outside its file, an index past 16,777,216 records).
std::map<std::string, KindFold> ExpectedFold(const std::string& patch, const Folder& folder);

// `folder` with the files of every folded kind replaced by their new bytes.
Folder FoldedFolder(Folder folder, const std::map<std::string, KindFold>& fold);

// The files of one kind in `folder` as they stand, in FoldKinds' order.
std::vector<std::string> KindFiles(const Folder& folder, const FoldKind& kind);

}  // namespace quorvane::programs
