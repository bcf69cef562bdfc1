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
constexpr std::uint64_t MaxRecords = 16777216;

std::uint32_t Number(const std::string& bytes, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void Append32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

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
    const std::uint64_t count = Number(patch, 0);
    if (4 + count * 20 > patch.size()) {
        return false;
    }
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::uint64_t at = 4 + j * 20;
        const Entry e{Number(patch, at), Number(patch, at + 4), Number(patch, at + 8),
                      Number(patch, at + 12), Number(patch, at + 16)};
        if (e.FileId != fileId) {
            continue;
        }
        if (e.Length > 0 && std::uint64_t{e.Offset} + e.Length > patch.size()) {
            return false;
        }
        out.push_back(e);
    }
    return true;
}

// An index + data pair: records in index order, data back to back; a patched record takes
// the entry's bytes, Length and Extra; Length 0 gives twelve bytes 0xFF; an old empty
// record stays as it was; a record beyond the old end that no patch names is empty.
bool FoldIndexed(const std::string& patch, const std::vector<Entry>& entries,
                 const std::string& index, const std::string& data, KindFold& out) {
    if (index.size() % 12 != 0) {
        return false;
    }
    const std::uint64_t oldRecords = index.size() / 12;
    std::map<std::uint32_t, Entry> last;
    std::uint64_t records = oldRecords;
    for (const Entry& e : entries) {
        last[e.Block] = e;
        records = std::max<std::uint64_t>(records, std::uint64_t{e.Block} + 1);
    }
    if (records > MaxRecords) {
        return false;
    }
    std::string newIndex, newData;
    for (std::uint64_t r = 0; r < records; ++r) {
        const auto patched = last.find(static_cast<std::uint32_t>(r));
        if (patched != last.end()) {
            const Entry& e = patched->second;
            if (e.Length == 0) {
                newIndex.append(12, '\xFF');
                ++out.Emptied;
                continue;
            }
            Append32(newIndex, static_cast<std::uint32_t>(newData.size()));
            Append32(newIndex, e.Length);
            Append32(newIndex, e.Extra);
            newData.append(patch, e.Offset, e.Length);
            ++out.Patched;
            continue;
        }
        if (r >= oldRecords) {
            newIndex.append(12, '\xFF');
            ++out.Empty;
            continue;
        }
        const std::uint32_t offset = Number(index, r * 12), length = Number(index, r * 12 + 4);
        if (offset == Empty || length == 0 || length == Empty) {
            newIndex.append(index, r * 12, 12);
            ++out.Empty;
            continue;
        }
        ++out.Copied;
        if (std::uint64_t{offset} + length > data.size()) {
            return false;
        }
        Append32(newIndex, static_cast<std::uint32_t>(newData.size()));
        Append32(newIndex, length);
        newIndex.append(index, r * 12 + 8, 4);
        newData.append(data, offset, length);
    }
    out.Files = {newIndex, newData};
    out.Records = records;
    out.Added = records - oldRecords;
    out.DataSize = newData.size();
    return true;
}

// Where group `block` lies and how long it is, for a file of `size` bytes; false when the
// size does not fit the layout.
bool GroupLayout(std::uint32_t fileId, std::uint64_t size, std::uint64_t block, std::uint64_t& at,
                 std::uint64_t& length) {
    if (fileId == 30) {
        if (size < 428032 || (size - 428032) % 1188 != 0) {
            return false;
        }
        at = block < 512 ? block * 836 : 428032 + (block - 512) * 1188;
        length = block < 512 ? 836 : 1188;
        return true;
    }
    length = fileId == 0 ? 196 : 548;
    at = block * length;
    return size % length == 0;
}

bool FoldGroups(const std::string& patch, const FoldKind& kind, const std::vector<Entry>& entries,
                const std::string& file, KindFold& out) {
    std::uint64_t at = 0, length = 0;
    if (!GroupLayout(kind.FileId, file.size(), 0, at, length)) {
        return false;
    }
    std::string folded = file;
    std::set<std::uint32_t> replaced;
    for (const Entry& e : entries) {
        GroupLayout(kind.FileId, file.size(), e.Block, at, length);
        if (e.Length != length || at + length > file.size()) {
            return false;
        }
        folded.replace(at, length, patch, e.Offset, e.Length);
        replaced.insert(e.Block);
    }
    out.Files = {folded};
    out.Groups = kind.FileId == 30 ? 512 + (file.size() - 428032) / 1188 : file.size() / length;
    out.Replaced = replaced.size();
    return true;
}

}  // namespace

const std::vector<FoldKind>& FoldKinds() {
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
        bytes << in.rdbuf();
        const std::string name = entry.path().filename().string();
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
        files.push_back(found == folder.end() ? std::string() : found->second.Bytes);
    }
    return files;
}

std::map<std::string, KindFold> ExpectedFold(const std::string& patch, const Folder& folder) {
    std::map<std::string, KindFold> fold;
    for (const FoldKind& kind : FoldKinds()) {
        KindFold& out = fold[kind.Kind];
        std::vector<Entry> entries;
        const bool readable = EntriesOf(patch, kind.FileId, entries);
        out.Entries = static_cast<std::uint32_t>(entries.size());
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
            const auto bytes = [](const std::string& s) {
                return testing::Bytes(s.begin(), s.end());
            };
            const testing::Statics model =
                testing::ExpectedConversion(bytes(patch), bytes(files[0]), bytes(files[1]));
            out.Files = {std::string(model.Index.begin(), model.Index.end()),
                         std::string(model.Data.begin(), model.Data.end())};
            out.Records = model.Index.size() / 12;
            out.Patched = model.Patched;
            out.Copied = model.Copied;
            out.Empty = model.Empty;
            out.DataSize = model.Data.size();
        } else if (folded && kind.Layout == FoldLayout::Indexed) {
            folded = FoldIndexed(patch, entries, files[0], files[1], out);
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
            folder[kind.Files[i]].Bytes = k.Files[i];
        }
    }
    return folder;
}

}  // namespace quorvane::programs
