// The entry point's helpers, in the process: command-line rules, the processor check,
// the exception guard, the progress lines and the folder relations the output folder
// is judged by.

#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "cpu_support.h"
#include "exit_guard.h"
#include "output_folder.h"
#include "progress_output.h"
#include "velkora/core/check.h"
#include "velkora/core/config.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/fastops/cpu_features.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora {
namespace {

// Calls the functions behind the program's entry point directly in the test process and compares
// their results with tables of cases. The command-line tests build argc and argv from a list of
// strings, while the guard test throws from a callback and watches the log and a lifetime flag.
// The path tests work on real folders, files and links in a scratch folder. The current folder and
// glog's sinks belong to the whole process, so the tests that change them put them back.
struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        // Each pointer leads into the characters of an element of strings. Resizing strings or
        // copying the whole holder could leave pointers aimed at the old characters.
        for (std::string& s : strings) pointers.push_back(s.data());
    }
    int argc() const { return int(pointers.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// The search covers the positional places too: in "app -exportParams o r" the entry after the
// option, o, is its value. A value that looks like an option is taken as it is, and an option with
// nothing after it yields the default.
TEST(Standalone_GetCmdOption, FirstOccurrenceWinsAndTheNextEntryIsTheValue) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string value;
    } cases[] = {
        {"absent", {"app", "photo", "out", "res"}, "default"},
        {"after the positionals", {"app", "photo", "out", "res", "-exportParams", "e.json"}, "e.json"},
        {"twice: the first wins", {"app", "p", "o", "r", "-exportParams", "a", "-exportParams", "b"}, "a"},
        {"last without a value", {"app", "p", "o", "r", "-exportParams"}, "default"},
        {"another option as its value", {"app", "p", "o", "r", "-exportParams", "-log"}, "-log"},
        {"in a positional place", {"app", "-exportParams", "o", "r"}, "o"},
        {"case-sensitive", {"app", "p", "o", "r", "-ExportParams", "x"}, "default"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        EXPECT_EQ(getCmdOption(a.argc(), a.argv(), "-exportParams", "default"), c.value);
    }
}

// Indices 0 to 3 hold the program name and the three positionals, so -log counts from index 4 on.
// It counts there even right after -computationParams, unlike in a search that pairs options with
// values.
TEST(Standalone_HasOptionalFlag, CountsOnlyThePlacesAfterThePositionals) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool set;
    } cases[] = {
        {"absent", {"app", "p", "o", "r", "-exportParams", "e"}, false},
        {"after the positionals", {"app", "p", "o", "r", "-log"}, true},
        {"as an option's value", {"app", "p", "o", "r", "-computationParams", "-log"}, true},
        {"in each positional place", {"app", "-log", "-log", "-log"}, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        EXPECT_EQ(hasOptionalFlag(a.argc(), a.argv(), "-log"), c.set);
    }
}

// An option that takes a value uses up the next entry, so -x after -computationParams brings no
// message. Entries at indices 1 to 3 go unreported even when they look like options.
TEST(Standalone_UnusedArguments, UnknownOptionsStrayEntriesAndAValueOptionLast) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {"all used", {"app", "p", "o", "r", "-exportParams", "e", "-log", "-computationParams", "-x"}, {}},
        {"an unknown option", {"app", "p", "o", "r", "-logs"}, {"Unknown option -logs is ignored (-h lists the options)"}},
        {"a stray entry", {"app", "p", "o", "r", "extra", "-log"},
         {"Argument extra is ignored: the program takes three before its options"}},
        {"an option last", {"app", "p", "o", "r", "-exportParams"}, {"Option -exportParams has no value and is ignored"}},
        {"the positional places are not looked at", {"app", "-exportOnly", "-o", "-r"}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        EXPECT_EQ(unusedArguments(a.argc(), a.argv()), c.lines);
    }
}

// ~kCpuFeatureAvx sets every bit but the needed one, so a check for merely a nonzero word would
// fail on it.
TEST(Standalone_IsCpuSupported, NeedsTheAvxBitOfTheFeatureWord) {
    struct Case {
        std::uint32_t word;
        bool supported;
    } cases[] = {
        {0u, false},
        {kCpuFeatureFma, false},
        {~kCpuFeatureAvx, false},
        {kCpuFeatureAvx, true},
        {kCpuFeatureAvx | kCpuFeatureFma, true},
    };
    for (const Case& c : cases) EXPECT_EQ(isCpuSupported(c.word), c.supported) << std::hex << c.word;
}

// Mirrors its own lifetime into a flag held by reference: true from construction, false once the
// destructor has run, also during stack unwinding. The flag must outlive the object.
struct Tracked {
    explicit Tracked(bool& alive) : alive_(alive) { alive_ = true; }
    ~Tracked() { alive_ = false; }
    bool& alive_;
};

