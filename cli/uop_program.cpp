/*
 * Turns a command line into a UopArguments, runs the one command it names and turns the outcome
 * into an exit status. List and Verify open the container, let UopContainer collect its failed
 * checks and print them. ToMul and FromMul first make a plan from the files they read, then write
 * through Outputs, which creates new files beside the targets and moves them into place on Commit.
 * Failures inside a command travel as exceptions up to RunUopProgram, which prints the message and
 * returns 1.
 */
#include "cli/uop_program.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "cli/program.h"
#include "quorvane_version.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold.h"
#include "engine/text.h"
#include "engine/transaction.h"
#include "engine/uop.h"
#include "engine/uop_mul.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-uop";
constexpr const char* Version = QUORVANE_VERSION;
// Failures that verify and list name; the rest are counted.
constexpr std::size_t ShownFailures = 20;

// The four %s in the usage lines take the four Program arguments at the end, so a usage line added
// or removed needs its argument added or removed too.
void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s list [--kind KIND] FILE\n"
                 "       %s verify [--kind KIND] FILE\n"
                 "       %s to-mul [--kind KIND] [--force] [--records N] FILE DIR\n"
                 "       %s from-mul [--force] KIND DIR FILE --like EXISTING.uop\n"
                 "Reads, checks and converts the client's UOP containers (artLegacyMUL.uop,\n"
                 "gumpartLegacyMUL.uop, soundLegacyMUL.uop, map<n>LegacyMUL.uop). What the\n"
                 "format leaves open is settled per file by checks that every entry must pass:\n"
                 "which half of the name hash is the high one, the order of a gump's width and\n"
                 "height, the rule of the version 5 field at +28. A file that fails a check is\n"
                 "refused with what did not match, and nothing is written.\n"
                 "\n"
                 "Commands:\n"
                 "  list      the header, the tables, every entry, the facts found and the\n"
                 "            checks' results\n"
                 "  verify    every check, every zlib stream inflated to its size; exit 0 when\n"
                 "            all pass, 1 naming the first failures\n"
                 "  to-mul    writes the kind's MUL files into DIR (artidx.mul and art.mul,\n"
                 "            gumpidx.mul and gumpart.mul, soundidx.mul and sound.mul, map<n>.mul):\n"
                 "            records in order up to the last that has an entry, data back to back\n"
                 "  from-mul  writes the container FILE of KIND (art, gumps, sound, map<n>) from\n"
                 "            the MUL files in DIR, laid out like EXISTING.uop, a container of the\n"
                 "            same kind from the same client\n"
                 "\n"
                 "Options:\n"
                 "  --kind KIND    the kind of FILE, where its name does not tell it\n"
                 "  --records N    to-mul: an index of N records, the last ones empty\n"
                 "  --like FILE    from-mul: the container whose facts the new one takes\n"
                 "  --force        replace files that exist (new files are written beside them\n"
                 "                 and put in their place once complete)\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "  --             end of options, for paths that begin with '-'\n"
                 "\n"
                 "Exit status: 0 done, 1 refused or failed (verify: a check failed), 2 a usage\n"
                 "error.\n",
                 Program, Program, Program, Program);
}

// Sets only Error, because a fresh UopArguments already has UsageError as its action.
// RunUopProgram then reports the text instead of running a command.
UopArguments Usage(std::string error) {
    UopArguments result;
    result.Error = std::move(error);
    return result;
}

std::string Num(std::uint64_t n) {
    return std::to_string(n);
}

