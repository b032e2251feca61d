/*
 * Turns the bytes of a stored network into a cv::dnn::Net in two stages: Parser walks the buffer
 * once from front to back and fills a NetDescription, then buildNet adds and connects the
 * described layers. While a layer's parameters are read, its convolution weights are packed for
 * the fast kernel, kept as stored, or converted to plain float32 for the library path. The reading
 * helpers share one position and one error text and return false on a fault, which their callers
 * pass straight up. The graph is checked as a whole after the last record and before buildNet sees
 * it. The field order must stay in step with NetWriter.
 */
#include "velkora/dnn/net_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <glog/logging.h>

#include "velkora/dnn/conv_weight_packing.h"
#include "velkora/dnn/extended_layers.h"
#include "velkora/dnn/fast_ops_registry.h"

namespace velkora {
namespace {

// blob() takes one of these as a request and may lower pack to plain; params() then decides from
// the result whether the layer may use the kernel.
constexpr int kPlainMode = 0, kPackMode = 1, kRefusedMode = -1;
constexpr std::uint64_t kBlobHeaderBytes = 16;  // rows, cols, dims, type

// An integer parameter as the library's integer getter sees it (integral reals pass).
bool integerParam(const cv::dnn::Dict& p, const char* key, std::int64_t fallback,
                  std::int64_t& out, int index = 0) {
    // A missing key counts as success with the fallback. A key that is present but unusable
    // returns false, so 2.0 gives 2 while 2.5 or a string is refused.
    out = fallback;
    if (!p.has(key)) return true;
    const cv::dnn::DictValue& v = p.get(key);
    if (index >= v.size()) return false;
    // Integers are tested before reals because the library's isReal() also answers true for
    // integer values; going through double would lose precision above 2^53.
    if (v.isInt()) {
        out = v.get<std::int64_t>(index);
        return true;
    }
    if (!v.isReal()) return false;
    const double d = v.get<double>(index);
    // The negated comparison also catches NaN, and the 9e18 bound lies below 2^63, so the cast
    // that follows stays in range.
    if (!(std::fabs(d) < 9e18) || d != std::floor(d)) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// Good for one buffer and one call of net(): nothing resets the position or the error text.
class Parser {
public:
    // Null data counts as zero bytes whatever the given size, so net() stops at its empty-data
    // test.
    Parser(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(data ? size : 0) {}

    bool net(NetDescription& out);
    const std::string& error() const { return error_; }

private:
    // Keeps the first message, so a later failure on the way out cannot hide the cause. The
    // position is the start of a truncated field, but for a bad value it lies after that value,
    // which has already been read.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }
    // A fault of the graph as a whole, found after every record was read.
    bool graphFault(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    std::uint64_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }

    // Compares n with what is left instead of adding it to pos_, so a huge n cannot wrap. On
    // failure the position does not move. memcpy also copes with fields that are not aligned in
    // the buffer.
    bool bytes(void* dst, std::uint64_t n, const char* what) {
        if (n > remaining()) return fail(std::string("truncated ") + what);
        if (n) std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool int32(std::int32_t& v, const char* what) { return bytes(&v, sizeof v, what); }
    // A count of items of at least `minBytes` each, checked against what is left.
    bool count(std::int32_t& n, std::uint64_t minBytes, const char* what) {
        if (!int32(n, what)) return false;
        if (n < 0) return fail(std::string("negative ") + what);
        // Runs before callers size a container from n, so a corrupt count cannot ask for more
        // items than the data could hold. The product fits easily: n is below 2^31 and minBytes is
        // at most 16.
        if (static_cast<std::uint64_t>(n) * minBytes > remaining())
            return fail(std::string(what) + " " + std::to_string(n) + " exceeds the data");
        return true;
    }
    bool string(std::string& s, const char* what) {
        std::int32_t n = 0;
        if (!count(n, 1, what)) return false;
        // count() with one byte per item has already shown that n characters are there, so the
        // direct read stays inside the buffer.
        s.assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        return true;
    }

    bool dict(cv::dnn::LayerParams& p);
    bool blob(cv::Mat& m, int& mode, std::int64_t blockLength);
    bool params(const std::string& type, cv::dnn::LayerParams& p);
    bool convertToPlainFloats(bool isConv, int format, cv::dnn::LayerParams& p);
    bool pins(std::vector<NetPin>& out, const char* what);
    bool intSet(std::set<int>& out, const char* what);
    bool layer(NetLayerRecord& r);
    bool layerBody(NetLayerRecord& r);
    bool validate(const NetDescription& net);

    // Borrowed, not copied: the caller's buffer must outlive the parser.
    const unsigned char* data_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::string error_;
    // Read once per parser, so all layers of one network are judged by the same kernel state.
    const bool kernelsOn_ = externalKernelsOff == 0;
};

bool Parser::dict(cv::dnn::LayerParams& p) {
    std::int32_t entries = 0;
    // The smallest entry takes 12 bytes before any value: key length, value type and value count,
    // 4 each.
    if (!count(entries, 12, "dictionary entry count")) return false;
    for (std::int32_t e = 0; e < entries; ++e) {
        std::string key;
        std::int32_t type = 0, n = 0;
        if (!string(key, "dictionary key") || !int32(type, "dictionary value type")) return false;
        if (type != 0 && type != 2 && type != 3)
            return fail("unknown dictionary value type " + std::to_string(type) + " for \"" + key + "\"");
        // A string needs at least its 4-byte length; an integer or a real takes 8 bytes.
        if (!count(n, type == 3 ? 4 : 8, "dictionary value count")) return false;
        if (n == 0) return fail("empty dictionary value for \"" + key + "\"");
        if (type == 0) {
            std::vector<std::int64_t> v(static_cast<std::size_t>(n));
            if (!bytes(v.data(), v.size() * 8, "integer values")) return false;
            p.set(key, cv::dnn::DictValue::arrayInt(v.begin(), n));
        } else if (type == 2) {
            std::vector<double> v(static_cast<std::size_t>(n));
            if (!bytes(v.data(), v.size() * 8, "real values")) return false;
            p.set(key, cv::dnn::DictValue::arrayReal(v.begin(), n));
        } else {
            std::vector<cv::String> v(static_cast<std::size_t>(n));
            for (auto& s : v)
                if (!string(s, "string value")) return false;
            p.set(key, cv::dnn::DictValue::arrayString(v.begin(), n));
        }
    }
    return true;
}

// The header is rows, cols, dims, type. Rows of -1 announce an n-dimensional blob whose sizes
// follow; otherwise the dims field is read only to move past it. On return, mode tells how the
// data was really stored in m.
bool Parser::blob(cv::Mat& m, int& mode, std::int64_t blockLength) {
    std::int32_t rows = 0, cols = 0, dims = 0, type = 0;
    if (!int32(rows, "blob rows") || !int32(cols, "blob cols") || !int32(dims, "blob dims") ||
        !int32(type, "blob type"))
        return false;
    // Checked before the element size is derived from the type, since that size drives the bounds
    // check and the allocation below.
    if (type < 0 || type >= CV_CN_MAX * 8 || CV_MAT_DEPTH(type) > CV_64F)
        return fail("blob type " + std::to_string(type) + " out of range");
    std::vector<int> sizes;
    if (rows == -1) {
        if (dims < 1 || dims > 4) return fail("blob dimension count " + std::to_string(dims) + " out of range");
        sizes.resize(static_cast<std::size_t>(dims));
        for (int& s : sizes) {
            std::int32_t v = 0;
            if (!int32(v, "blob size")) return false;
            if (v < 0) return fail("negative blob size");
            s = v;
        }
    } else {
        if (rows < 0 || cols < 0) return fail("negative blob rows or cols");
        sizes = {rows, cols};
    }
    const std::uint64_t elemSize = CV_ELEM_SIZE(type);
    std::uint64_t total = 1;
    for (int s : sizes) {
        total *= static_cast<std::uint64_t>(s);
        // Tested after each factor, so the product is held to the data size before the next
        // multiplication. Sizes 2, 3, 1, 1 of float32 need 24 bytes. Only after this loop is
        // memory allocated.
        if (total * elemSize > remaining()) return fail("blob data exceeds the data");
    }
    if (rows == -1)
        m.create(dims, sizes.data(), type);
    else
        m.create(rows, cols, type);

    // sizes has at least one entry here: dims is 1 or more, or the pair rows and cols was stored.
    const std::uint64_t firstDim = static_cast<std::uint64_t>(sizes[0]);
    // Packing needs a first dimension that is a multiple of 8: 16 outputs are packed, 12 fall back
    // to plain. Ruling out zero also protects the division by firstDim below.
    if (mode == kPackMode && (firstDim == 0 || firstDim % 8 != 0 || total == 0)) mode = kPlainMode;
    if (mode == kPackMode) {
        if (elemSize != 1 && elemSize != 2 && elemSize != 4)
            return fail("packed weights need 1, 2 or 4 byte elements");
        // Packs straight from the input buffer into m, without a plain copy in between. The
        // position must therefore be advanced by hand, by the size already checked against the
        // remaining data.
        packConvWeights(data_ + pos_, m.data, firstDim, total / firstDim,
                        static_cast<std::size_t>(blockLength), elemSize);
        pos_ += total * elemSize;
        return true;
    }
    return bytes(m.data, total * elemSize, "blob data");
}

// Reads the dictionary first, because the data format, groups, dilation and kernel size in it
// decide how the blobs behind it are stored. It also writes the outcome back into p, under the
// kernel-mode key and, for packed weights, "xbl" and "data_format".
bool Parser::params(const std::string& type, cv::dnn::LayerParams& p) {
    if (!dict(p)) return false;
    std::int32_t blobCount = 0;
    if (!count(blobCount, kBlobHeaderBytes, "blob count")) return false;
    p.blobs.assign(static_cast<std::size_t>(blobCount), cv::Mat());

    const bool isConv = type == "Convolution";
    std::int64_t format = 0, dilation = 1, numGroups = 1, group = 1;
    if (!integerParam(p, "data_format", 0, format) || format < 0 || format > 3)
        return fail("\"data_format\" must be an integer from 0 to 3");
    if (!integerParam(p, "num_groups", 1, numGroups) || !integerParam(p, "group", 1, group))
        return fail("group count must be an integer");
    bool dilated = false;
    if (p.has("dilation")) {
        // Looks at every entry and keeps the result, so a dilation of {2, 1} still counts as
        // dilated.
        for (int i = 0; i < p.get("dilation").size(); ++i) {
            if (!integerParam(p, "dilation", 1, dilation, i)) return fail("\"dilation\" must be an integer");
            dilated = dilated || dilation > 1;
        }
    }
    // "group" too: the layer takes its group count from the shapes, and a grouped
    // layer must not reach the kernel.
    const bool refuse = !kernelsOn_ || dilated || numGroups > 1 || group > 1;

    std::int64_t blockLength = 0;
    bool allowed = true;
    for (std::size_t i = 0; i < p.blobs.size(); ++i) {
        // Only the first blob of a convolution, its weights, is a candidate for packing; a refusal
        // overrides this for all blobs of the layer.
        int mode = isConv && i == 0 ? kPackMode : kPlainMode;
        if (refuse) mode = kRefusedMode;
        if (mode == kPackMode) {
            std::int64_t kh = 0, kw = 0;
            if (p.has("kernel_size")) {
                // A single value serves both directions: {3} means 3 x 3, while {3, 5} means
                // height 3 and width 5.
                const int n = p.get("kernel_size").size();
                if (!integerParam(p, "kernel_size", 0, kh, 0) ||
                    !integerParam(p, "kernel_size", 0, kw, n > 1 ? 1 : 0))
                    return fail("\"kernel_size\" must be an integer");
            } else if (!integerParam(p, "kernel_h", 0, kh) || !integerParam(p, "kernel_w", 0, kw)) {
                return fail("\"kernel_h\" and \"kernel_w\" must be integers");
            }
            blockLength = packedBlockLength(kh, kw);
            if (blockLength == 0) return fail("convolution kernel size missing or out of range");
        }
        // Kept because blob() may change mode; the next test needs both what was asked for and
        // what was done.
        const int requested = mode;
        if (!blob(p.blobs[i], mode, blockLength)) return false;
        // The kernel reads formats 1 to 3 in the packed layout only.
        if (requested == kPackMode && mode == kPlainMode && format != 0) mode = kRefusedMode;
        // With 12 outputs, format 0 stays plain and the layer remains allowed; format 2 with the
        // same shape ends up here and is converted below.
        if (mode == kRefusedMode) {
            allowed = false;
        } else if (mode == kPackMode) {
            // Records the block length used for packing. Format 0 becomes 1 to mark float weights
            // that are now packed; formats 2 and 3 keep their number.
            p.set("xbl", static_cast<int>(blockLength));
            if (format == 0) p.set("data_format", 1);
        }
    }
    // Replaces any value the data itself carried under this key.
    p.set(kKernelModeAllowedKey, allowed);
    // A refused layer in format 0 already holds plain floats and needs work only if a convolution
    // carries a third, scale blob. A layer without blobs never clears allowed, so the conversion
    // can rely on blobs[0].
    if (!allowed && (format != 0 || (isConv && p.blobs.size() >= 3)))
        return convertToPlainFloats(isConv, static_cast<int>(format), p);
    return true;
}

// Kernel mode withheld: the library path takes plain float32 weights and a bias only.
bool Parser::convertToPlainFloats(bool isConv, int format, cv::dnn::LayerParams& p) {
    std::vector<cv::Mat>& blobs = p.blobs;
    const cv::Mat& codes = blobs[0];
    // Formats 2 and 3 hold 8-bit and 16-bit codes; 0 and 1 hold floats. The weights were read
    // unpacked in every case that leads here, so elements are in their stored order.
    const int expected = format >= 2 ? (format == 2 ? CV_8UC1 : CV_16UC1) : CV_32FC1;
    if (codes.type() != expected) return fail("weight blob type does not match \"data_format\"");
    cv::Mat w(codes.dims, codes.size.p, CV_32F);
    if (format >= 2) {
        if (blobs.size() < 3) return fail("quantised weights need bias and range blobs");
        // In the quantised formats the last blob holds the lowest value and the upper end of the
        // range.
        const cv::Mat& range = blobs.back();
        if (range.type() != CV_32FC1 || range.total() < 2) return fail("quantisation range needs two float32 values");
        const float lo = range.ptr<float>()[0], hi = range.ptr<float>()[1];
        // The range is split into 256 or 65536 steps, so hi itself is not reached. With lo = -1,
        // hi = 1 and 8-bit codes, step is 0.0078125: code 0 gives -1, code 128 gives 0 and code
        // 255 gives 0.9921875.
        const float step = (hi - lo) * (format == 2 ? 1.0f / 256.0f : 1.0f / 65536.0f);
        float* dst = w.ptr<float>();
        const std::size_t n = codes.total();
        if (format == 2) {
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(codes.ptr<std::uint8_t>()[i]) * step + lo;
        } else {
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(codes.ptr<std::uint16_t>()[i]) * step + lo;
        }
    } else {
        codes.copyTo(w);
    }
    // The order is weights, bias, optional scale, then range for quantised formats. Hence scale
    // needs four blobs and sits second to last there, or needs three and sits last for floats.
    const std::size_t scaleBlobs = format >= 2 ? 4 : 3;
    if (isConv && blobs.size() >= scaleBlobs) {
        const cv::Mat& scale = blobs[blobs.size() - (format >= 2 ? 2 : 1)];
        const int outChannels = w.size[0];
        if (scale.dims != 2 || scale.type() != CV_32FC1 || scale.cols != outChannels || scale.rows < 1 ||
            outChannels < 1)
            return fail("scale blob needs one float32 column per output channel");
        // Each output channel owns one contiguous run of weights. For sizes 2, 3, 1, 1 per is 3,
        // and channel 1 scales elements 3 to 5. Only the first row of the scale blob is used.
        const std::size_t per = w.total() / static_cast<std::size_t>(outChannels);
        float* dst = w.ptr<float>();
        for (int c = 0; c < outChannels; ++c) {
            const float s = scale.ptr<float>()[c];
            for (std::size_t k = 0; k < per; ++k) dst[c * per + k] *= s;
        }
    }
    // Must come after the last use of codes, which refers to this same element. Scale and range
    // are folded into w by now, so only weights and bias remain.
    blobs[0] = w;
    blobs.resize(2);
    p.set("data_format", 0);
    return true;
}

// Each pin is a layer id and an output index, 8 bytes together.
bool Parser::pins(std::vector<NetPin>& out, const char* what) {
    std::int32_t n = 0;
    if (!count(n, 8, what)) return false;
    out.resize(static_cast<std::size_t>(n));
    for (NetPin& pin : out)
        if (!int32(pin.layerId, what) || !int32(pin.outputIndex, what)) return false;
    return true;
}

// Repeated values in the data collapse into one.
bool Parser::intSet(std::set<int>& out, const char* what) {
    std::int32_t n = 0;
    if (!count(n, 4, what)) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t v = 0;
        if (!int32(v, what)) return false;
        out.insert(v);
    }
    return true;
}

// The type must be known before params(), which treats convolutions differently. The chain of &&
// fixes the reading order and stops at the first field that fails.
bool Parser::layerBody(NetLayerRecord& r) {
    if (!string(r.name, "layer name") || !string(r.type, "layer type")) return false;
    if (atEnd()) return fail("truncated layer \"" + r.name + "\" before its parameters");
    if (!params(r.type, r.params)) return false;
    r.params.name = r.name;
    r.params.type = r.type;
    return pins(r.inputs, "input pins") && intSet(r.inputLayers, "input layer set") &&
           intSet(r.requiredOutputs, "required output set") && pins(r.consumers, "consumer pins") &&
           bytes(&r.skip, 1, "skip flag") && int32(r.flag, "flag word");
}

bool Parser::layer(NetLayerRecord& r) { return int32(r.id, "layer id") && layerBody(r); }

// Needs the complete list of layers, because consumer pins and input layer sets may name layers
// that come later. Id 0 and the name "_input" are taken from the start by the network input.
bool Parser::validate(const NetDescription& net) {
    std::set<int> ids = {0};
    std::set<std::string> names = {"_input"};
    for (const NetLayerRecord& r : net.layers) {
        ids.insert(r.id);
        if (r.name.empty()) return graphFault("layer " + std::to_string(r.id) + " has no name");
        if (!names.insert(r.name).second) return graphFault("layer name \"" + r.name + "\" used twice");
    }
    for (const NetLayerRecord& r : net.layers) {
        const std::string where = " of layer \"" + r.name + "\"";
        for (const NetPin& pin : r.inputs) {
            // Inputs come from earlier layers only, so the graph cannot hold a cycle.
            if (!ids.count(pin.layerId) || pin.layerId >= r.id)
                return graphFault("input pin" + where + " names layer " + std::to_string(pin.layerId));
            if (pin.outputIndex < 0 ||
                (pin.layerId == 0 && static_cast<std::size_t>(pin.outputIndex) >= net.inputNames.size()))
                return graphFault("input pin" + where + " names output " + std::to_string(pin.outputIndex));
        }
        for (const NetPin& pin : r.consumers)
            if (!ids.count(pin.layerId) || pin.outputIndex < 0)
                return graphFault("consumer pin" + where + " names layer " + std::to_string(pin.layerId));
        for (int id : r.inputLayers)
            if (!ids.count(id)) return graphFault("input layer set" + where + " names layer " + std::to_string(id));
        // The set is sorted, so testing its first element covers them all.
        if (!r.requiredOutputs.empty() && *r.requiredOutputs.begin() < 0)
            return graphFault("negative required output" + where);
    }
    return true;
}

bool Parser::net(NetDescription& out) {
    if (atEnd()) return fail("empty network data");
    std::int32_t n = 0;
    if (!count(n, 4, "input count")) return false;
    out.inputNames.resize(static_cast<std::size_t>(n));
    for (std::string& s : out.inputNames)
        if (!string(s, "input name")) return false;
    if (!layer(out.inputLayer)) return false;

    std::map<int, NetLayerRecord> byId;
    // The data carries no layer count: records run to the last byte, so stray bytes at the end are
    // read as the start of another layer.
    while (!atEnd()) {
        NetLayerRecord r;
        if (!layer(r)) return false;
        // Layer 0 is the network input; the graph cannot replace it.
        if (r.id <= 0) return fail("layer id " + std::to_string(r.id) + " out of range");
        byId[r.id] = std::move(r);  // a repeated id replaces the earlier record
    }
    out.layers.clear();
    // The map hands the layers over in ascending id order, whatever their order in the data. As
    // inputs must have smaller ids, each layer then follows the layers it reads from.
    for (auto& [id, r] : byId) out.layers.push_back(std::move(r));
    return validate(out);
}

// Works on a separate net and assigns it last, so an exception from the library leaves the
// caller's net as it was.
bool buildNet(const NetDescription& d, cv::dnn::Net& net) {
    cv::dnn::Net fresh;
    fresh.setInputsNames(std::vector<cv::String>(d.inputNames.begin(), d.inputNames.end()));
    // Translates ids in the description to those addLayer returns, as the stored ids may have
    // gaps. The input layer is 0 on both sides.
    std::map<int, int> netIds = {{0, 0}};
    for (const NetLayerRecord& r : d.layers) {
        // A copy, because addLayer takes its parameters by non-const reference while d is const.
        cv::dnn::LayerParams p = r.params;
        netIds[r.id] = fresh.addLayer(r.name, r.type, p);
    }
    for (const NetLayerRecord& r : d.layers)
        for (std::size_t i = 0; i < r.inputs.size(); ++i)
            fresh.connect(netIds.at(r.inputs[i].layerId), r.inputs[i].outputIndex, netIds.at(r.id),
                          static_cast<int>(i));
    net = fresh;
    return true;
}

}  // namespace

// out is written only on success and error only on failure.
bool parseNet(const void* data, std::size_t size, NetDescription& out, std::string& error) {
    Parser parser(data, size);
    NetDescription parsed;
    if (!parser.net(parsed)) {
        error = parser.error();
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Returns false and logs the reason both for data that cannot be parsed and for a library
// exception while building; net is assigned only when both stages succeed.
bool readNet(cv::dnn::Net& net, const void* data, std::size_t size) {
    registerExtendedLayers();
    NetDescription d;
    std::string error;
    if (!parseNet(data, size, d, error)) {
        LOG(ERROR) << "Cannot read the network: " << error;
        return false;
    }
    try {
        return buildNet(d, net);
    } catch (const cv::Exception& e) {
        LOG(ERROR) << "Cannot build the network: " << e.what();
        return false;
    }
}

bool readNet(cv::dnn::Net& net, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LOG(ERROR) << "Cannot open the network file " << path;
        return false;
    }
    std::ostringstream bytes;
    // An empty file leaves the string empty, and the parser then reports empty network data.
    bytes << in.rdbuf();
    const std::string s = bytes.str();
    return readNet(net, s.data(), s.size());
}

}  // namespace velkora
