/*
 * Reads a text SMD model in one pass: a header line, then the nodes, skeleton and triangles
 * sections in that fixed order. readSmdLine hands out lines without comments and Fields cuts them
 * into names and numbers. readNodes has to run before the triangles, because readCorner applies
 * the link shift it finds and checks links against its bones. Corners at equal positions become
 * one vertex. A null output pointer switches its part off, and an error is logged and returns
 * false, leaving in the outputs what was stored before it.
 */
#include "velkora/io/smd_format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include <glog/logging.h>

#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

const char* kPrefix = "plintor::loadModelFromSMD";

// Fields separated by spaces; a tab belongs to its field.
class Fields {
public:
    // Keeps a reference, so the line must outlive this object and stay unchanged while fields are
    // taken.
    explicit Fields(const std::string& line) : line_(line) {}

    bool next(std::string& field) {
        const std::size_t start = line_.find_first_not_of(' ', pos_);
        if (start == std::string::npos) return false;
        const std::size_t end = std::min(line_.find(' ', start), line_.size());
        field = line_.substr(start, end - start);
        pos_ = end;
        return true;
    }

    // The leading integer of the next field, which must fit 32 bits.
    bool nextInt(std::int32_t& value) {
        std::string field;
        if (!next(field)) return false;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(field.c_str(), &end, 10);
        // strtoll stops at the first character that is not part of the number, so "12abc" gives
        // 12. Without digits end stays at the start, and a number past 64 bits sets errno; the two
        // comparisons then hold the rest to 32 bits.
        if (end == field.c_str() || errno != 0 || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            return false;
        value = static_cast<std::int32_t>(v);
        return true;
    }

    bool nextFloat(float& value) {
        std::string field;
        if (!next(field)) return false;
        char* end = nullptr;
        // strtof accepts nan and inf, and too large a number becomes infinity, so a caller that
        // needs finite values tests them itself.
        value = std::strtof(field.c_str(), &end);
        return end != field.c_str();
    }

private:
    const std::string& line_;
    std::size_t pos_ = 0;
};

// Orders by x, then y, then z. Points share a key only when their coordinates compare equal, with
// no tolerance.
struct PointLess {
    bool operator()(const cv::Point3f& a, const cv::Point3f& b) const {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    }
};

bool fail(const std::string& message) {
    LOG(ERROR) << kPrefix << message;
    return false;
}

// Bone and vertex lines are limited to 1023 characters, the line buffer of the format.
constexpr std::size_t kMaxLineLength = 1023;
const char* kLineTooLong = " incorrect format, line longer than 1023 characters, aborting...";

// Bone lines up to "end"; false after an error.
bool readNodes(std::istream& in, BonesData* bones, std::int32_t& linkShift) {
    std::int32_t idShift = 0;
    std::string line;
    while (readSmdLine(in, line, "//") && line != "end") {
        if (!bones) continue;
        if (line.size() > kMaxLineLength) return fail(kLineTooLong);
        if (line.find("blender_implicit") != std::string::npos) {
            LOG(WARNING) << kPrefix << " bone: " << line << " detected! Remove it!";
            // The line itself is dropped and the numbering closes over it: from here on bone 5
            // with parent 1 is stored as bone 4 with parent 0, and parent 0 becomes -1, the mark
            // of a root. linkShift carries the same step to the vertex links.
            idShift = 1;
            linkShift = -1;
            continue;
        }
        Fields fields(line);
        std::int32_t id = 0, parent = 0;
        std::string name;
        if (!fields.nextInt(id)) return fail(" incorrect format, could not read bone id, aborting...");
        // The test is made in 64 bits because the smallest 32-bit id minus 1 would overflow; the
        // 32-bit subtraction runs only for results of at least 1.
        id = std::int64_t(id) - idShift < 1 ? 0 : id - idShift;
        if (!fields.next(name)) return fail(" incorrect format, could not read bone name, aborting...");
        BoneNode& node = bones->nodes[id];
        node.name = name;
        if (!fields.nextInt(parent)) return fail(" incorrect format, could not read parent bone, aborting...");
        node.parent = std::int64_t(parent) - idShift < 0 ? -1 : parent - idShift;
    }
    if (!bones) return true;
    // A parent that is not a bone would leave the tree without a root path.
    for (const auto& [id, node] : bones->nodes)
        if (node.parent != -1 && !bones->nodes.count(node.parent))
            return fail(" incorrect format, parent " + std::to_string(node.parent) + " of bone " + std::to_string(id) +
                        " is not a bone, aborting...");
    // A cycle of parents would make every walk to the root endless.
    for (const auto& [id, node] : bones->nodes) {
        std::int32_t ancestor = node.parent;
        // The step limit catches a bone that hangs below a cycle without being in it: with parents
        // 1->2, 2->3 and 3->2 the walk from 1 never meets 1 again, but stops after 3 steps. The
        // check above has made sure that at() finds each parent.
        for (std::size_t steps = 0; ancestor != -1; ++steps) {
            if (ancestor == id || steps == bones->nodes.size())
                return fail(" incorrect format, bone " + std::to_string(id) + " is its own ancestor, aborting...");
            ancestor = bones->nodes.at(ancestor).parent;
        }
    }
    return true;
}

struct Corner {
    cv::Point3f position, normal;
    cv::Point2d uv;
    std::vector<BoneLink> links;
};

bool readCorner(std::istream& in, BonesData* bones, std::int32_t linkShift, Corner& corner) {
    std::string line;
    if (!readSmdLine(in, line, "//")) return fail(" could not read vertex, aborting...");
    if (line.size() > kMaxLineLength) return fail(kLineTooLong);
    Fields fields(line);
    std::int32_t parentBone = 0, linkCount = 0;
    float x, y, z, nx, ny, nz, u, v;
    // The parent bone is read only to move on to the coordinates; the links at the end of the line
    // carry the weights.
    if (!fields.nextInt(parentBone)) return fail(" incorrect format, could not read parent bone id, aborting...");
    // Positions key an ordered map: NaN would break its ordering.
    if (!fields.nextFloat(x) || !fields.nextFloat(y) || !fields.nextFloat(z) || !std::isfinite(x) ||
        !std::isfinite(y) || !std::isfinite(z))
        return fail(" could not read coordinate, aborting...");
    if (!fields.nextFloat(nx) || !fields.nextFloat(ny) || !fields.nextFloat(nz))
        return fail(" could not read normal, aborting...");
    if (!fields.nextFloat(u) || !fields.nextFloat(v)) return fail(" could not read uv, aborting...");
    corner.position = {x, y, z};
    corner.normal = {nx, ny, nz};
    corner.uv = {u, v};
    corner.links.clear();
    // The link count is optional in the wild but required here, as the file's own layout has it.
    if (!fields.nextInt(linkCount) || linkCount < 0) return fail(" could not read num bone links, aborting...");
    // Nothing is reserved from linkCount: a count larger than the links present fails at the first
    // missing field.
    for (std::int32_t i = 0; i < linkCount; ++i) {
        BoneLink link;
        std::int32_t boneId = 0;
        if (!fields.nextInt(boneId)) return fail(" could not read link bone idx, aborting...");
        if (!fields.nextFloat(link.weight)) return fail(" could not read bone weight, aborting...");
        link.joint = std::int64_t(boneId) + linkShift < 1 ? 0 : boneId + linkShift;
        if (bones && !bones->nodes.count(link.joint))
            return fail(" incorrect format, link bone " + std::to_string(link.joint) + " is not a bone, aborting...");
        corner.links.push_back(link);
    }
    return true;
}

}  // namespace

