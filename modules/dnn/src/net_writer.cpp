/*
 * Serialises a NetDescription into the byte layout that the network reader parses. Small append
 * methods write numbers, strings and blobs to one growing buffer and return the writer, so larger
 * records are built by chaining them. The order of the calls is the format itself: changing it
 * here means changing the reader too.
 */
#include "velkora/dnn/net_writer.h"

#include <cstring>
#include <fstream>

#include "velkora/core/check.h"

namespace velkora {

// Appends the bytes as they lie in memory, so numbers keep the byte order of the machine.
NetWriter& NetWriter::raw(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
    return *this;
}

NetWriter& NetWriter::int32(std::int32_t v) { return raw(&v, sizeof v); }
NetWriter& NetWriter::int64(std::int64_t v) { return raw(&v, sizeof v); }
NetWriter& NetWriter::float64(double v) { return raw(&v, sizeof v); }
NetWriter& NetWriter::byte(std::uint8_t v) { return raw(&v, sizeof v); }

NetWriter& NetWriter::string(const std::string& s) {
    VK_CHECK_LE(s.size(), static_cast<std::size_t>(INT32_MAX));
    int32(static_cast<std::int32_t>(s.size()));
    return raw(s.data(), s.size());
}

NetWriter& NetWriter::dictEntry(const std::string& key, const cv::dnn::DictValue& value) {
    string(key);
    const int n = value.size();
    // The integer test must come first: the library's isReal() is also true for integers, which
    // would then be stored as reals.
    if (value.isInt()) {
        int32(0).int32(n);
        for (int i = 0; i < n; ++i) int64(value.get<int64_t>(i));
    } else if (value.isReal()) {
        int32(2).int32(n);
        for (int i = 0; i < n; ++i) float64(value.get<double>(i));
    } else {
        VK_CHECK(value.isString());
        int32(3).int32(n);
        for (int i = 0; i < n; ++i) string(value.get<cv::String>(i));
    }
    return *this;
}

NetWriter& NetWriter::params(const cv::dnn::LayerParams& params) {
    int32(static_cast<std::int32_t>(std::distance(params.begin(), params.end())));
    for (auto it = params.begin(); it != params.end(); ++it) dictEntry(it->first, it->second);
    int32(static_cast<std::int32_t>(params.blobs.size()));
    for (const cv::Mat& b : params.blobs) blob(b);
    return *this;
}

NetWriter& NetWriter::blob(const cv::Mat& blob) {
    // The data is appended as one run, which is right only when no gaps separate the rows.
    VK_CHECK(blob.empty() || blob.isContinuous());
    if (blob.dims <= 2) {
        // An empty matrix becomes a header with zero sizes and no data.
        int32(blob.rows).int32(blob.cols).int32(2).int32(blob.type());
    } else {
        // Rows of -1 tell the reader that dims sizes follow. A float32 blob of 2 x 3 x 1 x 1 takes
        // 16 header bytes, 16 for the sizes and 24 of data, 56 in all.
        int32(-1).int32(0).int32(blob.dims).int32(blob.type());
        for (int i = 0; i < blob.dims; ++i) int32(blob.size[i]);
    }
    if (!blob.empty()) raw(blob.data, blob.total() * blob.elemSize());
    return *this;
}

NetWriter& NetWriter::pin(const NetPin& p) { return int32(p.layerId).int32(p.outputIndex); }

NetWriter& NetWriter::intSet(const std::set<int>& values) {
    int32(static_cast<std::int32_t>(values.size()));
    for (int v : values) int32(v);
    return *this;
}

NetWriter& NetWriter::layer(const NetLayerRecord& r) {
    int32(r.id).string(r.name).string(r.type).params(r.params);
    int32(static_cast<std::int32_t>(r.inputs.size()));
    for (const NetPin& p : r.inputs) pin(p);
    intSet(r.inputLayers).intSet(r.requiredOutputs);
    int32(static_cast<std::int32_t>(r.consumers.size()));
    for (const NetPin& p : r.consumers) pin(p);
    return byte(r.skip).int32(r.flag);
}

NetWriter& NetWriter::net(const NetDescription& n) {
    int32(static_cast<std::int32_t>(n.inputNames.size()));
    for (const std::string& s : n.inputNames) string(s);
    layer(n.inputLayer);
    // No layer count is written; the reader goes on until the bytes end, so nothing may follow the
    // last layer.
    for (const NetLayerRecord& r : n.layers) layer(r);
    return *this;
}

std::string writeNet(const NetDescription& net) { return NetWriter().net(net).bytes(); }

bool writeNetFile(const NetDescription& net, const std::string& path) {
    const std::string bytes = writeNet(net);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // If opening or writing failed, the stream stays in its failed state and this gives false, so
    // no separate test is needed after opening.
    return static_cast<bool>(out.flush());
}

}  // namespace velkora
