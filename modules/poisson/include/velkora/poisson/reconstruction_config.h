#pragma once
// The fixed configuration of the reconstruction, passed by reference so two
// reconstructions can run at once without shared parameters.

namespace velkora::poisson {

struct ReconstructionConfig {
    int depth = 8;             // maximum depth of sample insertion
    int fullDepth = 5;         // the tree is complete down to this depth
    int baseDepth = 0;         // solved by conjugate gradients
    int baseVCycles = 1;
    int iters = 8;             // Gauss-Seidel sweeps per depth
    int kernelDepth = 6;       // depth - 2
    float cgAccuracy = 0.001f;
    float samplesPerNode = 1.5f;
    float scale = 1.1f;        // bounding cube = scale x largest extent
    float pointWeight = 2.0f;  // screening weight
    float targetValue = 0.5f;  // screening target
    int allocatorBlockSize = 4096;
};

inline const ReconstructionConfig& defaultReconstructionConfig() {
    static const ReconstructionConfig config;
    return config;
}

}  // namespace velkora::poisson
