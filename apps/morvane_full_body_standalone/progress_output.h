#pragma once
// Progress lines on standard output. The run's fractions are weighted so that the
// export, whose share grows with the outfits it fits, ends the line at 100.00.

#include <cstddef>
#include <ostream>

#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// w = 5 / (6 n + 25) in single precision, n the outfits listed in the export request.
float progressWeight(std::size_t outfitCount);

// "Progress: " and fraction x 100 with two decimals, "%" and a line end. The fixed
// notation and two decimals stay set on out for what follows.
void printProgress(float fraction, std::ostream& out);

// Prints 4 w p for each fraction p the pipeline reports; weight must outlive it.
ProgressCallback weightedProgress(const float& weight, std::ostream& out);

}  // namespace velkora
