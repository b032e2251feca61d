/*
 * Reads and writes meshes as OBJ text with a companion MTL file that names the texture. The reader
 * collects a whole file into local lists, checks the face indices, and only then appends to the
 * caller's lists and looks for the material file and texture. The writer checks its input first,
 * builds the mesh text in memory, and writes the MTL before the mesh and its image. Both sides
 * convert between 1-based file indices and 0-based ones in memory, and both flip the vertical
 * texture coordinate, so a saved mesh reads back the same way up.
 */
#include "velkora/io/obj_format.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/types.h"
#include "velkora/io/mesh_file_utils.h"
#include "velkora/io/output_files.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/string_utils.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {
namespace {

const char* kCreatedBy = "Created by Velkora";

// A 1-based OBJ index; relative (negative) and malformed indices are refused.
std::int64_t parseObjIndex(const std::string& text, std::size_t lineNumber) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good index.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be one number of at least 1: "7" gives 6, while "0", "-2" and "3x" are
    // refused.
    VK_CHECK(!text.empty() && *end == '\0' && errno == 0 && value >= 1)
        << "OBJ line " << lineNumber << ": invalid index \"" << text << "\"";
    return value - 1;
}

// A face as read, before its indices are known to be in range. The line number is kept because
// that check runs after the whole file is read and must still name the place.
struct ObjFace {
    Face vertices;
    std::vector<std::int64_t> texcoords;  // empty when the face has none
    std::size_t line = 0;
};

ObjFace parseFaceLine(const std::string& line, std::size_t lineNumber) {
    ObjFace face;
    face.line = lineNumber;
    std::istringstream words(line.substr(1));
    std::string corner;
    bool withTexture = false;
    while (words >> corner) {
        // Splits a corner at its slashes. "5/2/7" gives vertex 4 and texture coordinate 1, and the
        // third part is not used. In "5//7" the middle part is empty, so the corner counts as
        // having no texture coordinate.
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = corner.find('/', start);
            fields.push_back(corner.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        VK_CHECK(fields.size() <= 3) << "OBJ line " << lineNumber << ": corner \"" << corner << "\" has too many parts";
        const bool hasTexture = fields.size() >= 2 && !fields[1].empty();
        // The first corner decides for the face and the rest must agree, so texcoords ends up
        // either empty or as long as vertices.
        if (face.vertices.empty()) withTexture = hasTexture;
        VK_CHECK(hasTexture == withTexture)
            << "OBJ line " << lineNumber << ": some corners have texture coordinates and some do not";
        face.vertices.push_back(static_cast<std::size_t>(parseObjIndex(fields[0], lineNumber)));
        if (hasTexture) face.texcoords.push_back(parseObjIndex(fields[1], lineNumber));
    }
    // Also what a file cut inside its last face line looks like.
    VK_CHECK(face.vertices.size() >= 3) << "OBJ line " << lineNumber << ": face with " << face.vertices.size()
                                        << " corners; a face needs three";
    return face;
}

std::vector<float> parseValues(const std::string& text) {
    std::vector<float> values;
    parseFloatList(trim(text, " \r\n\t"), values, ' ');
    return values;
}

// The MTL file an OBJ names, or "" when the name would leave the OBJ's folder.
std::string mtlPathFor(const std::string& objPath, std::string mtlName) {
    // An OBJ that names no material file is tried with ".mtl" added to its full name: "head.obj"
    // looks for "head.obj.mtl".
    if (mtlName.empty()) return objPath + ".mtl";
    if (startsWith(mtlName, "./")) mtlName = mtlName.substr(2);
    if (!isSafeRelativeName(mtlName)) {
        LOG(WARNING) << "Refused material file outside the mesh folder: " << mtlName;
        return "";
    }
    return joinPath(getDirectory(objPath), mtlName);
}

// The name used when saving: the ".obj" ending is replaced, so "head.obj" gives "head.mtl". A path
// with another ending just gets ".mtl" added.
std::string mtlPathOf(const std::string& objPath) {
    const std::string stem = endsWith(objPath, ".obj") ? objPath.substr(0, objPath.size() - 4) : objPath;
    return stem + ".mtl";
}

}  // namespace