std::string Hex(std::uint64_t value) {
    // The longest result is "0x", sixteen digits and the terminator, 19 characters, so 24 are
    // enough for any 64-bit value. For example, 255 gives 0xFF.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The file of `name` in `dir` as the folder spells it, found without regard to case;
// empty when there is none.
std::string FindJoinPath(FileSystem& fs, const std::string& dir, const std::string& name) {
    // The first name in the folder's listing that matches wins, and the path is built from the
    // folder's own spelling, so asking for art.mul where ART.MUL lies there gives a path that also
    // opens on a file system that tells case apart.
    for (const std::string& present : fs.ListFolder(dir)) {
        if (SameWithoutCase(present, name)) {
            return JoinPath(dir, present);
        }
    }
    return "";
}

// A kind that was given outranks the file's name; the name is looked at only when Kind is empty.
// ParseUopArguments has already refused a given kind that does not parse, so the first exception
// is for arguments filled in some other way.
UopKind KindOf(const UopArguments& args) {
    if (!args.Kind.empty()) {
        if (const auto kind = ParseUopKind(args.Kind)) {
            return *kind;
        }
        throw Exception("Unknown kind '" + args.Kind + "' (the kinds are art, gumps, sound and map<n>)");
    }
    if (const auto kind = UopKindOfPath(args.File)) {
        return *kind;
    }
    throw Exception("Cannot tell the kind of " + args.File +
                    " from its name (artLegacyMUL.uop, gumpartLegacyMUL.uop, soundLegacyMUL.uop, "
                    "map<n>LegacyMUL.uop); give it with --kind");
}

// Returns nullptr for a compression it does not know, so the caller must test the result before
// printing it. List then shows the number itself.
const char* CompressionText(std::uint16_t compression) {
    switch (compression) {
        case UopStored:
            return "none";
        case UopZlib:
            return "zlib";
        default:
            return nullptr;
    }
}

// The container is taken by non-const reference because the field rule is settled on demand. List
// asks for the rule only when no check has failed; Verify gets here only after all of them passed.
void PrintFacts(std::FILE* out, UopContainer& c, bool withFieldRule) {
    std::fprintf(out, "  hash order: %s\n", Describe(c.HashOrder()));
    if (c.Kind().Id == UopKindId::Gumps) {
        std::fprintf(out, "  gump size prefix: %s\n", Describe(c.GumpOrder()));
    }
    if (withFieldRule) {
        const UopFieldRule rule = c.SettleFieldRule();
        std::fprintf(out, "  field at +28: %s%s\n", Describe(rule),
                     rule == UopFieldRule::None ? " (the file is read and converted, but none like it is written)"
                                                : "");
    }
}

// Prints at most ShownFailures lines and counts the rest: with 25 failures, 20 are named and the
// last line says "and 5 more". The heading gives the full number.
void PrintFailures(std::FILE* out, const std::string& path, const std::vector<std::string>& failures) {
    std::fprintf(out, "%s: %s failed:\n", path.c_str(), Plural(failures.size(), "check", "checks").c_str());
    for (std::size_t i = 0; i < failures.size() && i < ShownFailures; ++i) {
        std::fprintf(out, "  %s\n", failures[i].c_str());
    }
    if (failures.size() > ShownFailures) {
        std::fprintf(out, "  and %zu more\n", failures.size() - ShownFailures);
    }
}

void PrintSummary(std::FILE* out, const UopContainer& c) {
    const UopHeader& h = c.Header();
    std::fprintf(out, "%s: %s container, version %u, signature %s, %s in %s of %u slots\n",
                 c.File().Path().c_str(), c.Kind().Name().c_str(), h.Version, Hex(h.Signature).c_str(),
                 Plural(c.Entries().size(), "entry", "entries").c_str(),
                 Plural(c.Tables().size(), "table", "tables").c_str(), h.Capacity);
}

int List(const UopArguments& args, std::FILE* out, FileSystem& fs) {
    const UopKind kind = KindOf(args);
    // The container reads through this file and refers to it, so the file is declared first and is
    // destroyed after the container.
    const auto file = fs.OpenExclusive(args.File);
    UopContainer c(*file, kind);
    PrintSummary(out, c);
    const UopHeader& h = c.Header();
    std::fprintf(out, "  header: first table at %llu, %u entries counted, %llu bytes\n",
                 static_cast<unsigned long long>(h.FirstTable), h.TotalEntries,
                 static_cast<unsigned long long>(c.FileSize()));
    // Runs on across the tables instead of starting again for each one. This relies on the entries
    // standing in table order: the inner loop stops at the first entry of another table, and the
    // next table carries on from there.
    std::size_t next = 0;
    for (std::size_t t = 0; t < c.Tables().size(); ++t) {
        const UopTable& table = c.Tables()[t];
        std::fprintf(out, "  table %zu at %llu: %u used, next %llu\n", t,
                     static_cast<unsigned long long>(table.Offset), table.Used,
                     static_cast<unsigned long long>(table.Next));
        for (; next < c.Entries().size() && c.Entries()[next].Table == t; ++next) {
            const UopEntry& e = c.Entries()[next];
            // An entry whose hash was matched to no record has no name to show, so its hash is
            // printed instead.
            const std::string name = e.Record ? kind.EntryName(*e.Record) : "hash " + Hex(e.Hash);
            const char* compression = CompressionText(e.Compression);
            const std::string compressionText =
                compression != nullptr ? compression : "compression " + Num(e.Compression) + " (unknown)";
            std::string size;
            // Width and height are shown only for a gump that has a record and can be read; for
            // other entries the text stays empty and the line ends after the compression.
            if (kind.Id == UopKindId::Gumps && e.Record && e.Readable()) {
                size = ", " + Num(e.Width) + " x " + Num(e.Height);
            }
            std::fprintf(out, "    %u: %s at %llu, header %u, stored %u, size %u, %s%s\n", e.Slot,
                         name.c_str(), static_cast<unsigned long long>(e.Offset), e.HeaderLength,
                         e.StoredSize, e.DecompressedSize, compressionText.c_str(), size.c_str());
        }
    }
    // The facts are printed even when checks failed, but then without the field rule. Failures are
    // listed after them and make the status 1. No stream has been inflated here, which is why the
    // closing line limits its claim.
    PrintFacts(out, c, c.Failures().empty());
    if (c.Failures().empty()) {
        std::fprintf(out, "%s: the checks that need no inflating passed\n", args.File.c_str());
        return 0;
    }
    PrintFailures(out, args.File, c.Failures());
    return 1;
}

int Verify(const UopArguments& args, std::FILE* out, FileSystem& fs) {
    const UopKind kind = KindOf(args);
    const auto file = fs.OpenExclusive(args.File);
    UopContainer c(*file, kind);
    PrintSummary(out, c);
    // Streams are inflated only when the checks made on opening found nothing. VerifyStreams adds
    // to the same list of failures, so the list is tested a second time below.
    if (c.Failures().empty()) {
        c.VerifyStreams();
    }
    if (!c.Failures().empty()) {
        PrintFailures(out, args.File, c.Failures());
        return 1;
    }
    PrintFacts(out, c, true);
    // Entries of an unknown compression are no failure: the status stays 0, but the last line says
    // how many were not inflated, so that "every check passed" does not claim too much.
    const auto unknown = static_cast<std::size_t>(std::count_if(
        c.Entries().begin(), c.Entries().end(), [](const UopEntry& e) { return !e.Readable(); }));
    std::fprintf(out, "%s: every check passed%s\n", args.File.c_str(),
                 unknown == 0 ? ""
                              : (" (" + Plural(unknown, "entry", "entries") +
                                 " of a compression other than 0 and 1 not inflated)").c_str());
    return 0;
}

// New files written beside their targets and put in their place once complete: through
// one transaction where every target exists, else each new file flushed and renamed.
class Outputs {
  public:
    // Decides once, for the whole set, how the files will be replaced. With art.mul present and
    // artidx.mul absent, the set is mixed and gets no transaction. An existing target without
    // force throws here, before any new file has been created.
    Outputs(FileSystem& fs, std::vector<TransactionFile> files, bool force) : fs_(fs), files_(std::move(files)) {
        bool all = true;
        for (TransactionFile& f : files_) {
            existed_.push_back(fs_.FileExists(f.Path));
            if (existed_.back()) {
                if (!force) {
                    throw Exception(f.Path + " exists; give --force to replace it");
                }
            } else {
                all = false;
            }
        }
        if (all) {
            transaction_ = std::make_unique<Transaction>(fs_, files_);
        }
    }

    // Cleans up after a run that did not reach the end of Commit. The writers are released first,
    // so that the files are no longer held when they are removed. Where a transaction exists,
    // nothing is removed here.
    ~Outputs() {
        writing_.clear();
        if (!done_ && !transaction_) {
            for (const std::string& path : created_) {
                RemoveQuietly(path);
            }
        }
    }

    // The old file `i` when the transaction holds it (nullptr otherwise).
    ReadableFile* Held(std::size_t i) { return transaction_ ? &transaction_->Old(i) : nullptr; }
    const std::string& Finished() const {
        // The function returns a reference, so the empty answer needs a string that outlives the
        // call.
        static const std::string none;
        return transaction_ ? transaction_->Finished() : none;
    }

    // Returns the new files in the order of the targets given to the constructor; callers count on
    // that to tell index from data. The pointers stay owned by this object or its transaction and
    // must not be used after Commit.
    std::vector<WritableFile*> Create() {
        std::vector<WritableFile*> files;
        if (transaction_) {
            transaction_->Create();
            for (std::size_t i = 0; i < files_.size(); ++i) {
                files.push_back(&transaction_->New(i));
            }
            return files;
        }
        for (const TransactionFile& f : files_) {
            writing_.push_back(fs_.CreateExclusive(f.NewPath, ""));
            // A path is noted only after its creation succeeded. If CreateExclusive throws, for
            // instance because a file of that name is already there, the destructor leaves that
            // file alone and removes just the ones this run made.
            created_.push_back(f.NewPath);
            files.push_back(writing_.back().get());
        }
        return files;
    }

    void Commit() {
        if (transaction_) {
            transaction_->Commit();
            done_ = true;
            return;
        }
        // All files are flushed before the first rename, so a target name is not given to a file
        // whose flush has yet to succeed. The writers are then released, because the files are
        // about to be renamed.
        for (auto& file : writing_) {
            file->Sync();
        }
        writing_.clear();
        // A rename that fails leaves no part of the new files in place where there was no
        // file before: those renamed already are removed again.
        std::size_t renamed = 0;
        try {
            for (; renamed < files_.size(); ++renamed) {
                fs_.Replace(files_[renamed].NewPath, files_[renamed].Path);
            }
        } catch (const Exception&) {
            // With two targets that were both absent, a failure on the second leaves renamed at 1,
            // so the first target is removed again. A target that existed before is not removed,
            // since its path now holds the new content and the old one is gone. The unrenamed new
            // files are left to the destructor.
            for (std::size_t i = 0; i < renamed; ++i) {
                if (!existed_[i]) {
                    RemoveQuietly(files_[i].Path);
                }
            }
            throw;
        }
        // Set before the folder is flushed: each new file already bears its target's name, so
        // nothing is left to clean up even if the flush throws. Flushing the first target's folder
        // is enough because the targets of one run share a folder.
        done_ = true;
        fs_.SyncFolderOf(files_.front().Path);
    }

  private:
    // Removes a file of this run's, if it is there; the run's own message says what failed.
    void RemoveQuietly(const std::string& path) {
        // Must not throw, since it runs in the destructor and while a rename's exception is being
        // handled; an Exception from here would hide the failure that matters.
        try {
            if (fs_.FileExists(path)) {
                fs_.Remove(path);
            }
        } catch (const Exception&) {
            // A leftover new file is named by nothing but harms nothing.
        }
    }

    FileSystem& fs_;
    std::vector<TransactionFile> files_;
    // Runs parallel to files_ and records the state before anything was written; after a rename,
    // FileExists could no longer tell a new target from a replaced one.
    std::vector<bool> existed_;
    std::unique_ptr<Transaction> transaction_;
    std::vector<std::unique_ptr<WritableFile>> writing_;
    // Paths of the new files made without a transaction. Those already renamed stay in the list,
    // which is harmless because RemoveQuietly skips a path that is not there.
    std::vector<std::string> created_;
    bool done_ = false;
};

// The target of `name` in `dir`: the file there of that name in any case, else the name.
TransactionFile Target(FileSystem& fs, const std::string& dir, const std::string& name, const std::string& noun) {
    std::string path = FindJoinPath(fs, dir, name);
    // Keeping the folder's spelling means an existing ARTIDX.MUL is replaced, rather than joined
    // by a second file artidx.mul where case counts.
    if (path.empty()) {
        path = JoinPath(dir, name);
    }
    return {noun, path, path + ".new"};
}

int ToMul(const UopArguments& args, std::FILE* out, FileSystem& fs) {
    const UopKind kind = KindOf(args);
    const auto file = fs.OpenExclusive(args.File);
    UopContainer c(*file, kind);
    // The plan comes before Outputs, so a container that is refused here leaves no new file behind
    // and no target touched.
    const UopToMulPlan plan = PlanMulFromUop(c, args.Records);
    const std::vector<std::string> names = kind.MulNames();
    std::vector<TransactionFile> targets;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Kinds with an index name it first and the data file last. The same order is used for the
        // targets, for the files handed to WriteMulFromUop and for the summary.
        const bool index = kind.HasIndex() && i == 0;
        targets.push_back(Target(fs, args.Dir, names[i], kind.Name() + (index ? " index" : " file")));
    }
    Outputs outputs(fs, targets, args.Force);
    const std::vector<WritableFile*> files = outputs.Create();
    // For a kind without an index there is a single file, so back() is the data file in both cases
    // and the index is passed as nullptr.
    WriteMulFromUop(plan, kind.HasIndex() ? files[0] : nullptr, *files.back());
    outputs.Commit();
    if (!outputs.Finished().empty()) {
        std::fprintf(out, "%s\n", outputs.Finished().c_str());
    }
    // Records counts the whole index, gaps and requested empty tail included: 100 records with 90
    // entries give 10 empty ones.
    const std::size_t empty = plan.Records - plan.Entries.size();
    if (kind.HasIndex()) {
        std::fprintf(out, "Wrote %s (%s, %zu empty) and %s (%llu bytes) from %s\n",
                     targets[0].Path.c_str(), Plural(plan.Records, "record", "records").c_str(), empty,
                     targets[1].Path.c_str(), static_cast<unsigned long long>(plan.DataSize),
                     args.File.c_str());
    } else {
        std::fprintf(out, "Wrote %s (%s, %llu bytes) from %s\n", targets[0].Path.c_str(),
                     Plural(plan.Records, "slice", "slices").c_str(),
                     static_cast<unsigned long long>(plan.DataSize), args.File.c_str());
    }
    return 0;
}

