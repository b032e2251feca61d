#pragma once
// The output folder and what may lie inside it. The export starts from an empty
// output folder, but the folder may hold the intermediate data (saved by this run, or
// the only copy an export-only run reads) or the resources the export still reads;
// neither may be lost to the emptying.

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

// Why this layout cannot run, or empty: an output folder that is or holds the
// resources folder, or (with an export) an intermediate folder that is or lies in a
// folder the export rewrites.
std::string outputLayoutProblem(const std::string& outputDir, const std::string& resourcesPath,
                                const std::string& intermediateDataPath, const ExportParameters* request);

// Creates the output folder when missing, else empties it. Links inside are removed,
// never followed.
void emptyOutputFolder(const std::string& outputDir);

// emptyOutputFolder, except when the folder holds the intermediate data (the only copy
// an export-only run has): then only the export's own folders go, with a WARNING.
void prepareOutputFolder(const std::string& outputDir, const std::string& intermediateDataPath,
                         const ExportParameters& request);

}  // namespace velkora
