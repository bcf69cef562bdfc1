// The command line of quorvane-sample.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exceptions.h"
#include "quorvane_version.h"
#include "tools/sample.h"
#include "tools/sample_uop.h"
#include "tools/sample_diffs.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-sample";
constexpr const char* Version = QUORVANE_VERSION;

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [options] DIR\n"
                 "Writes a realistic sample of the three statics files into the folder DIR\n"
                 "(created if missing) and nowhere else:\n"
                 "  DIR/%s   the patch file, with statics patches among entries of other kinds\n"
                 "  DIR/%s   the statics index\n"
                 "  DIR/%s  the statics data\n"
                 "The same options always give the same bytes. Convert the sample with\n"
                 "  quorvane-convert DIR/%s DIR/%s DIR/%s\n"
                 "\n"
                 "Options:\n"
                 "  --seed N         seed of the sample (default 1)\n"
                 "  --blocks N       blocks of the statics index (default 393216, a 6144 x 4096\n"
                 "                   map; 458752 for 7168 x 4096; the converter needs at least\n"
                 "                   393216)\n"
                 "  --data-mb N      approximate size of the statics data in MiB, fractions\n"
                 "                   allowed (default 40)\n"
                 "  --patches N      statics patches in the patch file, 0 to %u, duplicates,\n"
                 "                   empty ones and blocks out of range included (default 3000)\n"
                 "  --empty PERCENT  approximate share of empty blocks, 0 to 100 (default 40)\n"
                 "  --force          replace the sample files if DIR already holds them\n"
                 "  -h, --help       show this help and exit\n"
                 "  -V, --version    show the version and exit\n"
                 "\n"
                 "With --client, DIR becomes a client folder instead: the files of every kind\n"
                 "of patch (map0.mul; staidx0.mul, statics0.mul; artidx.mul, art.mul; anim.idx,\n"
                 "anim.mul; soundidx.mul, sound.mul; texidx.mul, texmaps.mul; gumpidx.mul,\n"
                 "gumpart.mul; multi.idx, multi.mul; skills.idx, skills.mul; tiledata.mul;\n"
                 "animdata.mul), their names spelt in lower case, as on Windows (Art.mul) or in\n"
                 "upper case, and DIR/%s with patches of every kind and entries of\n"
                 "unknown kinds. Fold it with\n"
                 "  quorvane-fold DIR/%s DIR\n"
                 "  --client         write a client folder\n"
                 "  --map-blocks N   blocks of its map0.mul (default: as many as --blocks)\n"
                 "  --diffs          and the diff files of facets 0 to 2, with facet 1's and\n"
                 "                   facet 2's own map and statics\n"
                 "  --without-facet1-files\n"
                 "                   the same without map1.mul, staidx1.mul and statics1.mul,\n"
                 "                   as clients before the separate Trammel files\n"
                 "  --uop            write art, gumps, sound and map0 as UOP containers too\n"
                 "                   (artLegacyMUL.uop, gumpartLegacyMUL.uop, soundLegacyMUL.uop,\n"
                 "                   map0LegacyMUL.uop)\n"
                 "In a client folder --data-mb is the size of all the data files together and\n"
                 "--patches the number of statics patches; names that differ from the\n"
                 "folder's only in case count as taken.\n"
                 "\n"
                 "Exit status: 0 when the files are written, 1 when they cannot be, 2 on a\n"
                 "usage error.\n",
                 Program, SamplePatchName, SampleIndexName, SampleDataName, SamplePatchName,
                 SampleIndexName, SampleDataName, MaxSamplePatches, SamplePatchName,
                 SamplePatchName);
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A size in MiB such as "40" or "0.25", as a whole number of bytes.
std::optional<std::uint64_t> ParseMebibytes(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !(value >= 0)) {
        return std::nullopt;
    }
    const double bytes = std::round(value * 1048576.0);
    if (bytes > static_cast<double>(MaxSampleDataBytes)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(bytes);
}

void PrintClientSummary(std::FILE* out, const std::string& dir, const SampleSummary& s) {
    std::fprintf(out,
                 "Wrote the client folder %s: %s (%u entries, %u of unknown kinds, %llu bytes)\n",
                 dir.c_str(), SamplePatchName, s.Entries, s.UnknownEntries,
                 static_cast<unsigned long long>(s.PatchSize));
    for (const SampleKindSummary& kind : s.Kinds) {
        std::string names = kind.Names[0];
        for (std::size_t i = 1; i < kind.Names.size(); ++i) {
            names += ", " + kind.Names[i];
        }
        std::string records =
            std::to_string(kind.Records) +
            (kind.Names.size() > 1 ? " records, " + std::to_string(kind.EmptyRecords) + " empty"
                                   : " groups");
        std::fprintf(out, "  %-9s %s (%s; %llu bytes), %u patches\n", kind.Kind.c_str(),
                     names.c_str(), records.c_str(), static_cast<unsigned long long>(kind.Bytes),
                     kind.Patches);
    }
}

int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", Program, message.c_str(),
                 Program);
    return 2;
}

}  // namespace

int RunSampleProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    SampleOptions options;
    std::optional<std::string> dir;
    bool help = false;
    bool version = false;
    bool operandsOnly = false;
    bool uop = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            if (dir) {
                return UsageError(err, "only one folder may be given");
            }
            dir = arg;
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "-V" || arg == "--version") {
            version = true;
            continue;
        }
        if (arg == "--force") {
            options.Force = true;
            continue;
        }
        if (arg == "--client") {
            options.Client = true;
            continue;
        }
        if (arg == "--uop") {
            uop = true;
            continue;
        }
        if (arg == "--diffs") {
            options.Diffs = true;
            continue;
        }
        if (arg == "--without-facet1-files") {
            options.Diffs = true;
            options.WithoutFacet1Files = true;
            continue;
        }
        // Options with a value, as "--name VALUE" or "--name=VALUE".
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (name != "--seed" && name != "--blocks" && name != "--data-mb" && name != "--patches" &&
            name != "--empty" && name != "--map-blocks") {
            return UsageError(err, "unknown option '" + arg + "'");
        }
        if (!value) {
            if (i + 1 >= argc) {
                return UsageError(err, "option '" + name + "' needs a value");
            }
            value = argv[++i];
        }
        const auto bad = [&](const std::string& expected) {
            return UsageError(
                err, "invalid value '" + *value + "' for " + name + ": expected " + expected);
        };
        if (name == "--seed") {
            const auto seed = ParseUnsigned(*value, UINT64_MAX);
            if (!seed) {
                return bad("a whole number");
            }
            options.Seed = *seed;
        } else if (name == "--blocks") {
            const auto blocks = ParseUnsigned(*value, MaxSampleBlocks);
            if (!blocks || *blocks == 0) {
                return bad("a whole number from 1 to " + std::to_string(MaxSampleBlocks));
            }
            options.Blocks = static_cast<std::uint32_t>(*blocks);
        } else if (name == "--map-blocks") {
            const auto blocks = ParseUnsigned(*value, MaxSampleBlocks);
            if (!blocks || *blocks == 0) {
                return bad("a whole number from 1 to " + std::to_string(MaxSampleBlocks));
            }
            options.MapBlocks = static_cast<std::uint32_t>(*blocks);
        } else if (name == "--data-mb") {
            const auto bytes = ParseMebibytes(*value);
            if (!bytes) {
                return bad("a number of MiB from 0 to " + std::to_string(MaxSampleDataBytes >> 20));
            }
            options.DataBytes = *bytes;
        } else if (name == "--patches") {
            const auto patches = ParseUnsigned(*value, MaxSamplePatches);
            if (!patches) {
                return bad("a whole number from 0 to " + std::to_string(MaxSamplePatches));
            }
            options.Patches = static_cast<std::uint32_t>(*patches);
        } else {
            const auto percent = ParseUnsigned(*value, 100);
            if (!percent) {
                return bad("a whole percentage from 0 to 100");
            }
            options.EmptyPercent = static_cast<std::uint32_t>(*percent);
        }
    }

    if (help) {
        PrintHelp(out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "%s %s\n", Program, Version);
        return 0;
    }
    if (!dir) {
        return UsageError(err, "no folder given");
    }
    if (dir->empty()) {
        return UsageError(err, "the folder's name is empty");
    }

    if (options.MapBlocks != 0 && !options.Client) {
        return UsageError(err, "--map-blocks needs --client");
    }
    if (uop && !options.Client) {
        return UsageError(err, "--uop needs --client");
    }
    if (options.Diffs && !options.Client) {
        return UsageError(err, "--diffs needs --client");
    }

    try {
        const SampleSummary s = WriteSampleFiles(*dir, options);
        if (options.Client) {
            PrintClientSummary(out, *dir, s);
            if (uop) {
                PrintSampleUopSummary(out, WriteSampleUopContainers(*dir, options));
            }
            if (options.Diffs) {
                const DiffSampleSummary diffs = WriteDiffSample(
                    *dir, {options.Seed, options.WithoutFacet1Files, options.Force});
                std::fprintf(out, "Wrote the diff files of facets 0 to 2: %llu map and %llu statics "
                                  "diff blocks in %zu files\n",
                             static_cast<unsigned long long>(diffs.MapDiffs),
                             static_cast<unsigned long long>(diffs.StaticsDiffs),
                             diffs.Files.size());
            }
            return 0;
        }
        std::fprintf(out,
                     "Wrote %s/%s (%u entries, %u statics patches, %llu bytes), %s (%u blocks, "
                     "%u empty), %s (%llu bytes)\n",
                     dir->c_str(), SamplePatchName, s.Entries, s.StaticsPatches,
                     static_cast<unsigned long long>(s.PatchSize), SampleIndexName, s.Blocks,
                     s.EmptyBlocks, SampleDataName, static_cast<unsigned long long>(s.DataSize));
        return 0;
    } catch (const Exception& e) {
        std::fprintf(err, "%s: %s\n", Program, e.Message().c_str());
        return 1;
    }
}

}  // namespace quorvane
