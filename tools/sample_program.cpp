// The command line of quorvane-sample.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/program.h"
#include "engine/exceptions.h"
#include "quorvane_version.h"
#include "tools/sample.h"
#include "tools/sample_uop.h"
#include "tools/sample_diffs.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-sample";
constexpr const char* Version = QUORVANE_VERSION;

// The arguments after the text fill its placeholders by position alone: the program name, the
// three file names for the list, the same three for the convert command, the patch limit, then the
// patch file's name twice for the client section. A placeholder added or taken away needs the same
// change at the same place in the arguments. The --patches limit is the constant TakeValues
// checks, while the defaults are plain text and have to be kept in step by hand.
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
                 "  --uop-only       write art, gumps, sound and map0 only as UOP containers,\n"
                 "                   without their MUL files, and patches of those kinds that\n"
                 "                   fit the containers; the map container's size follows\n"
                 "                   --map-blocks (about 100 MB at 860000)\n"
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

// A whole number from 0 to `max`, or why `text` is none.
struct Unsigned {
    // Stays 0 when Wrong is set, and 0 is also a valid number, so Wrong has to be looked at first.
    std::uint64_t Value = 0;
    std::string Wrong;  // empty when Value holds the number
};

// Takes digits only, so blanks, a plus sign or a decimal point are refused, as is an empty text;
// leading zeros are allowed. `max` must be at least 9, because max - digit below is unsigned
// arithmetic; the smallest limit passed in here is 100.
Unsigned ParseUnsigned(std::string_view text, std::uint64_t max) {
    // A minus sign followed by digits alone gets its own reason, so "-5" and "-0" are told they
    // cannot be negative, while "-" and "-5x" fall through to the next test.
    if (text.size() > 1 && text[0] == '-' &&
        text.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        return {0, "it cannot be negative"};
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return {0, "not a whole number"};
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so value * 10 + digit can neither pass `max` nor wrap,
        // even when the limit is UINT64_MAX. With max 100 and the text "101", value is 10 at the
        // last digit and (100 - 1) / 10 is 9, so it is refused; "100" compares 10 with 100 / 10
        // and passes.
        if (value > (max - digit) / 10) {
            return {0, "it is too large"};
        }
        value = value * 10 + digit;
    }
    return {value, ""};
}

