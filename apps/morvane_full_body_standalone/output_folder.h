#pragma once
// The output folder and what may lie inside it. The export starts from an empty
// output folder, but the folder may hold the intermediate data (saved by this run, or
// the only copy an export-only run reads), the resources the export still reads, or
// the user's own files (the photo, a parameter file, the folder the program runs in,
// the home folder); none may be lost to the emptying, so such a layout is refused
// before any work.

#include <string>
#include <vector>

#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// Whether path is folder or lies below it, both taken through weakly_canonical (links
// resolved, "." and ".." folded). Empty paths are inside nothing.
bool isSameOrInside(const std::string& path, const std::string& folder);

// The folders below the output folder that the export writes into: "avatar", then
// each safe name of the blendshape sets, haircuts and outfits written apart.
std::vector<std::string> exportFolders(const ExportParameters& request);

// The paths of one run that the output folder is judged by; empty ones are not given.
struct RunPaths {
    std::string outputDir;
    std::string resourcesPath;
    std::string intermediateDataPath;
    std::string photo;  // empty for an export-only run
    std::string computationParamsPath;
    std::string exportParamsPath;
    bool exportOnly = false;
};

// The folders an export empties: the output folder, or, when an export-only run reads
// its intermediate data from inside it, only the export's own folders there.
std::vector<std::string> foldersTheExportEmpties(const RunPaths& paths, const ExportParameters& request);

// Why this layout cannot run, or empty, as one line naming the path, the reason and
// what to do: an output folder that is or holds the resources folder; with an export
// (request not null), a folder it empties that is the root or is or holds the
// resources, the photo, a parameter file, the current folder or the home folder, or an
// intermediate folder that lies in a folder the export rewrites.
std::string outputLayoutProblem(const RunPaths& paths, const ExportParameters* request);

// Why folder cannot be created (with its missing parents) and written into, as the
// system says it ("Permission denied", "Read-only file system", "Not a directory"),
// or empty when it can. Changes nothing on disk.
std::string folderWriteProblem(const std::string& folder);

// Creates the output folder when missing, else empties it. Links inside are removed,
// never followed.
void emptyOutputFolder(const std::string& outputDir);

// emptyOutputFolder, except when the folder holds the intermediate data (the only copy
// an export-only run has): then only the export's own folders go, with a WARNING.
void prepareOutputFolder(const std::string& outputDir, const std::string& intermediateDataPath,
                         const ExportParameters& request);

}  // namespace velkora
