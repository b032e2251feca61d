#pragma once
// Writes networks in the binary format, byte for byte as the reader expects them.
// Used by tests and the demo-resource generator, not by the program.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "velkora/dnn/net_description.h"

namespace velkora {

class NetWriter {
public:
    // Building blocks, for fixtures that need a byte layout no record produces.
    NetWriter& int32(std::int32_t v);
    NetWriter& int64(std::int64_t v);
    NetWriter& float64(double v);
    NetWriter& byte(std::uint8_t v);
    NetWriter& raw(const void* data, std::size_t size);
    NetWriter& string(const std::string& s);
    // One dictionary entry: key, type code, count, values.
    NetWriter& dictEntry(const std::string& key, const cv::dnn::DictValue& value);
    // Dictionary in key order, then the blobs.
    NetWriter& params(const cv::dnn::LayerParams& params);
    // A 2-D blob as (rows, cols, 2, type); any other as (-1, 0, dims, type, sizes).
    NetWriter& blob(const cv::Mat& blob);
    NetWriter& pin(const NetPin& pin);
    NetWriter& intSet(const std::set<int>& values);
    NetWriter& layer(const NetLayerRecord& record);
    NetWriter& net(const NetDescription& net);

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The whole file of `net`.
std::string writeNet(const NetDescription& net);
// Writes `writeNet(net)` to `path`; false when the file cannot be written.
bool writeNetFile(const NetDescription& net, const std::string& path);

}  // namespace velkora