// Derived kinds get the code of their base: out_of_range is a logic_error and gives -1,
// range_error is a runtime_error and gives -2. bad_function_call derives from std::exception
// directly and gives -3, as the failed checks do. A thrown int has no what(), so its text is fixed
// and its code is -4.
TEST(Standalone_RunWithExitGuard, MapsEachExceptionKindToItsCodeAfterTheBodyIsGone) {
    bool alive = false;
    struct Case {
        const char* name;
        std::function<void()> raise;
        int code;
        std::string logged;
    } cases[] = {
        {"logic error", [] { throw std::logic_error("bad order"); }, -1, "Logic error: bad order"},
        {"a logic error's kind", [] { throw std::out_of_range("index"); }, -1, "Logic error: index"},
        {"runtime error", [] { throw std::runtime_error("type"); }, -2, "Runtime error: type"},
        {"a runtime error's kind", [] { throw std::range_error("range"); }, -2, "Runtime error: range"},
        {"failed check", [] { VK_CHECK(1 == 2) << "why"; }, -3, "Exception: Check failed: 1 == 2 why"},
        {"failed comparison", [] { VK_CHECK_EQ(1, 2); }, -3, "Exception: Check failed: 1 == 2 (1 vs. 2)"},
        {"glog's own failure function", [] { throwCheckFailure(); }, -3, "Exception: Unknown exception"},
        {"empty callback", [] { std::function<void()>()(); }, -3, "Exception: bad_function_call"},
        {"not a std::exception", [] { throw 42; }, -4, "Unknown exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        // Starts as true so that a run which logs nothing fails the check below.
        bool aliveWhenLogged = true;
        // A local class cannot use the enclosing function's automatic variables, so the sink gets
        // pointers to them. It copies the lifetime flag while a message is being sent, which shows
        // whether the body was destroyed before the logging and not just before the return.
        struct Watch : google::LogSink {
            bool* alive;
            bool* seen;
            void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
                      const char*, size_t) override {
                *seen = *alive;
            }
        } watch;
        watch.alive = &alive;
        watch.seen = &aliveWhenLogged;
        google::AddLogSink(&watch);
        const int code = runWithExitGuard([&] {
            const Tracked tracked(alive);
            c.raise();
            return 0;
        });
        // The sink lives on the stack of this loop pass, so glog must let go of it before the
        // scope ends.
        google::RemoveLogSink(&watch);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(log.count(google::GLOG_ERROR, c.logged), 1) << log.all();
        EXPECT_FALSE(aliveWhenLogged);
    }
    EXPECT_EQ(runWithExitGuard([] { return 26; }), 26);
}

