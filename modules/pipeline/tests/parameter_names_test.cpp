/*
 * Checks which names may become part of a path and how a name becomes one, with
 * acceptParameterName answering false and logging a warning where relativePathOfName throws
 * CheckFailure.
 */
#include "velkora/pipeline/parameter_names.h"

#include <vector>

#include <gtest/gtest.h>

#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

TEST(Pipeline_ParameterNames, UnsafeNamesAreRefusedWithAQuotedWarning) {
    for (const std::string name : {"a", "set/a", "set\\a", "-1", "a b"}) {
        testing::LogCapture log;
        EXPECT_TRUE(acceptParameterName(name, "haircut")) << name;
        EXPECT_EQ(log.all(), "");
    }
    // The explicit length 3 keeps the zero byte inside the last name; built from the literal
    // alone, the string would end at "a", which is an accepted name.
    for (const std::string& name : std::vector<std::string>{"", "..", "../x", "a/../b", "/abs", "\\abs", "C:x", "a/", std::string("a\0b", 3)}) {
        testing::LogCapture log;
        EXPECT_FALSE(acceptParameterName(name, "haircut")) << name;
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring unsafe haircut name \"" + name + "\""), 1) << log.all();
    }
}

TEST(Pipeline_ParameterNames, PathOfANameSplitsAtEitherSeparator) {
    EXPECT_EQ(relativePathOfName("a"), "a");
    EXPECT_EQ(relativePathOfName("set\\a"), "set/a");
    EXPECT_EQ(relativePathOfName("lib/set\\a"), "lib/set/a");
    EXPECT_THROW(relativePathOfName("../a"), CheckFailure);
    EXPECT_THROW(relativePathOfName(""), CheckFailure);
}

}  // namespace
}  // namespace velkora
