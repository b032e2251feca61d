// libFuzzer entry for the binary network reader: any bytes must be read or refused,
// never crash. The first byte chooses whether kernels count as registered, so both
// the packing and the de-quantisation paths are reached.
#include <cstddef>
#include <cstdint>

#include <glog/logging.h>
#include <opencv2/dnn.hpp>

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/dnn/net_reader.h"

namespace {
void noConv(float*, const float*, const void*, size_t, size_t, size_t, size_t, size_t, size_t, size_t,
            size_t, int32_t, size_t, size_t, const velkora::ConvKernelOutputParams*, int32_t,
            const float*, const velkora::ConvKernelBlocking*) {}
void noInnerProduct(float*, const uint8_t*, const float*, size_t, size_t) {}
}  // namespace

// Refusals are logged at ERROR; keep them out of the fuzzer's way.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool kernels = data[0] & 1;
    velkora::detail::setFastOps(kernels ? &noConv : nullptr, &noInnerProduct, true);
    cv::dnn::Net net;
    velkora::readNet(net, data + 1, size - 1);
    return 0;
}
