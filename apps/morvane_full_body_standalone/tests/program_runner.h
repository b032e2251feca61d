#pragma once
// Runs the program as a process, as a shell or a host application would: its
// arguments passed as they are, standard output and standard error kept apart, and
// the exit status as the shell sees it.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "velkora/io/testing/io_test_utils.h"

namespace velkora::testing {

struct ProgramRun {
    int status = -1;  // 0 to 255, what the shell shows ($?); -1 when it did not exit
    std::string out;
    std::string err;
};

// How the process starts besides its arguments.
struct RunOptions {
    std::string cwd;                           // empty: the test's own
    std::map<std::string, std::string> env;    // set on top of the test's environment
    // Root writes into read-only folders: drop the capability that lets it, so that the
    // program meets permissions as a user does.
    bool asAUser = false;
};

// Whether a process started asAUser meets folder permissions (false when the test runs
// as root and cannot drop the capability).
inline bool permissionsHoldForPrograms() {
    if (geteuid() != 0) return true;
    return prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0) == 1;
}

inline ProgramRun runProgram(const std::vector<std::string>& args, const std::string& scratch,
                             const RunOptions& options = RunOptions()) {
    const std::string outPath = scratch + "/program.stdout", errPath = scratch + "/program.stderr";
    std::vector<std::string> all{VELKORA_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        if (options.asAUser && geteuid() == 0) {
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readBytes(outPath);
    run.err = readBytes(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

// The exit status a shell shows for the program's code (-1 to -5 become 255 to 251).
constexpr int shellStatus(int code) { return code & 0xff; }

// The lines of text matching the progress format, in order; a line that starts as
// progress but breaks the format is kept as it is, so that a comparison shows it.
inline std::vector<std::string> progressLines(const std::string& text) {
    static const std::regex format(R"(^Progress: \d+\.\d\d%$)");
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        if (line.rfind("Progress", 0) == 0)
            lines.push_back(std::regex_match(line, format) ? line.substr(10, line.size() - 11) : "bad: " + line);
        begin = end + 1;
    }
    return lines;
}

}  // namespace velkora::testing
