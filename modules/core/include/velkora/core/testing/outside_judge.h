#pragma once
// Outside judges of the tests (validators, importers, reference tools). A missing one
// lets a test skip on a developer's machine, never under CI (CI=true).

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace velkora::testing {

inline bool runningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Records a failure naming the judge under CI; the caller then skips.
inline void expectJudgeUnlessLocal(const std::string& judge) {
    if (runningUnderCi()) ADD_FAILURE() << judge << " is missing under CI";
}

// Skips the test locally and fails it under CI when a judge or a fixture source is missing.
#define VK_REQUIRE_JUDGE(present, what)                                                          \
    do {                                                                                         \
        if (!(present)) {                                                                        \
            if (::velkora::testing::runningUnderCi()) FAIL() << what << " is missing under CI"; \
            GTEST_SKIP() << what << " is missing";                                               \
        }                                                                                        \
    } while (0)

// Whether the judge command is installed; a missing one fails the test under CI.
inline bool haveCommand(const std::string& name) {
    const bool found = std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
    if (!found) expectJudgeUnlessLocal(name);
    return found;
}

// Whether a file a judge needs (a profile, a model) is readable; missing fails under CI.
inline bool haveJudgeFile(const std::string& path, const std::string& package) {
    const bool found = access(path.c_str(), R_OK) == 0;
    if (!found) expectJudgeUnlessLocal(path + " (" + package + ")");
    return found;
}

}  // namespace velkora::testing