// Each output may be null, and its data is then not collected. Meshes are appended to lists that
// already have content, without shifting the new face indices. False means the OBJ could not be
// opened; malformed content fails a check instead.
bool loadModelFromOBJ(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
                      std::string* texturePath, int* units) {
    std::ifstream file(path);
    if (!file.is_open()) {
        LOG(ERROR) << "Error: can't load mesh from " << path;
        return false;
    }
    std::vector<cv::Point3f> newVertices, newNormals;
    std::vector<cv::Point2d> texcoords;
    std::vector<ObjFace> newFaces;
    std::size_t verticesInFile = 0;
    bool unitsFound = false;
    int newUnits = 0;
    std::string mtlName, line;
    for (std::size_t lineNumber = 1; std::getline(file, line); ++lineNumber) {
        trimTrailingNonAlnum(line);
        if (line.empty()) continue;
        // Units sit in a comment line like the one the writer produces, and the last word is the
        // unit. The first such line counts.
        if (units && !unitsFound && contains(line, "Physical units:")) {
            const std::size_t space = line.find_last_of(' ');
            newUnits = physicalUnitsFromString(space == std::string::npos ? line : line.substr(space + 1));
            unitsFound = true;
            continue;
        }
        // Two characters tell the records apart: "v " with its space is a position, "vn" a normal,
        // "vt" a texture coordinate. Other lines are skipped.
        const std::string head = line.substr(0, 2);
        if (head == "mt") {
            const std::size_t space = line.find_last_of(' ');
            mtlName = space == std::string::npos ? "" : line.substr(space + 1);
        } else if (head == "v ") {
            // Counted even when positions are not wanted, because the face check after the loop
            // needs the number.
            ++verticesInFile;
            if (!vertices) continue;
            const std::vector<float> v = parseValues(line.substr(2));
            // Values after the third, such as a fourth coordinate or a colour, are ignored.
            VK_CHECK(v.size() >= 3) << "Wrong data format!";
            newVertices.emplace_back(v[0], v[1], v[2]);
        } else if (head == "vn" && verticesNormals) {
            const std::vector<float> v = parseValues(line.size() > 3 ? line.substr(3) : "");
            VK_CHECK(v.size() == 3) << "Wrong data format!";
            newNormals.emplace_back(v[0], v[1], v[2]);
        } else if (head == "vt" && uvMapping) {
            const std::vector<float> v = parseValues(line.size() > 3 ? line.substr(3) : "");
            VK_CHECK(v.size() == 2) << "Wrong data format!";
            // The vertical coordinate is flipped: 0.25 in the file becomes 0.75 in memory. The
            // writer applies the same flip.
            texcoords.emplace_back(v[0], 1.0 - v[1]);
        } else if (head == "f " && faces) {
            newFaces.push_back(parseFaceLine(line, lineNumber));
        }
    }

    // Indices are checked only now: a file may list coordinates after the faces.
    bool anyUv = false;
    for (const ObjFace& face : newFaces) {
        for (std::size_t v : face.vertices)
            VK_CHECK(v < verticesInFile) << "OBJ line " << face.line << ": vertex index " << v + 1 << " beyond the "
                                         << verticesInFile << " vertices";
        // Without uvMapping no "vt" lines were stored, so there is nothing to check texture
        // indices against.
        if (!uvMapping) continue;
        for (std::int64_t t : face.texcoords)
            VK_CHECK(static_cast<std::size_t>(t) < texcoords.size())
                << "OBJ line " << face.line << ": texture index " << t + 1 << " beyond the " << texcoords.size()
                << " texture coordinates";
        anyUv = anyUv || !face.texcoords.empty();
    }

    if (vertices) vertices->insert(vertices->end(), newVertices.begin(), newVertices.end());
    if (verticesNormals) verticesNormals->insert(verticesNormals->end(), newNormals.begin(), newNormals.end());
    for (ObjFace& face : newFaces) {
        // Once some face has coordinates, every face gets one per corner, so the writers (which
        // need one per corner) take the mesh; faces without them get the texture's corner (0, 0).
        if (uvMapping && anyUv) {
            std::vector<cv::Point2d> uv(face.vertices.size(), cv::Point2d(0.0, 0.0));
            for (std::size_t k = 0; k < face.texcoords.size(); ++k)
                uv[k] = texcoords[static_cast<std::size_t>(face.texcoords[k])];
            uvMapping->push_back(std::move(uv));
        }
        // faces is not null here: newFaces gets entries only when the caller asked for faces.
        faces->push_back(std::move(face.vertices));
    }
    // 0 is reported when the file names no units.
    if (units) *units = unitsFound ? newUnits : 0;

    const std::string mtlPath = mtlPathFor(path, mtlName);
    std::ifstream mtl(mtlPath);
    // The material file and its texture are optional: without them the mesh is still whole.
    if (mtlPath.empty() || !mtl.is_open()) return true;
    std::string textureName;
    while (std::getline(mtl, line)) {
        trimTrailingNonAlnum(line);
        // The first texture entry wins, so a file with several materials yields the texture of
        // one.
        if (line.empty() || !contains(line, "map_Kd ")) continue;
        textureName = line.substr(line.find_last_of(' ') + 1);
        break;
    }
    loadMeshTexture(path, textureName, texture, texturePath);
    return true;
}

