#pragma once
// The program's command line: three positional arguments, options that take the entry
// after them as their value, and the "-log" flag.

#include <ostream>
#include <string>
#include <vector>

namespace velkora {

// The entry after the first of argv[1] to argv[argc - 1] equal to option (positional
// places included), whatever it is; defaultValue when the option is absent or last.
std::string getCmdOption(int argc, char** argv, const std::string& option, const std::string& defaultValue);

// Whether one of argv[4] to argv[argc - 1] equals flag: the three positional places
// never count, an option's value does.
bool hasOptionalFlag(int argc, char** argv, const std::string& flag);

// Whether "-h" or "--help" stands anywhere on the command line.
bool asksForHelp(int argc, char** argv);

// One line each for what the program does not use among argv[4] to argv[argc - 1]:
// an unknown option, an option last without its value, or an entry that is neither an
// option nor an option's value.
std::vector<std::string> unusedArguments(int argc, char** argv);

// The usage text: the arguments, the options with -log and -h, what a run saves and
// where, that an export empties the output folder, and the export-only form.
void printUsage(std::ostream& out);

}  // namespace velkora
