#pragma once
// Network managers: run a network named by a request on input images and hand back
// output matrices by name.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

struct DnnRunRequest {
    std::string modelId;                                // key into the maps below
    std::vector<std::string> inputNames;                // one per input image, in order
    std::map<std::string, std::string> modelResources;  // model id -> logical resource name
    // model id -> input name -> network input that receives it
    std::map<std::string, std::map<std::string, std::string>> inputBlobs;
    // model id -> output name -> network blob; an empty blob name is the forward result
    std::map<std::string, std::map<std::string, std::string>> outputBlobs;
};

class DnnManager {
public:
    virtual ~DnnManager();
    // Fills `outputs` by the request's output names; other entries stay. Missing ids
    // or names throw std::out_of_range.
    virtual void run(const std::vector<cv::Mat>& inputs, const DnnRunRequest& request,
                     std::map<std::string, cv::Mat>& outputs) = 0;
    // One input; `output` is the first output in name order, or empty (with an ERROR)
    // when the run produced none.
    virtual void runSingle(const cv::Mat& input, const DnnRunRequest& request, cv::Mat& output);
};

// Reads the network from the registered resource manager on every call and runs one
// forward pass with the image library's network module.
class DnnManagerOpenCV : public DnnManager {
public:
    void run(const std::vector<cv::Mat>& inputs, const DnnRunRequest& request,
             std::map<std::string, cv::Mat>& outputs) override;
};

std::unique_ptr<DnnManager> createDnnManagerOpenCV();

}  // namespace velkora
