#include "velkora/utils/os_utils.h"

#include <glog/logging.h>
#include <unistd.h>

namespace velkora {

namespace detail {
std::string machineNameFromHost(const char* hostName) {
    if (hostName == nullptr || hostName[0] == '\0') return "linux_could_not_get_name";
    return std::string("linux_") + hostName;
}
}  // namespace detail

std::string getMachineName() {
    char buffer[1024] = {};
    // gethostname need not terminate a truncated name; the last byte stays NUL.
    const bool ok = gethostname(buffer, sizeof(buffer) - 1) == 0;
    const std::string name = detail::machineNameFromHost(ok ? buffer : nullptr);
    LOG(INFO) << "velkora::getMachineName" << " - your machine name is " << name;
    return name;
}

}  // namespace velkora
