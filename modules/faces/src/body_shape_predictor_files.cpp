#include "velkora/faces/body_shape_predictor_files.h"

#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace names = resource_names::body_shape_predictor;

std::string tableText(const float* values, int count, int perLine) {
    std::ostringstream s;
    s.precision(9);
    for (int i = 0; i < count; ++i) s << values[i] << (i % perLine == perLine - 1 ? "\n" : " ");
    return s.str();
}

}  // namespace

std::string imputerMediansText(const Imputer& imputer) {
    return tableText(imputer.medians.data(), kBodyShapeFeatures, kBodyShapeFeatures);
}

std::string imputerCoefficientsText(const Imputer& imputer) {
    std::string text;
    for (const auto& row : imputer.coefficients)
        text += tableText(row.data(), Imputer::kRowLength, Imputer::kRowLength);
    return text;
}

std::map<std::string, std::string> bodyShapePredictorFiles(const std::vector<std::string>& models,
                                                           const Imputer& imputer) {
    VK_CHECK_EQ(models.size(), std::size_t(kBodyShapeCoefficients)) << "one model per coefficient";
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < models.size(); ++i)
        files[joinPath(names::kModelsFolder, std::to_string(i) + names::kModelExtension)] = models[i];
    files[joinPath(names::kImputerFolder, names::kImputerMedians)] = imputerMediansText(imputer);
    files[joinPath(names::kImputerFolder, names::kImputerCoefficients)] = imputerCoefficientsText(imputer);
    return files;
}

}  // namespace velkora
