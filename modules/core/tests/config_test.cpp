/*
 * Tests process start-up by initCore: what it logs, where the log goes, and how failed checks
 * behave afterwards. Since initCore takes effect once per process, the fixture runs each body in a
 * child process and judges it by exit code. Every process makes its own temp folder, and tests
 * that redirect logging point TMPDIR at it before calling initCore. Captures and redirections are
 * likewise set up first, because the start-up lines are written during the call.
 */
#include "velkora/core/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/core/user_warning.h"

namespace velkora {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care have to check for that.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Core_InitCore : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary afresh for the child instead of continuing from
    // a fork, so the child does not inherit an initCore call made earlier in this process.
    static void SetUpTestSuite() { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velkora_init_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        std::filesystem::remove_all(tmp_, ignored);
    }

    // initCore acts once per process, so each case runs in a child process of its own.
    // The child runs the whole test again, SetUp included, and leaves by _Exit, which
    // skips TearDown: it removes its own folder first.
    template <typename Body>
    void inFreshProcess(Body body) {
        // The parent sees only the exit code, so failed expectations in the body are turned into
        // code 1. An ASSERT that fails leaves just the body, and the clean-up after it still runs.
        EXPECT_EXIT(
            {
                body();
                const bool failed = ::testing::Test::HasFailure();
                std::error_code ignored;
                std::filesystem::remove_all(tmp_, ignored);
                std::_Exit(failed ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    std::string tmp_;
};

// The cases pin two kinds of match: kestrodemo has to be the whole string, in the same case, while
// kestro_with_debug_logging may stand anywhere in it.
TEST(Core_Config, SpecialHostApplications) {
    const struct {
        std::string appName;
        bool special;
    } cases[] = {
        {"kestrodemo", true},
        {"/opt/kestro_with_debug_logging/bin/app", true},
        {"my_kestro_with_debug_logging_tool", true},
        {"/usr/bin/kestrodemo", false},
        {"kestrodemo2", false},
        {"Kestrodemo", false},
        {"velkora", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::isSpecialHostApp(c.appName), c.special) << c.appName;
    EXPECT_TRUE(std::regex_match(buildIdentifier(), std::regex("[0-9a-f]{40}")));
}

TEST_F(Core_InitCore, VerboseLogsTheFourLinesAndLaterCallsChangeNothing) {
    inFreshProcess([] {
        testing::LogCapture log;
        initCore("velkora", "", true);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, std::string("Velkora version: ") + buildIdentifier());
        // rfind with position 0 can match only at the start, so this is a prefix test; the numbers
        // after it depend on the machine.
        EXPECT_EQ(lines[1].text.rfind("Number of threads: ", 0), 0u);
        EXPECT_EQ(lines[2].text.rfind("Number of CPUs: ", 0), 0u);
        EXPECT_EQ(lines[3].text.rfind("Current parallel framework: ", 0), 0u);
        EXPECT_TRUE(FLAGS_logtostderr);
        // Colour only on a terminal; the test's standard error is a file or a pipe.
        EXPECT_EQ(FLAGS_colorlogtostderr, isatty(STDERR_FILENO) == 1);

        // The second call asks for quiet logging and another path. The level stays at 0 and no
        // fifth line appears, so both requests are ignored.
        initCore("velkora", "/elsewhere", false);
        EXPECT_EQ(FLAGS_minloglevel, 0);
        EXPECT_EQ(log.lines().size(), 4u);
    });
}

TEST_F(Core_InitCore, QuietShowsErrorsAndUserWarningsOnly) {
    const std::string tmp = tmp_, errFile = tmp_ + "/stderr";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        inFreshProcess([tmp, errFile, verbose] {
            setenv("TMPDIR", tmp.c_str(), 1);  // where glog would put its files
            // What reaches standard error, in a file that is no terminal.
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // From here on, everything written to standard error lands in errFile, including what
            // initCore itself prints.
            dup2(fd, STDERR_FILENO);
            initCore("velkora", "", verbose);
            LOG(INFO) << "stage info";
            LOG(WARNING) << "stage warning";
            VK_USER_WARNING() << "user warning";
            LOG(ERROR) << "error";
            const std::string err = readAll(errFile);
            // Matches a whole message, from the end of glog's prefix to the line break. A search
            // for just "error" could also hit other text.
            const auto shown = [&](const std::string& text) { return err.find("] " + text + "\n") != std::string::npos; };
            EXPECT_EQ(shown("stage info"), verbose) << err;
            EXPECT_EQ(shown("stage warning"), verbose) << err;
            EXPECT_TRUE(shown("user warning")) << err;
            EXPECT_TRUE(shown("error")) << err;
            EXPECT_EQ(err.find("user warning"), err.rfind("user warning")) << "once: " << err;
            EXPECT_EQ(err.find('\033'), std::string::npos) << "no colour off a terminal: " << err;
            // glog wrote no files of its own into the temp folder.
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(tmp))
                files.push_back(entry.path().filename());
            EXPECT_EQ(files, std::vector<std::string>{"stderr"});
        });
    }
}

TEST_F(Core_InitCore, FailedCheckAfterStartUpThrowsAndTheProcessGoesOn) {
    inFreshProcess([] {
        initCore("velkora", "", false);
        // Were a failed check to end the process, the child would not exit with code 0 and the
        // parent's expectation would fail.
        EXPECT_THROW(VK_CHECK(1 + 1 == 3), CheckFailure);
        EXPECT_THROW(VK_FATAL() << "fatal", std::exception);
        EXPECT_THROW(throwCheckFailure(), CheckFailure);
    });
}

TEST_F(Core_InitCore, SpecialHostLogsToTheTempFolder) {
    const std::string tmp = tmp_;
    inFreshProcess([tmp] {
        setenv("TMPDIR", tmp.c_str(), 1);
        ASSERT_EQ(detail::specialHostLogPath(), tmp + "/kestro_plugin.log");
        // Both the path and the quiet flag are overridden for this host: the log goes to the
        // plugin file and the level stays at 0.
        initCore("kestrodemo", "ignored.log", false);
        EXPECT_EQ(FLAGS_minloglevel, 0);
        EXPECT_FALSE(FLAGS_logtostderr);
        EXPECT_EQ(FLAGS_logbufsecs, 1);
        LOG(INFO) << "to the plugin file";
        // The file is read straight after the LOG call, so the line has to be there without
        // waiting for a later flush.
        const std::string text = readAll(tmp + "/kestro_plugin.log");
        EXPECT_NE(text.find("Velkora version: "), std::string::npos);
        EXPECT_NE(text.find("to the plugin file"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat((tmp + "/kestro_plugin.log").c_str(), &st), 0);
        // The mask 077 covers the group and other bits. Mode 0600 gives 0 and passes; 0644 gives
        // 044 and fails.
        EXPECT_EQ(st.st_mode & 077, 0u);
    });
}

TEST_F(Core_InitCore, SpecialHostLogFileIsNotReachedThroughALink) {
    const std::string tmp = tmp_;
    const std::string target = tmp + "/victim";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (tmp + "/kestro_plugin.log").c_str()), 0);
    inFreshProcess([tmp] {
        setenv("TMPDIR", tmp.c_str(), 1);
        testing::LogCapture log;
        initCore("kestrodemo", "", false);
        // A link at the log path makes initCore report one error and return, rather than follow
        // the link or end the process.
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot open the log file " + tmp + "/kestro_plugin.log"), 1);
    });
    EXPECT_EQ(readAll(target), "keep");
}

TEST_F(Core_InitCore, ChildProcessesLeaveNoFolderBehind) {
    // The child inherits the variable and keeps the parent's value: it tells the parent
    // where its own folder was.
    setenv("VELKORA_INIT_TEST_PARENT", tmp_.c_str(), 0);
    const std::string record = tmp_ + "/child_folder";
    // tmp_ is read inside the child, where SetUp has given it a new value, and is written to the
    // parent's folder named by the variable.
    inFreshProcess([this] { std::ofstream(std::string(getenv("VELKORA_INIT_TEST_PARENT")) + "/child_folder") << tmp_; });
    unsetenv("VELKORA_INIT_TEST_PARENT");
    const std::string child = readAll(record);
    ASSERT_FALSE(child.empty());
    // Different names confirm that the child made a folder of its own, so the existence check
    // below looks at the child's and not at this test's.
    ASSERT_NE(child, tmp_);
    EXPECT_FALSE(std::filesystem::exists(child)) << child << " is left behind";
}

}  // namespace
}  // namespace velkora