// Gives the next line that is not a comment, or false at the end of the stream. Trimming serves
// the comment test alone: the line keeps its spaces, so callers comparing it with "nodes" or "end"
// need an exact match. Empty lines are returned too.
bool readSmdLine(std::istream& stream, std::string& line, const std::string& commentPrefix) {
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!startsWith(trim(line, " \r\n\t"), commentPrefix)) return true;
    }
    return false;
}

namespace plintor {

bool loadModelFromSMD(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, SmdMaterials* materials, BonesData* bones,
                      std::string* skeleton) {
    std::ifstream in(path);
    if (!in.is_open()) {
        LOG(ERROR) << "Can't load mesh from " << path;
        return false;
    }
    std::string line;
    if (!readSmdLine(in, line, "//"))
        return fail(" incorrect format, header section not found, aborting...");
    LOG(INFO) << kPrefix << " reading file " << path << " " << line;
    if (!readSmdLine(in, line, "//") || line != "nodes")
        return fail(" incorrect format, 'nodes' section not found, aborting...");
    std::int32_t linkShift = 0;
    if (!readNodes(in, bones, linkShift)) return false;

    if (!readSmdLine(in, line, "//") || line != "skeleton")
        return fail(" incorrect format, 'skeleton' section not found, aborting...");
    std::string skeletonText = "skeleton\r\n";
    while (readSmdLine(in, line, "//")) {
        // readSmdLine has removed the line ending, so it is put back here; comment lines are left
        // out and "end" is kept.
        skeletonText += line + "\r\n";
        if (line == "end") break;
    }
    if (skeleton) *skeleton = skeletonText;

    if (!readSmdLine(in, line, "//") || line != "triangles")
        return fail(" incorrect format, 'triangles' section not found, aborting...");
    // Maps a position to its index in vertices. It starts empty, so points already in vertices are
    // not merged with new ones: if 10 are there, the first new one gets index 10.
    std::map<cv::Point3f, std::size_t, PointLess> indexOf;
    std::unordered_map<std::string, std::size_t> materialIndex;
    if (materials)
        for (std::size_t i = 0; i < materials->names.size(); ++i) materialIndex.emplace(materials->names[i], i);
    std::string material;
    Corner corners[3];
    while (readSmdLine(in, material, "//") && material != "end") {
        Face face;
        for (Corner& corner : corners) {
            if (!readCorner(in, bones, linkShift, corner)) return false;
            // Normals and bone links are stored only along with a new vertex, which keeps them in
            // step with vertices. A later corner at the same position adds its index to the face,
            // and its own normal and links are dropped.
            if (!vertices) continue;
            const auto [it, added] = indexOf.emplace(corner.position, vertices->size());
            if (added) {
                vertices->push_back(corner.position);
                if (verticesNormals) verticesNormals->push_back(corner.normal);
                if (bones) bones->links.push_back(corner.links);
            }
            face.push_back(it->second);
        }
        if (vertices && faces) {
            if (materials) {
                // A new name gets the next free index, a known one keeps its own. The limit is
                // tested before the name is stored, so index 65535 still fits and 65536 fails
                // without growing the list.
                const auto [it, added] = materialIndex.emplace(material, materials->names.size());
                // Face materials are 16-bit indices.
                if (it->second > std::numeric_limits<std::uint16_t>::max())
                    return fail(" incorrect format, more than 65536 materials, aborting...");
                if (added) materials->names.push_back(material);
                materials->faceMaterials.push_back(static_cast<std::uint16_t>(it->second));
            }
            faces->push_back(face);
        }
        // Stored once per triangle, even when vertices or faces are not asked for.
        if (uvMapping) uvMapping->push_back({corners[0].uv, corners[1].uv, corners[2].uv});
    }
    return true;
}

}  // namespace plintor
}  // namespace velkora