// A size in MiB such as "40" or "0.25", as a whole number of bytes.
std::optional<std::uint64_t> ParseMebibytes(const std::string& text) {
    // strtod alone would also take leading blanks, signs, exponents, hexadecimal, "inf" and "nan".
    // Letting only digits and dots through shuts these out beforehand.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    // strtod reports a value out of range through errno but does not clear it on success, so an
    // old error left there would look like a failure of this call.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The dots were not counted above: "1.2.3" stops strtod at the second dot and "." converts
    // nothing, so in both cases `end` falls short of the text's end. Written as !(value >= 0), the
    // last test holds for a NaN as well.
    if (errno != 0 || end != text.c_str() + text.size() || !(value >= 0)) {
        return std::nullopt;
    }
    // "0.25" comes to 262144 bytes; a fraction below half a byte rounds to 0, which is accepted.
    const double bytes = std::round(value * 1048576.0);
    // Compared while still a double, because converting a double that is too large for the integer
    // type is undefined behaviour.
    if (bytes > static_cast<double>(MaxSampleDataBytes)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(bytes);
}

// Prints one line for the patch file, then one per kind in the order of s.Kinds. A kind with a
// Container names that alone; the others list their files, sizes and record counts.
void PrintClientSummary(std::FILE* out, const std::string& dir, const SampleSummary& s) {
    std::fprintf(out,
                 "Wrote the client folder %s: %s (%u entries, %u of unknown kinds, %llu bytes)\n",
                 dir.c_str(), SamplePatchName, s.Entries, s.UnknownEntries,
                 static_cast<unsigned long long>(s.PatchSize));
    for (const SampleKindSummary& kind : s.Kinds) {
        // This branch has to leave the loop before Names[0] is read below, since a kind held only
        // in a container has no files of its own to name.
        if (!kind.Container.empty()) {
            std::fprintf(out, "  %-9s only in %s (%u %s), %u patches\n", kind.Kind.c_str(),
                         kind.Container.c_str(), kind.Records,
                         kind.Kind == "map" ? "blocks" : "entries", kind.Patches);
            continue;
        }
        // A kind without a Container must have at least one name; further names follow after
        // commas.
        std::string names = kind.Names[0];
        for (std::size_t i = 1; i < kind.Names.size(); ++i) {
            names += ", " + kind.Names[i];
        }
        // The number of files picks the wording. Two names, an index and its data, with 500
        // records of which 20 are empty give "500 records, 20 empty"; a single name gives "500
        // groups", and EmptyRecords is not shown.
        std::string records =
            std::to_string(kind.Records) +
            (kind.Names.size() > 1 ? " records, " + std::to_string(kind.EmptyRecords) + " empty"
                                   : " groups");
        std::fprintf(out, "  %-9s %s (%s; %llu bytes), %u patches\n", kind.Kind.c_str(),
                     names.c_str(), records.c_str(), static_cast<unsigned long long>(kind.Bytes),
                     kind.Patches);
    }
}

// Callers return the result at once as the exit status, so nothing is written after a usage error.
int UsageError(std::FILE* err, const std::string& message) {
    return ReportUsageError(err, Program, message);
}

// The option values as taken from the command line, each the last one given.
struct SampleValues {
    // An empty list means the option was not given, and the default in SampleOptions then stays.
    // TakeValues reads just the last text of each list, so after "--seed x --seed 5" it looks at 5
    // alone.
    std::vector<std::string> Seed, Blocks, MapBlocks, DataMb, Patches, Empty;
};

// "invalid value 'V' for --NAME: expected WHAT", and why where that is plain.
std::string Invalid(const char* name, const std::string& value, const std::string& expected,
                    const std::string& why = "") {
    // For "--empty 101" this gives: invalid value '101' for --empty: expected a whole percentage
    // from 0 to 100 (it is too large).
    return "invalid value '" + value + "' for " + name + ": expected " + expected +
           (why.empty() ? "" : " (" + why + ")");
}

// A whole number from `min` to `max` for the option `name`, into `target`.
template <typename T>
std::string TakeNumber(const std::vector<std::string>& values, const char* name,
                       std::uint64_t min, std::uint64_t max, const std::string& expected,
                       T& target) {
    // The option was not given: `target` keeps its default, and the empty string means no error.
    if (values.empty()) {
        return "";
    }
    const Unsigned number = ParseUnsigned(values.back(), max);
    // The text compared here must stay the same as the one ParseUnsigned returns. That reason is
    // dropped because the expected part already says what is wanted; being negative or too large
    // is added in brackets.
    if (!number.Wrong.empty() && number.Wrong != "not a whole number") {
        return Invalid(name, values.back(), expected, number.Wrong);
    }
    // Also catches a number below `min`, such as 0 for --blocks, which ParseUnsigned accepts
    // because it knows only the upper limit.
    if (!number.Wrong.empty() || number.Value < min) {
        return Invalid(name, values.back(), expected);
    }
    // Reached only after the checks, so a refused value leaves `target` alone. The cast loses
    // nothing as long as the caller's `max` fits T.
    target = static_cast<T>(number.Value);
    return "";
}

// Every option value checked and put into `options`, in the order of the help text.
std::string TakeValues(const SampleValues& v, SampleOptions& options) {
    const std::string blocks = "a whole number from 1 to " + std::to_string(MaxSampleBlocks);
    // Each later step runs only while `error` is empty, so the user gets one message, about the
    // first bad option in this order. `options` may by then hold the values taken before it; the
    // caller stops without using them.
    std::string error = TakeNumber(v.Seed, "--seed", 0, UINT64_MAX,
                                   "a whole number from 0 to " + std::to_string(UINT64_MAX),
                                   options.Seed);
    if (error.empty()) {
        error = TakeNumber(v.Blocks, "--blocks", 1, MaxSampleBlocks, blocks, options.Blocks);
    }
    // Kept apart from TakeNumber because fractions are allowed. The limit is held in bytes, and
    // shifting it right by 20 turns it into MiB for the message.
    if (error.empty() && !v.DataMb.empty()) {
        const auto bytes = ParseMebibytes(v.DataMb.back());
        if (!bytes) {
            error = Invalid("--data-mb", v.DataMb.back(),
                            "a number of MiB from 0 to " + std::to_string(MaxSampleDataBytes >> 20));
        } else {
            options.DataBytes = *bytes;
        }
    }
    if (error.empty()) {
        error = TakeNumber(v.Patches, "--patches", 0, MaxSamplePatches,
                           "a whole number from 0 to " + std::to_string(MaxSamplePatches),
                           options.Patches);
    }
    if (error.empty()) {
        error = TakeNumber(v.Empty, "--empty", 0, 100, "a whole percentage from 0 to 100",
                           options.EmptyPercent);
    }
    if (error.empty()) {
        // The least value is 1, which leaves 0 in MapBlocks free to mean that the option was not
        // given.
        error = TakeNumber(v.MapBlocks, "--map-blocks", 1, MaxSampleBlocks, blocks,
                           options.MapBlocks);
    }
    return error;
}

}  // namespace

