// What the command-line programs share: their options read by one parser, with the
// same bundles and the same words for what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/convert_program.h"
#include "cli/fold_program.h"
#include "cli/uop_program.h"
#include "tests/cli/program_support.h"
#include "tools/sample.h"

namespace quorvane {
namespace {

using programs::Contents;

struct Printed {
    int Status = -1;
    std::string Out;
    std::string Err;
};

using Program = std::function<int(int, const char* const*, std::FILE*, std::FILE*)>;

// Calls the program's function inside the test process. The argv pointers point into `args`, which
// must stay unchanged until the call returns; `name` takes the place of argv[0], so the first
// argument stands at 1.
Printed RunIt(const Program& program, const char* name, const std::vector<std::string>& args) {
    std::vector<const char*> argv = {name};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::FILE* out = programs::TempStream();
    std::FILE* err = programs::TempStream();
    Printed printed;
    printed.Status = program(static_cast<int>(argv.size()), argv.data(), out, err);
    // Contents closes each stream, so it may be read only once and only after the program has
    // returned.
    printed.Out = Contents(out);
    printed.Err = Contents(err);
    return printed;
}

struct NamedProgram {
    const char* Name;
    Program Run;
};

// The order counts: the cases further down name a program by its index here, 0 for convert, 1 for
// fold, 2 for sample and 3 for uop. A new program belongs at the end, or those indexes must change
// too. The lambdas bring functions with other parameter lists to the one signature of Program.
const NamedProgram Programs[] = {
    {"quorvane-convert",
     [](int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
         return RunConvertProgram(argc, argv, out, err, false);
     }},
    {"quorvane-fold",
     [](int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
         return RunFoldProgram(argc, argv, out, err, false);
     }},
    {"quorvane-sample", RunSampleProgram},
    {"quorvane-uop",
     [](int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
         return RunUopProgram(argc, argv, out, err);
     }},
};

// Bundled letters parse alike in every program: help wins over the version wherever it
// stands, and an unknown letter of a bundle is named alone.
TEST(Programs, BundledLettersParseAlikeInEveryProgram) {
    for (const NamedProgram& program : Programs) {
        SCOPED_TRACE(program.Name);
        const Printed help = RunIt(program.Run, program.Name, {"--help"});
        // The help text is the yardstick for both bundles below, so nothing is compared when it
        // could not be had.
        ASSERT_EQ(help.Status, 0);
        // Both orders are tried, as a parser that acted on the first letter it met would print the
        // version for "-Vh".
        for (const char* bundle : {"-hV", "-Vh"}) {
            const Printed printed = RunIt(program.Run, program.Name, {bundle});
            EXPECT_EQ(printed.Status, 0) << bundle;
            EXPECT_EQ(printed.Out, help.Out) << bundle;
            EXPECT_EQ(printed.Err, "") << bundle;
        }
        const Printed version = RunIt(program.Run, program.Name, {"-V"});
        EXPECT_EQ(version.Out, std::string(program.Name) + " 1.0.0\n");
        // The V before the bad letter is valid, yet no version may be printed: the whole bundle is
        // read before anything is acted on. The message names '-z' and not '-Vz', and the operands
        // change nothing.
        const Printed unknown = RunIt(program.Run, program.Name, {"-Vz", "a", "b"});
        EXPECT_EQ(unknown.Status, 2);
        EXPECT_EQ(unknown.Out, "");
        EXPECT_EQ(unknown.Err, std::string(program.Name) + ": unknown option '-z'\nTry '" +
                                   program.Name + " --help' for more information.\n");
    }
}

// Each option error names the option and what it takes.
TEST(Programs, OptionErrorsNameTheOptionAndWhatItTakes) {
    struct Case {
        std::size_t Program;  // in Programs
        std::vector<std::string> Args;
        std::string Error;
    };
    // The upper limit is the largest 64-bit unsigned number; the case that ends in 616 is one
    // above it and must be called too large, not wrapped round to 0.
    const std::string seed = "a whole number from 0 to 18446744073709551615";
    // The cases cover a value attached to an option that takes none, a missing value at the end of
    // the line, and values out of range. In {"--seed", "-1", "d"} the "-1" is read as the value of
    // --seed, not as an option of its own, so the error is about the number.
    const Case cases[] = {
        {0, {"--quiet=1", "p", "i", "d"}, "option '--quiet' takes no value"},
        {0, {"--frobnicate=1", "p", "i", "d"}, "unknown option '--frobnicate'"},
        {1, {"--backup=yes", "p", "d"}, "option '--backup' takes no value"},
        {1,
         {"p", "d", "--only"},
         "option '--only' needs a value: KIND,... (the kinds are map, statics, art, anim, "
         "sound, texmaps, gumps, multi, skills, tiledata, animdata)"},
        {2, {"d", "--seed"}, "option '--seed' needs a value: " + seed},
        {2, {"--seed", "-1", "d"}, "invalid value '-1' for --seed: expected " + seed +
                                       " (it cannot be negative)"},
        {2, {"--seed=18446744073709551616", "d"},
         "invalid value '18446744073709551616' for --seed: expected " + seed +
             " (it is too large)"},
        {2, {"--seed", "x", "d"}, "invalid value 'x' for --seed: expected " + seed},
        {2, {"--patches=-5", "d"},
         "invalid value '-5' for --patches: expected a whole number from 0 to 200000 (it "
         "cannot be negative)"},
        {2, {"--force=1", "d"}, "option '--force' takes no value"},
        {2, {"d", "e"}, "only one folder may be given"},
        {1, {"--diffs", "d", "--facets"}, "option '--facets' needs a value: facet numbers N,... from 0 to 5"},
        {1, {"--diffs", "--make-facet"}, "option '--make-facet' needs a value: a facet number from 1 to 5"},
        {1, {"--restore"}, "option '--restore' needs a value: the client folder DIR"},
        {1, {"--diffs", "--restore", "c", "d"}, "--restore DIR goes with no --diffs"},
        {1, {"--facets", "0", "p", "d"}, "--facets takes effect only with --diffs"},
        {3, {"to-mul", "a.uop", "d", "--kind"}, "option '--kind' needs a value: art, gumps, sound or map<n>"},
        {3, {"list", "--force=1", "a.uop"}, "option '--force' takes no value"},
    };
    for (const Case& c : cases) {
        const NamedProgram& program = Programs[c.Program];
        SCOPED_TRACE(std::string(program.Name) + " " + ::testing::PrintToString(c.Args));
        const Printed printed = RunIt(program.Run, program.Name, c.Args);
        // Status 2 stands for a wrong command line; the operands name no real files, so the error
        // must come before they are looked for.
        EXPECT_EQ(printed.Status, 2);
        EXPECT_EQ(printed.Out, "");
        // The whole of stderr is compared, so a second message would fail too. Case {2, {"d",
        // "e"}} expects "quorvane-sample: only one folder may be given" and then the line that
        // points to --help.
        EXPECT_EQ(printed.Err, std::string(program.Name) + ": " + c.Error + "\nTry '" +
                                   program.Name + " --help' for more information.\n");
    }
}

}  // namespace
}  // namespace quorvane