// The expected numbers follow from the weight w. With no outfits w is 0.2: a pipeline value is
// scaled by 4w, so 0.53 prints 42.40 and 1 prints 80.00, and 1 - 0.5 * 0.2 prints 90.00. With five
// outfits w is 1/11, which gives 36.36 and 95.45.
TEST(Standalone_Progress, WeighsThePipelineByTheOutfitsAndPrintsTwoDecimals) {
    struct Case {
        std::size_t outfits;
        std::vector<float> pipeline;
        std::string printed;
    } cases[] = {
        {0, {0.f, 0.01f, 0.53f, 1.f}, "0.00 0.80 42.40 80.00 90.00 100.00 "},
        {5, {0.f, 1.f}, "0.00 36.36 95.45 100.00 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outfits);
        const float w = progressWeight(c.outfits);
        std::ostringstream out;
        const ProgressCallback callback = weightedProgress(w, out);
        for (float p : c.pipeline) callback(p);
        printProgress(1.f - 0.5f * w, out);
        printProgress(1.f, out);
        out << 12.345678 << "s";  // what follows keeps two decimals
        std::string values;
        std::istringstream lines(out.str());
        std::string line;
        const std::regex format(R"(^Progress: (\d+\.\d\d)%$)");
        std::smatch m;
        // The last text has no newline, so reading it reaches the end of the stream and the next
        // getline fails without clearing line. That is why line still holds 12.35s after the loop.
        while (std::getline(lines, line))
            if (std::regex_match(line, m, format)) values += m[1].str() + " ";
        EXPECT_EQ(values, c.printed) << out.str();
        EXPECT_EQ(line, "12.35s");
    }
}

class Standalone_IsSameOrInside : public testing::ScratchDir {};

// out-2 begins with the same characters as out, so a plain prefix comparison would accept it; the
// match has to end at a path separator. Parts that do not exist yet, as in out/not/yet, still
// count as inside.
TEST_F(Standalone_IsSameOrInside, ComparesTheFoldedPaths) {
    createDirectories(path("out/inner"));
    createDirectories(path("elsewhere"));
    ASSERT_EQ(symlink(path("out").c_str(), path("link-to-out").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative case out/inner needs the scratch folder as the current one. The cases below use
    // EXPECT, which does not leave the test, so a failing case still reaches the chdir back at the
    // end.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    struct Case {
        const char* name;
        std::string path, folder;
        bool inside;
    } cases[] = {
        {"the same", path("out"), path("out"), true},
        {"a trailing separator", path("out/"), path("out"), true},
        {"below", path("out/inner"), path("out"), true},
        {"below and missing", path("out/not/yet"), path("out"), true},
        {"through ..", path("elsewhere/../out/inner"), path("out"), true},
        {"through a link", path("link-to-out/inner"), path("out"), true},
        {"relative to the working folder", "out/inner", path("out"), true},
        {"the parent", path("out"), path("out/inner"), false},
        {"a sibling sharing the prefix", path("out-2"), path("out"), false},
        {"elsewhere", path("elsewhere"), path("out"), false},
        {"empty", "", path("out"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSameOrInside(c.path, c.folder), c.inside) << c.name;
    ASSERT_EQ(chdir(cwd), 0);
}

// long_bob stands under both haircuts and outfits but is named once, and the asset folders follow
// avatar in alphabetical order. ../up would lead out of the output folder and is dropped, while ok
// from the same list stays.
TEST(Standalone_ExportFolders, NamesTheAvatarAndTheAssetsWrittenApart) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::string> folders;
    } cases[] = {
        {"defaults embed everything", "{}", {"avatar"}},
        {"obj writes every group apart",
         R"({"format": "obj", "haircuts": {"list": ["long_bob"]}, "outfits": {"list": ["shirt", "long_bob"]},
             "blendshapes": {"list": ["face/expressions"]}})",
         {"avatar", "face/expressions", "long_bob", "shirt"}},
        {"an unsafe name writes nothing", R"({"format": "ply", "haircuts": {"list": ["../up", "ok"]}})",
         {"avatar", "ok"}},
        {"an unknown group format writes nothing",
         R"({"haircuts": {"embed": false, "format": "mesh", "list": ["a"]}})", {"avatar"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportParameters request;
        std::istringstream in(c.json);
        ASSERT_TRUE(request.parseExportParameters(in));
        EXPECT_EQ(exportFolders(request), c.folders);
    }
}

class Standalone_OutputLayout : public testing::ScratchDir {};

// The folders an export empties may hold nothing the run reads or the user keeps; the
// root is never one of them. (The program's tests run these layouts as a process; the
// root only here.)
TEST_F(Standalone_OutputLayout, RefusesWhatTheEmptyingWouldTake) {
    createDirectories(path("out/avatar"));
    createDirectories(path("saved-in-out"));
    // With ply the haircut is written apart, so this request yields the folders avatar and bob.
    // out/bob/e.json therefore lies in a folder that is emptied, and out/e.json does not.
    ExportParameters request;
    std::istringstream in(R"({"format": "ply", "haircuts": {"list": ["bob"]}})");
    ASSERT_TRUE(request.parseExportParameters(in));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The paths are, in order, the output folder, the resources, the intermediate data, the photo,
    // the computation parameters and the export parameters; the flag after them marks an
    // export-only run. Where a case does not export, a null request is passed.
    struct Case {
        const char* name;
        RunPaths paths;
        bool exporting;
        std::string problem;  // a part of it; empty: none
    } cases[] = {
        {"the root", {"/", "res", "", "", "", "", false}, true, "The export empties the output folder /, which is the root folder"},
        {"the root, without an export", {"/", path("res"), "/", "", "", "", false}, false,
         "is or holds the resources folder"},
        {"a photo inside, without an export", {path("out"), path("res"), "", path("out/p.png"), "", "", false}, false, ""},
        {"the working folder", {cwd, path("res"), "", "", "", "", false}, true,
         std::string("which is or holds the current folder ") + cwd},
        {"export-only reading inside: the output folder itself is kept",
         {path("out"), path("res"), path("out"), "", "", path("out/e.json"), true}, true, ""},
        {"export-only reading inside: its own folders go",
         {path("out"), path("res"), path("out"), "", "", path("out/bob/e.json"), true}, true,
         "The export empties " + path("out") + "/bob, which is or holds the export parameters file"},
        {"nothing of the user's inside", {path("out"), path("res"), "", path("p.png"), path("c.json"), path("e.json"), false},
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = outputLayoutProblem(c.paths, c.exporting ? &request : nullptr);
        // Searching for an empty string succeeds in any text, so a case without a problem needs an
        // exact comparison.
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// A folder that does not exist yet, such as folder/new/deeper, is no problem as long as it could
// be created. Nothing can be created below a regular file, so both of those cases give the same
// reason.
TEST_F(Standalone_OutputLayout, FolderWriteProblemIsTheSystemsReason) {
    createDirectories(path("folder"));
    testing::writeBytes(path("file"), "x");
    struct Case {
        std::string folder, reason;
    } cases[] = {
        {path("folder"), ""},
        {path("folder/new/deeper"), ""},
        {path("file"), "Not a directory"},
        {path("file/new"), "Not a directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(folderWriteProblem(c.folder), c.reason) << c.folder;
}

}  // namespace
}  // namespace velkora