// Writes the texture's bare file name, which the reader then looks for in the folder of the OBJ.
void writeMtlMaterial(std::ostream& out, const std::string& materialName, const std::string& textureName) {
    out << "\nnewmtl " << materialName << "\n"
        << "Ka 1.000000 0.000000 0.000000\n"
        << "Kd 1.000000 1.000000 1.000000\n"
        << "Ks 0.000000 0.000000 0.000000\n"
        << "Tr 0.000000\n"
        << "illum 0\n"
        << "Ns 0.000000\n";
    if (!textureName.empty()) out << "map_Kd " << stripDirectory(textureName) << "\n";
}

namespace {

std::string mtlText(const std::vector<std::string>& textureFiles, bool hasUnknownMaterial) {
    std::ostringstream out;
    out << "# " << kCreatedBy << "\n";
    // The position in the list is the material number, so "material_2" uses textureFiles[2]. The
    // face indices passed to the OBJ writer count the same way.
    for (std::size_t k = 0; k < textureFiles.size(); ++k)
        writeMtlMaterial(out, "material_" + std::to_string(k), textureFiles[k]);
    if (hasUnknownMaterial) writeMtlMaterial(out, "material_unknown", "");
    return out.str();
}

}  // namespace

bool saveMtl(const std::string& path, const std::vector<std::string>& textureFiles, bool hasUnknownMaterial) {
    return writeWholeFile(path, mtlText(textureFiles, hasUnknownMaterial));
}

