/*
 * Computes, from the raw bytes of a patch file and a client folder, how each kind of patch should
 * end, so that a test can hold a fold's result against it. The patch is parsed into entries and
 * their ranges are checked first; the fixture's rewrites then produce the new bytes and the
 * counts. One table of kinds drives both the prediction and its application to a folder. Its
 * lower-case file names are the keys of a Folder, so a folder must be built with the same
 * lowering, and the order of a kind's files, index before data, pairs names with bytes throughout.
 */
#include "tests/cli/fold_model.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fixture.h"

namespace quorvane::programs {

namespace {

constexpr std::uint32_t Empty = 0xFFFFFFFF;
// An index of exactly this many records passes and one more is refused. Growth follows the largest
// Block a patch names, so without a limit a Block of 0xFFFFFFFE would ask for 4294967295 records
// of 12 bytes.
constexpr std::uint64_t MaxRecords = 16777216;

// Assembles a little-endian number: the bytes 01 02 00 00 give 513. Nothing is checked here, so
// the caller must have made sure that at + 4 does not pass the end. Reading through unsigned char
// keeps bytes from 0x80 up from being sign-extended.
std::uint32_t Number(const std::string& bytes, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// One 20-byte row of the table. EntriesOf fills it by position, so the members must stay in the
// order of the file's five numbers.
struct Entry {
    std::uint32_t FileId, Block, Offset, Length, Extra;
};

std::string Lower(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// The entries of `fileId` in table order; false when the table or an entry's data lies
// outside the file.
bool EntriesOf(const std::string& patch, std::uint32_t fileId, std::vector<Entry>& out) {
    if (patch.size() < 4) {
        return false;
    }
    // A 64-bit count keeps the product below from wrapping: the largest count, 4294967295, needs
    // 85899345904 bytes.
    const std::uint64_t count = Number(patch, 0);
    if (4 + count * 20 > patch.size()) {
        return false;
    }
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::uint64_t at = 4 + j * 20;
        const Entry e{Number(patch, at), Number(patch, at + 4), Number(patch, at + 8),
                      Number(patch, at + 12), Number(patch, at + 16)};
        // Rows of other kinds are passed over before their range is checked, so a row with bad
        // data refuses its own kind alone.
        if (e.FileId != fileId) {
            continue;
        }
        // A row of Length 0 carries no data, so its Offset may be anything. On failure, out keeps
        // the rows found before the bad one.
        if (e.Length > 0 && std::uint64_t{e.Offset} + e.Length > patch.size()) {
            return false;
        }
        out.push_back(e);
    }
    return true;
}

// The new index and data file of the fixture's model by `rules`, and its counts.
void ModelRewrite(const std::string& patch, const FoldKind& kind, const std::string& index,
                  const std::string& data, testing::IndexDataRules rules, KindFold& out) {
    const testing::Bytes patchBytes = testing::BytesOf(patch);
    const testing::IndexDataFold model =
        testing::RewriteIndexData(testing::LastPatches(patchBytes, kind.FileId),
                                  testing::BytesOf(index), testing::BytesOf(data), rules);
    out.Files = {testing::TextOf(model.Index), testing::TextOf(model.Data)};
    out.Records = model.Index.size() / 12;
    out.Patched = model.Patched;
    out.Emptied = model.Emptied;
    out.Copied = model.Copied;
    out.Empty = model.Empty;
    out.Added = model.Added;
    out.DataSize = model.Data.size();
}

// An index + data pair, rewritten by the fixture's model of the layout. Refused: an index
// that is not whole records, one grown past MaxRecords, a kept record whose data lies
// outside the data file.
bool FoldIndexed(const std::string& patch, const FoldKind& kind, const std::vector<Entry>& entries,
                 const std::string& index, const std::string& data, KindFold& out) {
    if (index.size() % 12 != 0) {
        return false;
    }
    const std::uint64_t oldRecords = index.size() / 12;
    std::set<std::uint32_t> patched;
    std::uint64_t records = oldRecords;
    for (const Entry& e : entries) {
        patched.insert(e.Block);
        // Widening Block before adding 1 keeps 0xFFFFFFFF from wrapping to 0. With 4 old records
        // and patches for blocks 1 and 6 this ends at 7.
        records = std::max<std::uint64_t>(records, std::uint64_t{e.Block} + 1);
    }
    if (records > MaxRecords) {
        return false;
    }
    for (std::uint64_t r = 0; r < oldRecords; ++r) {
        const std::uint32_t offset = Number(index, r * 12), length = Number(index, r * 12 + 4);
        const bool empty = offset == Empty || length == 0 || length == Empty;
        // Empty records and those a patch names are exempt, since their old data is not carried
        // over. Narrowing r loses nothing: oldRecords is at most MaxRecords by now.
        if (!empty && patched.count(static_cast<std::uint32_t>(r)) == 0 &&
            std::uint64_t{offset} + length > data.size()) {
            return false;
        }
    }
    ModelRewrite(patch, kind, index, data, testing::IndexedRules, out);
    return true;
}

// The file's groups for a file of `size` bytes; false when the size does not fit the layout.
bool GroupCount(const FoldKind& kind, std::uint64_t size, std::uint64_t& groups) {
    if (kind.FileId == 30) {
        // The size is compared first because the subtraction is unsigned and would wrap for a
        // shorter file. A file of 430408 bytes has 2376 left after the first 512 groups, two of
        // 1188, which makes 514.
        if (size < 428032 || (size - 428032) % 1188 != 0) {
            return false;
        }
        groups = 512 + (size - 428032) / 1188;
        return true;
    }
    // Group 0's length stands for all groups here: a map of 1568 bytes has 8 of 196. An empty file
    // passes with 0 groups, and a patch for it then fails the range check in FoldGroups.
    const std::uint64_t length = testing::ExpectedGroupLength(kind.Kind, 0);
    groups = size / length;
    return size % length == 0;
}

// A fixed-group file, rewritten by the fixture's model of the layout. Refused: a size off
// the layout, a patch of another length than its group or outside the file.
bool FoldGroups(const std::string& patch, const FoldKind& kind, const std::vector<Entry>& entries,
                const std::string& file, KindFold& out) {
    std::uint64_t groups = 0;
    if (!GroupCount(kind, file.size(), groups)) {
        return false;
    }
    std::set<std::uint32_t> replaced;
    for (const Entry& e : entries) {
        const std::uint64_t at = testing::ExpectedGroupOffset(kind.Kind, e.Block);
        const std::uint64_t length = testing::ExpectedGroupLength(kind.Kind, e.Block);
        // In this model a group file does not grow and a group cannot be emptied: a patch of
        // Length 0 differs from the group's length and refuses the whole kind.
        if (e.Length != length || at + length > file.size()) {
            return false;
        }
        replaced.insert(e.Block);
    }
    out.Files = {testing::TextOf(testing::ExpectedGroupFold(
        testing::BytesOf(patch), testing::BytesOf(file), kind.Kind, kind.FileId))};
    out.Groups = groups;
    // Two patches for one group count once here, but twice in Entries.
    out.Replaced = replaced.size();
    return true;
}

}  // namespace

const std::vector<FoldKind>& FoldKinds() {
    // The file names are looked up in a Folder as they stand, so one with a capital would not be
    // found and its kind would come out as Missing.
    static const std::vector<FoldKind> kinds = {
        {"map", 0, FoldLayout::Groups, {"map0.mul"}},
        {"statics", 2, FoldLayout::Statics, {"staidx0.mul", "statics0.mul"}},
        {"art", 4, FoldLayout::Indexed, {"artidx.mul", "art.mul"}},
        {"anim", 6, FoldLayout::Indexed, {"anim.idx", "anim.mul"}},
        {"sound", 8, FoldLayout::Indexed, {"soundidx.mul", "sound.mul"}},
        {"texmaps", 10, FoldLayout::Indexed, {"texidx.mul", "texmaps.mul"}},
        {"gumps", 12, FoldLayout::Indexed, {"gumpidx.mul", "gumpart.mul"}},
        {"multi", 14, FoldLayout::Indexed, {"multi.idx", "multi.mul"}},
        {"skills", 16, FoldLayout::Indexed, {"skills.idx", "skills.mul"}},
        {"tiledata", 30, FoldLayout::Groups, {"tiledata.mul"}},
        {"animdata", 31, FoldLayout::Groups, {"animdata.mul"}},
    };
    return kinds;
}

Folder ReadFolder(const std::string& dir) {
    Folder folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " + entry.path().string());
        }
        std::ostringstream bytes;
        // For an empty file this insertion sets failbit on bytes, as no character was inserted;
        // str() still gives the empty string that is wanted.
        bytes << in.rdbuf();
        const std::string name = entry.path().filename().string();
        // Of two names that differ only in case the one listed later replaces the other, and the
        // order of a directory listing is unspecified.
        folder[Lower(name)] = {name, bytes.str()};
    }
    return folder;
}

