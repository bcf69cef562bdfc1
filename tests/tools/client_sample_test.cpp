// quorvane-sample --client as a process: a deterministic client folder with the files of
// every kind of patch, and a patch file that has patches of every kind with the cases a
// fold must handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/fold.h"
#include "engine/formats.h"
#include "patch_table.h"
#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

std::string Lower(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// The folder's files: lower-case name -> every name spelt so.
std::map<std::string, std::vector<std::string>> Listing(const std::string& dir) {
    std::map<std::string, std::vector<std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        files[Lower(name)].push_back(name);
    }
    return files;
}

// The kinds of a client folder with their files, as the client names them.
struct IndexedKind {
    std::uint32_t FileId;
    const char* Index;
    const char* Data;
};
constexpr IndexedKind IndexedKinds[] = {
    {2, "staidx0.mul", "statics0.mul"}, {4, "artidx.mul", "art.mul"},
    {6, "anim.idx", "anim.mul"},        {8, "soundidx.mul", "sound.mul"},
    {10, "texidx.mul", "texmaps.mul"},  {12, "gumpidx.mul", "gumpart.mul"},
    {14, "multi.idx", "multi.mul"},     {16, "skills.idx", "skills.mul"},
};

// Size of the group `block` of a fixed-group kind; 0 for a block outside a file of `size`.
std::uint32_t GroupSize(std::uint32_t fileId, std::uint32_t block, std::uint64_t size) {
    std::uint64_t at = 0, length = 0;
    if (fileId == 0) {
        at = std::uint64_t{block} * 196, length = 196;
    } else if (fileId == 30) {
        at = block < 512 ? block * 836ull : 428032 + (block - 512ull) * 1188;
        length = block < 512 ? 836 : 1188;
    } else {
        at = std::uint64_t{block} * 548, length = 548;
    }
    return at + length <= size ? static_cast<std::uint32_t>(length) : 0;
}

const std::vector<std::string> SmallClient = {"--client", "--data-mb", "2", "--map-blocks", "512"};

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// Every file's name and bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        contents[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return contents;
}

TEST(ClientSample, SameSeedGivesSameFolderAnotherSeedAnother) {
    TempDir first, again, other;
    MakeSample(first.Path(), With(SmallClient, {"--seed", "3"}));
    MakeSample(again.Path(), With({"--seed", "3"}, SmallClient));
    MakeSample(other.Path(), With(SmallClient, {"--seed", "4"}));
    const auto a = Contents(first.Path()), b = Contents(again.Path()), c = Contents(other.Path());
    EXPECT_TRUE(a == b);
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(c.size(), 20u);
    // Another seed spells the names otherwise and fills the files otherwise.
    std::set<std::string> namesA, namesC;
    std::set<std::string> bytesA, bytesC;
    for (const auto& [name, bytes] : a) {
        namesA.insert(name), bytesA.insert(bytes);
    }
    for (const auto& [name, bytes] : c) {
        namesC.insert(name), bytesC.insert(bytes);
    }
    EXPECT_NE(namesA, namesC);
    std::vector<std::string> shared;
    std::set_intersection(bytesA.begin(), bytesA.end(), bytesC.begin(), bytesC.end(),
                          std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << shared.size() << " files alike";
}

// The patch file's data area is its entries' data and nothing else, for the three-file
// sample and for a client folder (whose entries share bytes): every entry's bytes lie
// after the table and inside the file, and together they cover the rest of the file
// without a gap or a byte left over.
TEST(SamplePatchFile, HoldsItsEntriesDataAndNothingElse) {
    const std::vector<std::vector<std::string>> runs = {
        {"--blocks", "2000", "--data-mb", "0.2", "--patches", "300"},
        With(SmallClient, {"--seed", "5"}),
    };
    for (const auto& options : runs) {
        SCOPED_TRACE(options.size() > 6 ? "client folder" : "three files");
        TempDir dir;
        MakeSample(dir.Path(), options);
        const std::string patch = ReadFile(dir / "verdata.mul");
        const std::vector<Entry> table = Table(patch);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const Entry& e : table) {
            if (e.Length > 0) {
                ranges.emplace_back(e.Offset, std::uint64_t{e.Offset} + e.Length);
            }
        }
        ASSERT_FALSE(ranges.empty());
        std::sort(ranges.begin(), ranges.end());
        std::uint64_t covered = 4 + 20 * std::uint64_t{table.size()};
        for (const auto& [start, end] : ranges) {
            ASSERT_LE(start, covered) << "a gap before byte " << start;
            ASSERT_GE(start, 4 + 20 * std::uint64_t{table.size()}) << "data inside the table";
            covered = std::max(covered, end);
        }
        EXPECT_EQ(covered, patch.size());
    }
}

