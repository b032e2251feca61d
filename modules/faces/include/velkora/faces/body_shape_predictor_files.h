#pragma once
// The files of a body-shape predictor's folder, as BodyShapePredictor reads them.
// Used by tests and the demo-resource generator, not by the program.

#include <map>
#include <string>
#include <vector>

#include "velkora/faces/body_shape_predictor.h"

namespace velkora {

// The imputer's two tables as text: 5 medians on one line, then 10 rows of 25.
std::string imputerMediansText(const Imputer& imputer);
std::string imputerCoefficientsText(const Imputer& imputer);

// Name below the predictor's folder -> bytes: models[i] as model i, and the imputer.
std::map<std::string, std::string> bodyShapePredictorFiles(const std::vector<std::string>& models,
                                                           const Imputer& imputer);

}  // namespace velkora