std::string FolderDifference(const Folder& now, const Folder& expected) {
    std::string difference;
    for (const auto& [key, file] : expected) {
        const auto found = now.find(key);
        if (found == now.end()) {
            difference += file.Name + " is missing; ";
        } else if (found->second.Name != file.Name) {
            // Spelling is compared before content, so a file that differs in both is reported for
            // its spelling alone.
            difference += file.Name + " is spelt " + found->second.Name + "; ";
        } else if (found->second.Bytes != file.Bytes) {
            difference += file.Name + " differs; ";
        }
    }
    for (const auto& [key, file] : now) {
        if (expected.count(key) == 0) {
            difference += file.Name + " is left over; ";
        }
    }
    return difference;
}

std::vector<std::string> KindFiles(const Folder& folder, const FoldKind& kind) {
    std::vector<std::string> files;
    for (const std::string& name : kind.Files) {
        const auto found = folder.find(name);
        // An absent file becomes an empty string, to keep the positions in step with kind.Files. A
        // caller that must tell absent from empty checks the folder first, as ExpectedFold does.
        files.push_back(found == folder.end() ? std::string() : found->second.Bytes);
    }
    return files;
}

std::map<std::string, KindFold> ExpectedFold(const std::string& patch, const Folder& folder) {
    std::map<std::string, KindFold> fold;
    for (const FoldKind& kind : FoldKinds()) {
        // Creating the result up front gives every kind an entry, skipped ones included, which the
        // at() in FoldedFolder relies on.
        KindFold& out = fold[kind.Kind];
        std::vector<Entry> entries;
        const bool readable = EntriesOf(patch, kind.FileId, entries);
        out.Entries = static_cast<std::uint32_t>(entries.size());
        // An unreadable table can leave entries empty too, so readable keeps it from passing as a
        // kind without patches. Such a kind ends as Refused, or as Missing when files are absent.
        if (readable && entries.empty()) {
            out.Outcome = KindFold::NoPatches;
            continue;
        }
        bool present = true;
        for (const std::string& name : kind.Files) {
            present = present && folder.count(name) == 1;
        }
        if (!present) {
            out.Outcome = KindFold::Missing;
            continue;
        }
        const std::vector<std::string> files = KindFiles(folder, kind);
        bool folded = readable;
        if (folded && kind.Layout == FoldLayout::Statics) {
            ModelRewrite(patch, kind, files[0], files[1], testing::StaticsRules, out);
            // The statics' summary counts a block that a patch emptied as empty.
            out.Empty += out.Emptied;
            // Cleared after the sum, so that an emptied block is not counted under two headings.
            out.Emptied = 0;
        } else if (folded && kind.Layout == FoldLayout::Indexed) {
            folded = FoldIndexed(patch, kind, entries, files[0], files[1], out);
        } else if (folded) {
            folded = FoldGroups(patch, kind, entries, files[0], out);
        }
        out.Outcome = folded ? KindFold::Folded : KindFold::Refused;
    }
    return fold;
}

Folder FoldedFolder(Folder folder, const std::map<std::string, KindFold>& fold) {
    for (const FoldKind& kind : FoldKinds()) {
        const KindFold& k = fold.at(kind.Kind);
        if (k.Outcome != KindFold::Folded) {
            continue;
        }
        for (std::size_t i = 0; i < kind.Files.size(); ++i) {
            // Only the bytes change; the name keeps the folder's spelling. A Folded kind had all
            // its files, so [] finds an entry instead of adding one, provided the fold was
            // computed from this same folder.
            folder[kind.Files[i]].Bytes = k.Files[i];
        }
    }
    return folder;
}

}  // namespace quorvane::programs