// The folder has the files of every kind the fold knows, by the fold's own table, spelt
// in lower case, upper case and the mixed case of a copy from Windows; a fixed-group file
// holds whole groups of its kind's runs, every run but the last one complete.
TEST(ClientSample, FilesAreTheFoldsKindsInThreeSpellings) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "9"}));
    const auto listing = Listing(dir.Path());
    bool lowerSeen = false, upperSeen = false, mixedSeen = false;
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(std::string(kind.Name));
        for (std::size_t i = 0; i < kind.FileCount(); ++i) {
            const auto found = listing.find(std::string(kind.Files[i]));
            ASSERT_NE(found, listing.end()) << kind.Files[i];
            const std::string& spelt = found->second[0];
            const bool lower = spelt == found->first;
            const bool upper =
                spelt.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
            lowerSeen = lowerSeen || lower;
            upperSeen = upperSeen || upper;
            mixedSeen = mixedSeen || (!lower && !upper);
        }
        if (kind.FileCount() != 1) {
            continue;
        }
        const std::uint64_t size =
            std::filesystem::file_size(dir / listing.at(std::string(kind.Files[0]))[0]);
        std::uint64_t fixed = 0, open = 0;
        for (const GroupRun& run : kind.Groups) {
            fixed += std::uint64_t{run.Count} * run.Size;
            open = run.Count == 0 && run.Size != 0 ? run.Size : open;
        }
        ASSERT_NE(open, 0u);
        ASSERT_GE(size, fixed + open);
        EXPECT_EQ((size - fixed) % open, 0u) << "a file of " << size << " bytes";
    }
    EXPECT_TRUE(lowerSeen && upperSeen && mixedSeen) << lowerSeen << upperSeen << mixedSeen;
}