int FromMul(const UopArguments& args, std::FILE* out, FileSystem& fs) {
    const UopKind kind = KindOf(args);
    std::vector<std::unique_ptr<ReadableFile>> inputs;
    std::vector<std::string> inputPaths;
    // The inputs are opened in the order of MulNames, index first where there is one, and stay
    // held until the function returns. A missing one ends the run before the target is looked at.
    for (const std::string& name : kind.MulNames()) {
        const std::string path = FindJoinPath(fs, args.Dir, name);
        if (path.empty()) {
            throw Exception(args.Dir + " has no " + name);
        }
        inputs.push_back(fs.OpenExclusive(path));
        inputPaths.push_back(path);
    }
    Outputs outputs(fs, {{kind.Name() + " container", args.File, args.File + ".new"}}, args.Force);
    // The model may be the file being replaced, which the transaction already holds.
    std::unique_ptr<ReadableFile> likeFile;
    ReadableFile* like = outputs.Held(0);
    // An existing target is already held by the transaction, so when --like names that same file,
    // its held copy is read instead of opening it again. Links are resolved first, so two
    // different paths to one file count as the same. Otherwise the model is opened on its own.
    if (like == nullptr || fs.ResolveLink(args.Like) != fs.ResolveLink(args.File)) {
        likeFile = fs.OpenExclusive(args.Like);
        like = likeFile.get();
    }
    UopContainer model(*like, kind);
    const UopFromMulPlan plan =
        PlanUopFromMul(kind, kind.HasIndex() ? inputs[0].get() : nullptr, *inputs.back(), model);
    // Create runs only now, after the plan was made, so MUL files or a model that are refused
    // leave no new file behind. The pointer remains good after the temporary vector is gone,
    // because outputs owns the file.
    WriteUopFromMul(plan, *outputs.Create().front());
    outputs.Commit();
    if (!outputs.Finished().empty()) {
        std::fprintf(out, "%s\n", outputs.Finished().c_str());
    }
    std::size_t reused = 0;
    for (const UopFromMulPlan::Piece& piece : plan.Pieces) {
        reused += piece.Reused != nullptr ? 1 : 0;
    }
    // Division rounded up: with a capacity of 1000, 1000 entries need (1000 + 999) / 1000 = 1
    // table and 1001 need 2. No entries would give 0, but the count reported is at least 1.
    const std::size_t tables = std::max<std::size_t>(1, (plan.Entries.size() + plan.Capacity - 1) / plan.Capacity);
    std::string from = inputPaths[0];
    if (inputPaths.size() > 1) {
        from += " and " + inputPaths[1];
    }
    std::fprintf(out, "Wrote %s (%s in %s, %zu stored as in %s, %zu written anew) from %s\n",
                 args.File.c_str(), Plural(plan.Entries.size(), "entry", "entries").c_str(),
                 Plural(tables, "table", "tables").c_str(), reused, args.Like.c_str(),
                 plan.Entries.size() - reused, from.c_str());
    return 0;
}

