#pragma once
// Trained weights in the TensorFlow.js layout: a "*-weights_manifest.json" that names
// each tensor with its shape and storage, and the binary shards it lists. Tensors
// stored as 8- or 16-bit codes are decoded as code x scale + min, as TF.js does.

#include <map>
#include <string>
#include <vector>

namespace velkora::demo {

struct TfjsTensor {
    std::vector<int> shape;     // TensorFlow order: conv filters kh x kw x in x out
    std::vector<float> values;  // row-major
};

class TfjsWeights {
public:
    // Reads `folder`/`model`-weights_manifest.json and its shards; fails a check that
    // names the file and the cause when anything is missing, short or malformed.
    static TfjsWeights load(const std::string& folder, const std::string& model);

    // The float tensor `name` (a check fails when it is absent or of another size
    // than `expectedShape`, when one is given).
    const TfjsTensor& at(const std::string& name, const std::vector<int>& expectedShape = {}) const;
    bool has(const std::string& name) const { return tensors_.count(name) > 0; }

private:
    std::string source_;
    std::map<std::string, TfjsTensor> tensors_;
};

// The installed face-api package (its folder holds model/, demo/ and LICENSE): the
// environment's VELKORA_FACE_API_DIR when set, else the folder the build was configured
// with. A check names the install command when the weights are not there.
std::string faceApiPackageFolder();
std::string faceApiModelFolder();

// The package's licence text, stored beside the converted networks.
std::string faceApiLicence();

}  // namespace velkora::demo
