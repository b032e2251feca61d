#pragma once
// What the registered store holds, checked before any work: a wrong resources path
// would otherwise surface late, as a missing network or "no face found".

#include <string>

#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// Why resourcesPath cannot serve a run, or empty: it does not exist, is no folder, or
// the registered store finds none of the resources every run reads there.
std::string resourcesFolderProblem(const std::string& resourcesPath);

// One WARNING naming exportFile for each listed haircut, outfit and blendshape set the
// registered store does not hold (the export leaves them out).
void warnAboutAssetsNotHeld(const ExportParameters& request, const std::string& exportFile,
                            const std::string& resourcesPath);

}  // namespace velkora