// A command's status, once what it printed has reached its output.
int Done(int status, std::FILE* out, std::FILE* err, const char* done) {
    // A listing that could not be written out turns a status of 0 into 1. For the conversions this
    // comes after Commit, so the new files are in place even then.
    return OutputWritten(out, err, Program, done) ? status : 1;
}

// Accepts decimal digits only, so signs, spaces and an empty text give no value. The limit of ten
// digits keeps stoull from overflowing; 9999999999 passes it and is refused by the comparison,
// while 4294967295 is the largest accepted.
std::optional<std::uint32_t> ParseCount(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Errors in the options come first, then help, then version, and only then the command, so --help
// works without a command or with an unknown one. Each refusal returns through Usage, which drops
// whatever had been filled in so far.
UopArguments ParseUopArguments(int argc, const char* const* argv) {
    UopArguments result;
    bool help = false;
    bool version = false;
    std::vector<std::string> kinds;
    std::vector<std::string> records;
    std::vector<std::string> likes;
    std::vector<std::string> operands;
    // Options with a value collect every occurrence in a vector instead of keeping the last, so
    // that giving one twice can be refused below.
    const OptionSpec options[] = {
        {"help", 'h', &help},
        {"version", 'V', &version},
        {"force", 0, &result.Force},
        {"kind", 0, nullptr, &kinds, "art, gumps, sound or map<n>"},
        {"records", 0, nullptr, &records, "a number of records N"},
        {"like", 0, nullptr, &likes, "the container FILE whose layout the new one takes"}};
    std::string error = ParseOptions(argc, argv, options, operands);
    if (!error.empty()) {
        return Usage(std::move(error));
    }
    if (help) {
        result.What = UopArguments::Action::Help;
        return result;
    }
    if (version) {
        result.What = UopArguments::Action::Version;
        return result;
    }
    if (operands.empty()) {
        return Usage("no command given (list, verify, to-mul or from-mul)");
    }
    // Copied, not referenced, because the erase that follows removes the element. From then on
    // operands holds only what the command works on.
    const std::string command = operands.front();
    operands.erase(operands.begin());
    if (kinds.size() > 1 || records.size() > 1 || likes.size() > 1) {
        return Usage("--kind, --records and --like may each be given once");
    }
    // Both helpers return an empty string when there is nothing to object to, so the branches
    // below can keep the first complaint and skip the later ones.
    const auto expect = [&](std::size_t count, const char* form) -> std::string {
        if (operands.size() != count) {
            return "expected " + command + " " + form + ", but got " + Plural(operands.size(), "operand", "operands");
        }
        return "";
    };
    const auto refuse = [&](bool given, const char* option) -> std::string {
        return given ? std::string(option) + " does not go with " + command : "";
    };
    if (command == "list" || command == "verify") {
        result.What = command == "list" ? UopArguments::Action::List : UopArguments::Action::Verify;
        error = expect(1, "FILE");
        // The three refusals are all worked out, but the first text that is not empty stays: a
        // wrong number of operands is reported ahead of an option that does not belong.
        for (const std::string& e : {refuse(result.Force, "--force"), refuse(!records.empty(), "--records"),
                                     refuse(!likes.empty(), "--like")}) {
            error = error.empty() ? e : error;
        }
    } else if (command == "to-mul") {
        result.What = UopArguments::Action::ToMul;
        error = expect(2, "FILE DIR");
        if (error.empty()) {
            error = refuse(!likes.empty(), "--like");
        }
    } else if (command == "from-mul") {
        result.What = UopArguments::Action::FromMul;
        error = expect(3, "KIND DIR FILE --like EXISTING.uop");
        if (error.empty()) {
            error = refuse(!kinds.empty(), "--kind");
        }
        if (error.empty()) {
            error = refuse(!records.empty(), "--records");
        }
        if (error.empty() && likes.empty()) {
            error = "from-mul needs --like EXISTING.uop, a container of the same kind from the same "
                    "client: which half of each name's hash is the high one (and a gump's size "
                    "order, the version, the table size) are facts of the client, not something "
                    "to guess";
        }
    } else {
        return Usage("unknown command '" + command + "' (the commands are list, verify, to-mul and from-mul)");
    }
    if (!error.empty()) {
        return Usage(std::move(error));
    }
    // Only to-mul gets here with --records, as the other commands have refused it. Without the
    // option Records stays unset, which differs from an explicit 0.
    if (!records.empty()) {
        result.Records = ParseCount(records.front());
        if (!result.Records) {
            return Usage("invalid value '" + records.front() + "' for --records: expected a whole number "
                         "from 0 to 4294967295");
        }
    }
    if (!kinds.empty()) {
        result.Kind = kinds.front();
    }
    if (!likes.empty()) {
        result.Like = likes.front();
    }
    // The indexes are within range because expect has already checked the count: three operands
    // here, two for to-mul and one for list and verify. The kind can come from the operand without
    // a clash, since from-mul refuses --kind.
    if (result.What == UopArguments::Action::FromMul) {
        result.Kind = operands[0];
        result.Dir = operands[1];
        result.File = operands[2];
    } else {
        result.File = operands[0];
        if (operands.size() > 1) {
            result.Dir = operands[1];
        }
    }
    if (!result.Kind.empty() && !ParseUopKind(result.Kind)) {
        return Usage("unknown kind '" + result.Kind + "' (the kinds are art, gumps, sound and map<n>)");
    }
    return result;
}

int RunUopProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // Passes the real file system; the overload below takes any other, so the program can be run
    // against a substitute.
    return RunUopProgram(argc, argv, out, err, DefaultFileSystem());
}

// Help and version return without touching the file system. The commands open their files inside
// the try block, so their objects are destroyed, and Outputs cleans up, before the message is
// printed.
int RunUopProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
    const UopArguments args = ParseUopArguments(argc, argv);
    try {
        switch (args.What) {
            case UopArguments::Action::Help:
                PrintHelp(out);
                return 0;
            case UopArguments::Action::Version:
                std::fprintf(out, "%s %s\n", Program, Version);
                return 0;
            case UopArguments::Action::UsageError:
                return ReportUsageError(err, Program, args.Error);
            case UopArguments::Action::List:
                return Done(List(args, out, fs), out, err, "listed");
            case UopArguments::Action::Verify:
                return Done(Verify(args, out, fs), out, err, "verified");
            case UopArguments::Action::ToMul:
                return Done(ToMul(args, out, fs), out, err, "converted");
            case UopArguments::Action::FromMul:
                return Done(FromMul(args, out, fs), out, err, "converted");
        }
    } catch (const Exception& e) {
        std::fprintf(err, "%s: %s\n", Program, e.Message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", Program, e.what());
    }
    // Reached after an exception was caught and reported, which makes every failed command end
    // with 1 rather than the 2 of a usage error.
    return 1;
}

}  // namespace quorvane