// The folder holds every kind's files, each once in some spelling, with what real files
// have; its patch file has patches of every kind and every case a fold must handle.
TEST(ClientSample, EveryKindWithItsEdgeCases) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "9"}));
    const auto listing = Listing(dir.Path());
    std::map<std::string, std::string> path;  // lower-case name -> path
    bool upper = false, lower = false;
    for (const auto& [name, spellings] : listing) {
        ASSERT_EQ(spellings.size(), 1u) << name;
        path[name] = dir / spellings[0];
        upper = upper || spellings[0] != name;
        lower = lower || spellings[0] == name;
    }
    EXPECT_TRUE(upper && lower) << "names not spelt in more than one way";
    for (const char* name : {"verdata.mul", "map0.mul", "tiledata.mul", "animdata.mul"}) {
        ASSERT_EQ(path.count(name), 1u) << name;
    }

    std::map<std::uint32_t, std::uint64_t> records;  // FileId -> index records or file size
    for (const IndexedKind& kind : IndexedKinds) {
        SCOPED_TRACE(kind.Index);
        ASSERT_EQ(path.count(kind.Index), 1u);
        ASSERT_EQ(path.count(kind.Data), 1u);
        const std::string index = ReadFile(path[kind.Index]);
        const std::string data = ReadFile(path[kind.Data]);
        ASSERT_EQ(index.size() % 12, 0u);
        records[kind.FileId] = index.size() / 12;
        std::uint32_t empty = 0, overlaps = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (std::uint64_t r = 0; r < index.size() / 12; ++r) {
            const std::uint32_t offset = Number(index, r * 12), length = Number(index, r * 12 + 4);
            if (offset == 0xFFFFFFFF || length == 0 || length == 0xFFFFFFFF) {
                ++empty;
                continue;
            }
            ASSERT_LE(std::uint64_t{offset} + length, data.size()) << "record " << r;
            ranges.emplace_back(offset, length);
        }
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            overlaps += ranges[i].first < std::uint64_t{ranges[i - 1].first} + ranges[i - 1].second;
        }
        EXPECT_GT(empty, 0u);
        EXPECT_GT(ranges.size(), 0u);
        if (kind.FileId != 16) {  // the skills are too few to share
            EXPECT_GT(overlaps, 0u) << "no record shares another's bytes";
        }
    }
    // Record counts as the client has them: a whole statics index, 0x14000 art tiles,
    // 0x10000 gumps.
    EXPECT_EQ(records[2], 393216u);
    EXPECT_EQ(records[4], 0x14000u);
    EXPECT_EQ(records[12], 0x10000u);
    EXPECT_EQ(ReadFile(path["map0.mul"]).size(), 512u * 196);
    records[0] = 512u * 196;
    records[30] = ReadFile(path["tiledata.mul"]).size();
    EXPECT_EQ(records[30], 428032u + 2048 * 1188);
    records[31] = ReadFile(path["animdata.mul"]).size();
    EXPECT_EQ(records[31] % 548, 0u);

    const std::string patch = ReadFile(path["verdata.mul"]);
    const std::vector<Entry> table = Table(patch);
    ASSERT_GE(patch.size(), 4 + table.size() * 20);
    struct Census {
        std::set<std::uint32_t> Blocks;
        std::uint32_t Entries = 0, Duplicates = 0, LengthZero = 0, BeyondEnd = 0;
    };
    std::map<std::uint32_t, Census> census;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> dataUses;  // (offset, length)
    for (const Entry& e : table) {
        if (e.Length > 0) {
            ASSERT_LE(std::uint64_t{e.Offset} + e.Length, patch.size());
            ++dataUses[{e.Offset, e.Length}];
        }
        Census& c = census[e.FileId];
        ++c.Entries;
        c.Duplicates += !c.Blocks.insert(e.Block).second;
        c.LengthZero += e.Length == 0;
        if (records.count(e.FileId) == 0) {
            continue;
        }
        if (e.FileId == 0 || e.FileId == 30 || e.FileId == 31) {
            ASSERT_EQ(e.Length, GroupSize(e.FileId, e.Block, records[e.FileId]))
                << "FileId " << e.FileId << " block " << e.Block;
        } else {
            c.BeyondEnd += e.Block >= records[e.FileId];
        }
    }
    for (const auto& [fileId, count] : records) {
        SCOPED_TRACE("FileId " + std::to_string(fileId));
        const Census& c = census[fileId];
        EXPECT_GT(c.Entries, 0u);
        if (fileId == 16) {
            continue;  // a handful of skills patches
        }
        EXPECT_GT(c.Duplicates, 0u);
        if (fileId != 0 && fileId != 30 && fileId != 31) {
            EXPECT_GT(c.LengthZero, 0u);
            EXPECT_GT(c.BeyondEnd, 0u);
        }
    }
    for (const std::uint32_t unknown : {1u, 3u, 5u}) {
        EXPECT_GT(census[unknown].Entries, 0u) << "FileId " << unknown;
    }
    EXPECT_TRUE(std::any_of(dataUses.begin(), dataUses.end(), [](const auto& use) {
        return use.second > 1;
    })) << "no two entries share their bytes";
}

// Without --force nothing is written over a file of one of the names in any spelling;
// with it, such a file is replaced, so each name is there once.
TEST(ClientSample, KeepsExistingFilesInAnySpellingUnlessForced) {
    TempDir reference, dir;
    MakeSample(reference.Path(), SmallClient);
    const auto expected = Contents(reference.Path());
    std::string artName;
    for (const auto& [name, bytes] : expected) {
        if (Lower(name) == "art.mul") {
            artName = name;
        }
    }
    ASSERT_FALSE(artName.empty());
    // The same name spelt otherwise than the sample spells it.
    const std::string taken = artName == "Art.mul" ? "ART.MUL" : "Art.mul";
    {
        std::FILE* f = std::fopen((dir / taken).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("precious", f);
        std::fclose(f);
    }
    ProgramRun run = RunProgram(SampleProgram(), With(SmallClient, {dir.Path()}));
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-sample: " + (dir / taken) + " already exists (--force replaces it)\n");
    const auto untouched = Contents(dir.Path());
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched.begin()->second, "precious");

    run = RunProgram(SampleProgram(), With(SmallClient, {"--force", dir.Path()}));
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contents(dir.Path()) == expected);
}