namespace plintor {

// Vertices, normals, faces and UVs are optional, but normals need vertices and UVs need faces.
// With UVs there must be one list per face and one entry per corner.
bool saveModelToOBJ(const std::string& path, const std::vector<cv::Point3f>* vertices,
                    const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
                    const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                    const cv::Mat* texture, const std::vector<std::string>* comments, int units, bool encrypt,
                    const std::vector<cv::Vec4b>* verticesColors, const std::vector<float>* verticesWeights,
                    const std::vector<std::string>* textureFiles,
                    const std::vector<std::int32_t>* facesTextureIndices) {
    const char* kFunction = "plintor::saveModelToOBJ";
    VK_CHECK(!verticesColors) << "Not implemented yet!";
    VK_CHECK(!verticesWeights) << "Not implemented yet!";
    const bool saveVertices = vertices != nullptr;
    const bool saveVerticesNormals = verticesNormals != nullptr;
    const bool saveFaces = faces != nullptr;
    const bool saveUvMapping = uvMapping != nullptr;
    VK_CV_ASSERT(saveVertices || !saveVerticesNormals, kFunction);
    VK_CV_ASSERT(saveFaces || !saveUvMapping, kFunction);
    if (saveFaces) {
        // Without vertices the count is 0 and any face corner fails the check, so faces cannot be
        // saved alone.
        const std::size_t verticesCount = saveVertices ? vertices->size() : 0;
        if (facesTextureIndices) VK_CHECK_EQ(faces->size(), facesTextureIndices->size());
        VK_CHECK(!saveUvMapping || uvMapping->size() == faces->size()) << "one UV list per face";
        for (std::size_t i = 0; i < faces->size(); ++i) {
            for (std::size_t v : (*faces)[i])
                VK_CHECK(v < verticesCount) << "face " << i << " has vertex index " << v << " outside the "
                                            << verticesCount << " vertices";
            if (saveUvMapping)
                VK_CV_ASSERT_TEXT((*faces)[i].size() == (*uvMapping)[i].size(),
                                  "(*faces)[i].size() == (*uvMapping)[i].size()", kFunction);
        }
    }

    const std::string mtlPath = mtlPathOf(path);
    std::ostringstream out;
    // Nine significant digits are enough to restore a float exactly, so ten lose nothing from the
    // positions.
    out << std::setprecision(10);
    out << "# " << kCreatedBy << "\n";
    out << "# Physical units: " << physicalUnitsToString(units) << "\n";
    if (comments)
        for (const std::string& c : *comments) out << "# " << c << "\n";
    if (saveVertices) out << "# Vertices: " << vertices->size() << "\n";
    if (saveFaces) out << "# Faces: " << faces->size() << "\n";
    if (saveUvMapping) {
        // Counts face corners, not distinct points: two triangles give 6 even if they share an
        // edge.
        std::size_t points = 0;
        for (const auto& uv : *uvMapping) points += uv.size();
        out << "# Texture points: " << points << "\n";
    }
    if (saveFaces) out << "mtllib " << stripDirectory(mtlPath) << "\n";
    if (saveVertices)
        for (const cv::Point3f& v : *vertices) out << "v " << v.x << " " << v.y << " " << v.z << "\n";
    if (saveVerticesNormals)
        for (const cv::Point3f& n : *verticesNormals) out << "vn " << n.x << " " << n.y << " " << n.z << "\n";
    bool hasUnknownMaterial = false;
    if (saveFaces) {
        // With no index per face all faces use material 0, the first entry of the MTL text.
        if (!facesTextureIndices) out << "usemtl material_0\n";
        // Runs across the whole file, because each corner writes its own "vt" line. The first
        // triangle refers to 1 to 3 and the second to 4 to 6. The corner loop must keep the order
        // of the "vt" lines.
        std::size_t texcoordNumber = 1;
        for (std::size_t i = 0; i < faces->size(); ++i) {
            if (facesTextureIndices) {
                const std::int32_t index = (*facesTextureIndices)[i];
                // A material line is written only when the index changes. Indices 0, 0, -1, 0 give
                // material_0, material_unknown and material_0 again.
                if (i == 0 || index != (*facesTextureIndices)[i - 1]) {
                    out << "usemtl material_";
                    if (index < 0)
                        out << "unknown";
                    else
                        out << index;
                    out << "\n";
                }
                // Collected during the face loop, so the MTL text, which needs an entry for the
                // unknown material, has to be built after it.
                hasUnknownMaterial = hasUnknownMaterial || index < 0;
            }
            if (saveUvMapping)
                for (const cv::Point2d& uv : (*uvMapping)[i]) out << "vt " << uv.x << " " << 1.0 - uv.y << "\n";
            out << "f";
            for (std::size_t v : (*faces)[i]) {
                out << " " << v + 1;
                if (saveUvMapping) out << "/" << texcoordNumber++;
            }
            out << "\n";
        }
    }
    out << "# End of File";

    // The material file comes first, then the mesh, then its texture.
    OutputFiles files;
    // Without a list of texture files the MTL holds one material made from textureName; if that is
    // empty, it has no texture entry. A failed write returns before the mesh is written.
    if (saveFaces &&
        !files.write(mtlPath, mtlText(textureFiles ? *textureFiles : std::vector<std::string>{textureName},
                                      hasUnknownMaterial)))
        return false;
    // The same OutputFiles is handed on, so the material file falls under the keep() that follows
    // the mesh and texture writes.
    return writeMeshAndTexture(files, out.str(), path, encrypt, texture, textureName);
}

}  // namespace plintor
}  // namespace velkora
