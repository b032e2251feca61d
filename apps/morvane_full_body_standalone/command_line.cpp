#include "command_line.h"

namespace velkora {

std::string getCmdOption(int argc, char** argv, const std::string& option, const std::string& defaultValue) {
    for (int i = 1; i < argc; ++i) {
        if (option != argv[i]) continue;
        return i + 1 < argc ? std::string(argv[i + 1]) : defaultValue;
    }
    return defaultValue;
}

bool hasOptionalFlag(int argc, char** argv, const std::string& flag) {
    for (int i = 4; i < argc; ++i)
        if (flag == argv[i]) return true;
    return false;
}

void printUsage(std::ostream& out) {
    out << "Usage: <inputImageFilename> <outputDir> <resourcesPath>\n"
        << "Optional arguments:\n"
        << "-intermediateDataPath <path> : path where to store intermediate data. It isn't saved on disk by default.\n"
        << "-computationParams <path>    : path to JSON file with computation parameters.\n"
        << "-exportParams <path>         : path to JSON file with parameters that specify output format and "
           "exported assets.\n"
        << "\n"
        << "To save the generated avatar in different format or with additional assets "
           "(haircuts/outfits/blendshapes), use the following command:\n"
        << "-exportOnly <outputDir> <resourcesPath> -intermediateDataPath <path> -exportParams <path>\n";
}

}  // namespace velkora