TEST(ClientSample, SummaryNamesEveryKindAndItsFiles) {
    TempDir dir;
    const ProgramRun run = RunProgram(SampleProgram(), With(SmallClient, {dir.Path()}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.rfind("Wrote the client folder " + dir.Path() + ": verdata.mul (", 0), 0u)
        << run.Out;
    for (const char* kind : {"map", "statics", "art", "anim", "sound", "texmaps", "gumps", "multi",
                             "skills", "tiledata", "animdata"}) {
        EXPECT_NE(run.Out.find(std::string("\n  ") + kind + " "), std::string::npos) << kind;
    }
    for (const auto& [name, spellings] : Listing(dir.Path())) {
        if (name != "verdata.mul") {
            EXPECT_NE(run.Out.find(spellings[0]), std::string::npos) << spellings[0];
        }
    }
}

TEST(ClientSample, UsageErrors) {
    TempDir dir;
    const std::string target = dir / "client";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--map-blocks", "512", target},
             {"--client", "--map-blocks", "0", target},
             {"--client", "--map-blocks", "x", target},
             {"--diffs", target},
         }) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = RunProgram(SampleProgram(), args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Err.rfind("quorvane-sample: ", 0), 0u) << run.Err;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// With --diffs: the same seed gives the same diff files; facet 0's lists name blocks of
// facet 0's files, some twice and the last among them; facet 1 is a copy of facet 0 unless
// left out.
TEST(ClientSample, DiffFilesOfThreeFacets) {
    TempDir first, again, old;
    MakeSample(first.Path(), With(SmallClient, {"--seed", "5", "--diffs"}));
    MakeSample(again.Path(), With(SmallClient, {"--seed", "5", "--diffs"}));
    MakeSample(old.Path(), With(SmallClient, {"--seed", "5", "--without-facet1-files"}));
    const auto a = Contents(first.Path());
    EXPECT_TRUE(a == Contents(again.Path()));
    EXPECT_EQ(a.size(), 20u + 21u);
    const auto listing = Listing(first.Path());
    auto bytes = [&](const std::string& name) { return a.at(listing.at(name).front()); };
    EXPECT_EQ(bytes("map1.mul"), bytes("map0.mul"));
    EXPECT_EQ(bytes("staidx1.mul"), bytes("staidx0.mul"));
    EXPECT_EQ(bytes("map2.mul").size(), 288u * 200 * 196);
    EXPECT_EQ(bytes("staidx2.mul").size(), 288u * 200 * 12);
    const std::string list = bytes("mapdifl0.mul");
    ASSERT_EQ(bytes("mapdif0.mul").size(), list.size() / 4 * 196);
    const std::uint64_t mapBlocks = bytes("map0.mul").size() / 196;
    std::set<std::uint32_t> seen;
    bool twice = false, last = false;
    for (std::size_t at = 0; at < list.size(); at += 4) {
        const std::uint32_t block = Number(list, at);
        EXPECT_LT(block, mapBlocks);
        twice |= !seen.insert(block).second;
        last |= block == mapBlocks - 1;
    }
    EXPECT_TRUE(twice);
    EXPECT_TRUE(last);
    EXPECT_EQ(bytes("stadifi0.mul").size(), bytes("stadifl0.mul").size() * 3);
    const auto without = Listing(old.Path());
    EXPECT_EQ(without.count("map1.mul"), 0u);
    EXPECT_EQ(without.count("staidx1.mul"), 0u);
    EXPECT_EQ(without.count("mapdifl1.mul"), 1u);
}

}  // namespace
}  // namespace quorvane::programs
