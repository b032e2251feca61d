/*
 * Reads a TensorFlow.js weight manifest and its binary shards into float tensors kept by name, and
 * finds the installed package they come from. Loading joins the shards of each group into one byte
 * string and walks the group's weight list with a running offset, so the order of the list alone
 * decides which bytes a tensor gets. Lookups then query the finished map. The folder functions
 * share one probe for a known model file, and missing or malformed input ends in a check that says
 * where it was found.
 */
#include "tfjs_weights.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "velkora/core/check.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

#ifndef VELKORA_FACE_API_DIR
// Lets the code compile when the build defines no folder.
#define VELKORA_FACE_API_DIR ""
#endif

namespace velkora::demo {
namespace {

constexpr const char* kInstallHint = "install it with `bash tools/face_api/install.sh` (or set VELKORA_FACE_API_DIR)";

// Binary mode keeps the bytes exactly as stored, which the offsets in load depend on. An empty
// file gives an empty string: inserting nothing sets the fail bit of `s`, not the bad bit of `in`.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    VK_CHECK(in.is_open()) << "cannot open " << path << "; " << kInstallHint;
    std::ostringstream s;
    s << in.rdbuf();
    VK_CHECK(!in.bad()) << "cannot read " << path;
    return s.str();
}

// int32 has a size here although load keeps no integer tensor, because load must still step over
// its bytes.
int byteSize(const std::string& dtype, const std::string& where) {
    if (dtype == "uint8") return 1;
    if (dtype == "uint16") return 2;
    if (dtype == "float32" || dtype == "int32") return 4;
    VK_FATAL() << where << ": storage type " << dtype << " is not supported";
    return 0;
}

}  // namespace

TfjsWeights TfjsWeights::load(const std::string& folder, const std::string& model) {
    const std::string manifestPath = joinPath(folder, model + "-weights_manifest.json");
    const std::string text = readWholeFile(manifestPath);
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream textStream(text);
    VK_CHECK(Json::parseFromStream(builder, textStream, &root, &errors)) << manifestPath << ": " << errors;
    VK_CHECK(root.isArray() && !root.empty()) << manifestPath << ": no weight groups";

    TfjsWeights out;
    out.source_ = manifestPath;
    for (const Json::Value& group : root) {
        VK_CHECK(group.isObject() && group["paths"].isArray() && group["weights"].isArray())
            << manifestPath << ": a weight group without paths or weights";
        // A tensor may begin in one shard and end in the next, so the shards are joined in the
        // order of `paths` before any offset is taken.
        std::string shard;
        for (const Json::Value& p : group["paths"]) {
            VK_CHECK(p.isString()) << manifestPath << ": a shard path is not a string";
            const std::string name = p.asString();
            // Shards lie beside the manifest.
            VK_CHECK(!name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                     name != "." && name != "..")
                << manifestPath << ": refused shard name " << name;
            shard += readWholeFile(joinPath(folder, name));
        }
        // Offsets restart with each group, since each group has its own shards.
        std::uint64_t offset = 0;
        for (const Json::Value& w : group["weights"]) {
            const std::string name = w["name"].asString();
            const std::string where = manifestPath + " (" + name + ")";
            VK_CHECK(w["shape"].isArray() && w["dtype"].isString()) << where << ": no shape or dtype";
            TfjsTensor t;
            // An empty shape leaves the count at 1, a scalar. A zero dimension makes it 0, and the
            // tensor then takes no bytes.
            std::uint64_t count = 1;
            for (const Json::Value& d : w["shape"]) {
                VK_CHECK(d.isInt() && d.asInt() >= 0) << where << ": bad dimension";
                t.shape.push_back(d.asInt());
                count *= std::uint64_t(d.asInt());
            }
            const std::string dtype = w["dtype"].asString();
            // A missing member of a const Json::Value reads as null, so isObject() tells coded
            // tensors from plain ones. The size follows the stored type: 3 x 3 x 4 x 8 = 288
            // values take 288 bytes as uint8 codes but 1152 as float32.
            const Json::Value& q = w["quantization"];
            const std::string storage = q.isObject() ? q["dtype"].asString() : dtype;
            const std::uint64_t bytes = count * std::uint64_t(byteSize(storage, where));
            VK_CHECK(offset + bytes <= shard.size()) << where << ": the shards end " << (offset + bytes - shard.size())
                                                     << " bytes short";
            const unsigned char* data = reinterpret_cast<const unsigned char*>(shard.data()) + offset;
            // The offset moves on before the skip below; otherwise the tensor after a skipped one
            // would read the wrong bytes.
            offset += bytes;
            if (dtype != "float32") continue;  // shape constants of the source graph
            t.values.resize(count);
            if (q.isObject()) {
                VK_CHECK(storage == "uint8" || storage == "uint16") << where << ": codes of type " << storage;
                VK_CHECK(q["scale"].isNumeric() && q["min"].isNumeric()) << where << ": codes without scale and min";
                const double scale = q["scale"].asDouble(), min = q["min"].asDouble();
                for (std::uint64_t i = 0; i < count; ++i) {
                    // 16-bit codes have the low byte first: 0x34, 0x12 gives 0x1234 = 4660. A code
                    // of 200 with scale 0.01 and min -1 decodes to 1.
                    const unsigned code = storage == "uint8" ? data[i] : unsigned(data[2 * i] | (data[2 * i + 1] << 8));
                    // In doubles, then rounded once, as TF.js fills its Float32Array.
                    t.values[i] = float(code * scale + min);
                }
            } else {
                VK_CHECK(storage == "float32") << where << ": storage " << storage;
                // `data` may start at any byte offset, so the values are copied rather than read
                // through a float pointer, which would need alignment.
                std::memcpy(t.values.data(), data, bytes);  // little-endian, as the host
            }
            // The map spans all groups, and emplace keeps the first entry, so a repeated name in
            // any group fails here.
            VK_CHECK(out.tensors_.emplace(name, std::move(t)).second) << where << ": named twice";
        }
        // The loop has kept offset within the shard size, so the difference cannot wrap.
        VK_CHECK(offset == shard.size()) << manifestPath << ": " << (shard.size() - offset)
                                         << " bytes of the shards belong to no weight";
    }
    return out;
}

// The reference points into this object's map and lives no longer than it. An empty
// `expectedShape` means no test, so a scalar's shape cannot be demanded.
const TfjsTensor& TfjsWeights::at(const std::string& name, const std::vector<int>& expectedShape) const {
    const auto it = tensors_.find(name);
    VK_CHECK(it != tensors_.end()) << source_ << " holds no float tensor " << name;
    if (!expectedShape.empty()) {
        std::ostringstream got;
        for (int d : it->second.shape) got << d << ' ';
        VK_CHECK(it->second.shape == expectedShape) << source_ << ": " << name << " has the shape " << got.str();
    }
    return it->second;
}

std::string faceApiPackageFolder() {
    const char* env = std::getenv("VELKORA_FACE_API_DIR");
    // A variable that is set but empty counts as unset.
    const std::string folder = env && *env ? env : VELKORA_FACE_API_DIR;
    // One model file stands for the whole package; other files are checked only when they are
    // read.
    VK_CHECK(!folder.empty() && doesFileExist(joinPath(folder, "model", "ssd_mobilenetv1_model.bin")))
        << "the trained face networks of @vladmandic/face-api are not in '" << folder << "': " << kInstallHint;
    return folder;
}

std::string faceApiModelFolder() { return joinPath(faceApiPackageFolder(), "model"); }

std::string faceApiLicence() { return readWholeFile(joinPath(faceApiPackageFolder(), "LICENSE")); }

}  // namespace velkora::demo