// Returns the exit status. The checks run in a fixed order before the first write: option syntax,
// help and version, option values, the folder, then the options that need --client. A usage error
// therefore leaves the disk untouched.
int RunSampleProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    SampleOptions options;
    SampleValues values;
    bool help = false;
    bool version = false;
    bool uop = false;
    std::vector<std::string> operands;
    const std::string blocks = "a whole number from 1 to " + std::to_string(MaxSampleBlocks);
    const std::string patches = "a whole number from 0 to " + std::to_string(MaxSamplePatches);
    // Flags point at a bool and the other options at a list in `values`; ParseOptions fills them
    // through these pointers. `uop` stays a local because only the container step below asks for
    // it, whereas WriteSampleFiles sees UopOnly through `options`.
    const OptionSpec specs[] = {
        {"help", 'h', &help},
        {"version", 'V', &version},
        {"force", 0, &options.Force},
        {"client", 0, &options.Client},
        {"uop", 0, &uop},
        {"uop-only", 0, &options.UopOnly},
        {"diffs", 0, &options.Diffs},
        {"without-facet1-files", 0, &options.WithoutFacet1Files},
        {"seed", 0, nullptr, &values.Seed, "a whole number from 0 to 18446744073709551615"},
        {"blocks", 0, nullptr, &values.Blocks, blocks},
        {"map-blocks", 0, nullptr, &values.MapBlocks, blocks},
        {"data-mb", 0, nullptr, &values.DataMb, "a number of MiB, fractions allowed"},
        {"patches", 0, nullptr, &values.Patches, patches},
        {"empty", 0, nullptr, &values.Empty, "a whole percentage from 0 to 100"},
    };
    if (std::string error = ParseOptions(argc, argv, specs, operands); !error.empty()) {
        return UsageError(err, error);
    }
    // The diff files without facet 1's are diff files too.
    options.Diffs = options.Diffs || options.WithoutFacet1Files;
    // Comes before the values are checked, so --help beside a bad --seed number still shows the
    // help. An error from ParseOptions has already ended the run by then, and --help wins over
    // --version.
    if (help) {
        PrintHelp(out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "%s %s\n", Program, Version);
        return 0;
    }
    if (std::string error = TakeValues(values, options); !error.empty()) {
        return UsageError(err, error);
    }
    if (operands.empty()) {
        return UsageError(err, "no folder given");
    }
    if (operands.size() > 1) {
        return UsageError(err, "only one folder may be given");
    }
    const std::string* dir = &operands[0];
    // An empty argument still counts as one operand, so the two size tests above let it by.
    if (dir->empty()) {
        return UsageError(err, "the folder's name is empty");
    }

    // Any value other than 0 shows that --map-blocks was given, since TakeValues refuses 0 for it.
    if (options.MapBlocks != 0 && !options.Client) {
        return UsageError(err, "--map-blocks needs --client");
    }
    if (uop && !options.Client) {
        return UsageError(err, "--uop needs --client");
    }
    if (options.UopOnly && !options.Client) {
        return UsageError(err, "--uop-only needs --client");
    }
    // --uop-only also asks for the containers. Merged only after both tests above, so that
    // --uop-only without --client is reported under its own name and not as --uop.
    uop = uop || options.UopOnly;
    // --without-facet1-files turned Diffs on above, so it needs --client too and is reported here
    // under --diffs.
    if (options.Diffs && !options.Client) {
        return UsageError(err, "--diffs needs --client");
    }

    try {
        // Runs first because the containers and the diff files go into the same folder. Each
        // summary is printed right after its step, so if a later step throws, the lines about the
        // earlier ones are already out.
        const SampleSummary s = WriteSampleFiles(*dir, options);
        if (options.Client) {
            PrintClientSummary(out, *dir, s);
            if (uop) {
                PrintSampleUopSummary(out, WriteSampleUopContainers(*dir, options));
            }
            if (options.Diffs) {
                // Takes the same seed and Force as the other steps, so one --force covers the
                // whole folder.
                const DiffSampleSummary diffs = WriteDiffSample(
                    *dir, {options.Seed, options.WithoutFacet1Files, options.Force});
                std::fprintf(out, "Wrote the diff files of facets 0 to 2: %llu map and %llu statics "
                                  "diff blocks in %zu files\n",
                             static_cast<unsigned long long>(diffs.MapDiffs),
                             static_cast<unsigned long long>(diffs.StaticsDiffs),
                             diffs.Files.size());
            }
            // The status can be 1 although the files are complete: OutputWritten has to accept
            // what was printed to `out` as well.
            return OutputWritten(out, err, Program, "wrote the files") ? 0 : 1;
        }
        std::fprintf(out,
                     "Wrote %s/%s (%u entries, %u statics patches, %llu bytes), %s (%u blocks, "
                     "%u empty), %s (%llu bytes)\n",
                     dir->c_str(), SamplePatchName, s.Entries, s.StaticsPatches,
                     static_cast<unsigned long long>(s.PatchSize), SampleIndexName, s.Blocks,
                     s.EmptyBlocks, SampleDataName, static_cast<unsigned long long>(s.DataSize));
        return OutputWritten(out, err, Program, "wrote the files") ? 0 : 1;
    } catch (const Exception& e) {
        // Failures of the writers end here with status 1. Exceptions of other types are not caught
        // and pass on to the caller.
        std::fprintf(err, "%s: %s\n", Program, e.Message().c_str());
        return 1;
    }
}

}  // namespace quorvane
