#pragma once
// Reader of networks in the binary format (input names, then one record per layer).
// While reading it packs convolution weights for the fast kernels, or, when kernel
// mode is withheld, turns quantised and scaled weights into plain float32 ones.
#include <cstddef>
#include <string>

#include <opencv2/dnn.hpp>

#include "velkora/dnn/net_description.h"

namespace velkora {

// Parses and prepares every record. False, with `error` set, for empty, truncated or
// malformed bytes; every count, size and offset is checked against the data.
bool parseNet(const void* data, std::size_t size, NetDescription& out, std::string& error);

// Replaces `net` with the network in `path` or in the buffer. False (logged at ERROR)
// when the input is missing, empty or malformed; `net` is then left as it was. The
// extended layers are registered with the layer factory first.
bool readNet(cv::dnn::Net& net, const std::string& path);
bool readNet(cv::dnn::Net& net, const void* data, std::size_t size);

}  // namespace velkora
