/*
 * Reads the command line by scanning argv on every call, with no parsed state kept between calls.
 * The option lookup searches all entries after the program name, while the flag and leftover scans
 * begin at index 4, behind the three positional places. The leftover scan only words its findings
 * and leaves printing them to the caller.
 */
#include "command_line.h"

#include <algorithm>
#include <iterator>

namespace velkora {
namespace {

// Only the leftover scan consults this table; getCmdOption does not. An option read through
// getCmdOption but absent here would be reported as unknown, and its value as a stray argument.
const char* const kValueOptions[] = {"-intermediateDataPath", "-computationParams", "-exportParams"};

bool takesValue(const std::string& arg) { return std::count(std::begin(kValueOptions), std::end(kValueOptions), arg); }

}  // namespace

std::string getCmdOption(int argc, char** argv, const std::string& option, const std::string& defaultValue) {
    for (int i = 1; i < argc; ++i) {
        if (option != argv[i]) continue;
        // The next entry is taken even when it looks like an option: "-exportParams -log" yields
        // "-log" as the value. The first occurrence decides, so a repeated option further on has
        // no effect.
        return i + 1 < argc ? std::string(argv[i + 1]) : defaultValue;
    }
    return defaultValue;
}

bool hasOptionalFlag(int argc, char** argv, const std::string& flag) {
    // Index 0 is the program and 1 to 3 are positional; "-exportOnly" takes the place of the photo
    // at index 1, so the options start at 4 in both forms.
    for (int i = 4; i < argc; ++i)
        if (flag == argv[i]) return true;
    return false;
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") return true;
    return false;
}

std::vector<std::string> unusedArguments(int argc, char** argv) {
    std::vector<std::string> unused;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (takesValue(arg)) {
            if (i + 1 == argc) unused.push_back("Option " + arg + " has no value and is ignored");
            // Skipping the value keeps a path that begins with '-' from being reported as an
            // unknown option. When the option is last, the step just ends the loop.
            ++i;  // its value, whatever it is
        } else if (arg == "-log") {
        } else if (!arg.empty() && arg[0] == '-') {
            unused.push_back("Unknown option " + arg + " is ignored (-h lists the options)");
        } else {
            unused.push_back("Argument " + arg + " is ignored: the program takes three before its options");
        }
    }
    return unused;
}

void printUsage(std::ostream& out) {
    out << "Usage: <inputImageFilename> <outputDir> <resourcesPath>\n"
        << "Optional arguments:\n"
        << "-intermediateDataPath <path> : path where to store intermediate data (the avatar as computed). Without "
           "-exportParams it is <outputDir> unless given.\n"
        << "-computationParams <path>    : path to JSON file with computation parameters.\n"
        << "-exportParams <path>         : path to JSON file with parameters that specify output format and "
           "exported assets.\n"
        << "-log                         : print the stages and their timings on standard error.\n"
        << "-h, --help                   : print this text.\n"
        << "\n"
        << "Without -exportParams the avatar is saved (model.ply, model.gltf, model.bin, model.jpg, model.json) into "
           "the intermediate data path, <outputDir> by default, and nothing is removed.\n"
        << "With -exportParams the export EMPTIES <outputDir> and writes the avatar into <outputDir>/avatar; the "
           "intermediate data is saved only when -intermediateDataPath is given.\n"
        << "\n"
        << "To save the generated avatar in different format or with additional assets "
           "(haircuts/outfits/blendshapes), use the following command:\n"
        << "-exportOnly <outputDir> <resourcesPath> -intermediateDataPath <path> -exportParams <path>\n";
}

}  // namespace velkora
