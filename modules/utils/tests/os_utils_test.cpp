/*
 * Checks that getMachineName puts "linux_" before the host name and logs the result, and that a
 * null or empty host gives a fixed fallback.
 */
#include "velkora/utils/os_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

TEST(Utils_GetMachineName, PrefixesTheHostNameAndLogsIt) {
    // The zeroed last byte is never offered to gethostname, so the name stays terminated.
    char host[1024] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    // Info messages must pass the log threshold, or the count below is zero.
    FLAGS_minloglevel = 0;
    testing::LogCapture log;
    const std::string name = getMachineName();
    EXPECT_EQ(name, std::string("linux_") + host);
    EXPECT_EQ(log.count(google::GLOG_INFO, "velkora::getMachineName - your machine name is " + name), 1);
}

TEST(Utils_GetMachineName, UnreadableHostGivesFallback) {
    EXPECT_EQ(detail::machineNameFromHost(nullptr), "linux_could_not_get_name");
    EXPECT_EQ(detail::machineNameFromHost(""), "linux_could_not_get_name");
    EXPECT_EQ(detail::machineNameFromHost("Build-01"), "linux_Build-01");
}

}  // namespace
}  // namespace velkora
