#pragma once
// The program's command line: three positional arguments, options that take the entry
// after them as their value, and the "-log" flag.

#include <ostream>
#include <string>

namespace velkora {

// The entry after the first of argv[1] to argv[argc - 1] equal to option (positional
// places included), whatever it is; defaultValue when the option is absent or last.
std::string getCmdOption(int argc, char** argv, const std::string& option, const std::string& defaultValue);

// Whether one of argv[4] to argv[argc - 1] equals flag: the three positional places
// never count, an option's value does.
bool hasOptionalFlag(int argc, char** argv, const std::string& flag);

// The usage text, eight lines.
void printUsage(std::ostream& out);

}  // namespace velkora
