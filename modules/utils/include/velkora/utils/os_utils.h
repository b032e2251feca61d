#pragma once

#include <string>

namespace velkora {

// The computer's name with a platform prefix ("linux_" + host name), or
// "linux_could_not_get_name" when the host name cannot be read.
std::string getMachineName();

namespace detail {
// The result for a host name as read (null or empty: unreadable).
std::string machineNameFromHost(const char* hostName);
}  // namespace detail

}  // namespace velkora
