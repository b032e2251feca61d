/*
 * Computes the pipeline's share of the progress and prints the percentages.
 */
#include "progress_output.h"

#include <iomanip>

namespace velkora {

// Without outfits this is 5/25 = 0.2, so weightedProgress ends at 4 x 0.2 = 80%; with five it is
// 5/55 and the end is about 36%.
float progressWeight(std::size_t outfitCount) { return 5.f / (6.f * float(outfitCount) + 25.f); }

void printProgress(float fraction, std::ostream& out) {
    out << std::fixed << std::setprecision(2) << "Progress: " << fraction * 100.f << "%" << std::endl;
}

ProgressCallback weightedProgress(const float& weight, std::ostream& out) {
    // Both captures are references, so out must outlive the callback just as weight must.
    return [&weight, &out](float p) { printProgress(4.f * weight * p, out); };
}

}  // namespace velkora
