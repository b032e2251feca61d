/*
 * Reads and writes a VRML 2.0 mesh as text. The loader scans for keyword lines and hands the lists
 * after them to readNumberList or readIndexLists, with VrmlReading supplying the lines and
 * remembering errors. Faces and UV lists are checked against each other and the points once the
 * scan is over, since the lists may come in varying order. Most errors do not stop the loader: it
 * drops the bad part, fills the outputs with the rest and returns false. The saver places its
 * brackets on lines that suit this reader.
 */
#include "velkora/io/vrml_format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/types.h"
#include "velkora/io/mesh_file_utils.h"

namespace velkora {
namespace {

const char* kWrongFile = "Wrong VRML file!";

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// The lines of the file, with what a reader needs to tell a whole file from a cut one:
// the depth of the brackets and braces opened (outside comments and quoted text), and
// whether any error was found.
class VrmlReading {
public:
    explicit VrmlReading(std::istream& in) : in_(in) {}

    // Every line has to come through here, also those of lists nobody asked for, or the depth
    // would be wrong at the end. A quote is taken to close on its own line. Text after # is left
    // out of the count but stays in the line, as the units are read from a comment.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '#') break;
            if (c == '{' || c == '[') ++depth_;
            if (c == '}' || c == ']') --depth_;
        }
        return true;
    }
    void wrong() {
        LOG(ERROR) << kWrongFile;
        whole_ = false;
    }
    void cut(const char* where) {
        LOG(ERROR) << kWrongFile << " It ends " << where << ".";
        whole_ = false;
    }
    // True when nothing was wrong and every bracket and brace was closed.
    bool whole() {
        // An open bracket is reported only if no error was found before, so that a list that was
        // cut is not logged twice.
        if (depth_ != 0 && whole_) cut("before all of its nodes are closed");
        return whole_;
    }

private:
    std::istream& in_;
    long depth_ = 0;
    bool whole_ = true;
};

// Calls onLine for each line of the list that follows a keyword line: lines up to the
// one with "[" are skipped, the one with "]" ends the list. A list that the end of the
// file ends is a cut file.
template <typename OnLine>
void readListLines(VrmlReading& in, OnLine&& onLine) {
    bool open = false;
    std::string line;
    while (in.next(line)) {
        if (line.empty()) continue;
        // The caller has already consumed the keyword line, so the search for "[" starts on the
        // line after it. Numbers on the same line as either bracket are not passed on.
        if (!open) {
            open = contains(line, "[");
            continue;
        }
        if (contains(line, "]")) return;
        onLine(line);
    }
    in.cut("inside a list");
}

std::vector<float> readNumberList(VrmlReading& in) {
    std::vector<float> values, lineValues;
    readListLines(in, [&](const std::string& line) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) return;
        parseFloatList(line.substr(start), lineValues, ' ');
        values.insert(values.end(), lineValues.begin(), lineValues.end());
    });
    return values;
}

// One index list as the file has it, split at -1; `bad` marks a list with an index
// that is not an integer or is below -1.
struct IndexList {
    std::vector<long long> indices;
    bool bad = false;
};

std::vector<IndexList> readIndexLists(VrmlReading& in) {
    std::vector<IndexList> lists;
    IndexList current;
    bool pending = false;
    readListLines(in, [&](std::string line) {
        trimTrailingNonAlnum(line);
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream words(line);
        std::string word;
        // current and pending live outside the lambda, so a list may run over several lines. "0 1
        // 2 -1 3 x 5 -1 6 7 8" gives {0, 1, 2}, then {3, 5} marked bad, then {6, 7, 8}.
        while (words >> word) {
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(word.c_str(), &end, 10);
            // The whole word must be an integer, so "1.5" is wrong; errno catches numbers too
            // large for 64 bits.
            if (*end != '\0' || errno != 0 || value < -1) {
                in.wrong();
                current.bad = true;
                pending = true;
            } else if (value == -1) {
                // Empty and bad lists are stored as well: they hold their place, so face and UV
                // lists can still be paired by position.
                lists.push_back(std::move(current));
                current = {};
                pending = false;
            } else {
                current.indices.push_back(value);
                pending = true;
            }
        }
    });
    // The last list may lack its -1.
    if (pending) lists.push_back(std::move(current));
    return lists;
}

// Triples (or pairs) of the list; a remainder is an error and dropped.
std::size_t groupsOf(VrmlReading& in, const std::vector<float>& values, std::size_t size) {
    if (values.size() % size != 0) in.wrong();
    return values.size() / size;
}

}  // namespace

bool loadModelFromVRML(const std::string& path, std::vector<cv::Point3f>* vertices, std::vector<Face>* faces,
                       std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture, std::string* texturePath,
                       int* units, std::vector<cv::Vec4b>* verticesColors) {
    std::ifstream in(path);
    if (!in.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path << std::endl;
        return false;
    }
    VrmlReading reading(in);
    bool unitsSeen = false, coordSeen = false, facesSeen = false;
    std::vector<cv::Point3f> points;
    std::vector<IndexList> faceLists, uvLists;
    std::vector<cv::Point2d> uvPoints;
    std::string textureName, line;
    while (reading.next(line)) {
        // Only the first such line counts, and its last word is taken as the unit. The keywords
        // below are matched by case, so "texCoordIndex" does not pass for "coordIndex".
        if (units && !unitsSeen && contains(line, "Physical units:")) {
            *units = physicalUnitsFromString(line.substr(line.rfind(' ') + 1));
            unitsSeen = true;
        } else if ((vertices || faces) && contains(line, "coord Coordinate")) {
            // The points are read even if only faces are wanted, because the face indices are
            // checked against them.
            const std::vector<float> values = readNumberList(reading);
            points.resize(groupsOf(reading, values, 3));
            for (std::size_t i = 0; i < points.size(); ++i)
                points[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
            coordSeen = true;
        } else if (verticesColors && contains(line, "color Color")) {
            const std::vector<float> values = readNumberList(reading);
            verticesColors->resize(groupsOf(reading, values, 3));
            for (std::size_t i = 0; i < verticesColors->size(); ++i)
                for (int c = 0; c < 3; ++c) {
                    // Maps 0..1 to 0..255, rounded and clamped: 0.5 gives 127.5 and so 128, 1.2
                    // gives 255. NaN fails both comparisons below and becomes 0.
                    const float v = std::round(values[3 * i + c] * 255.f);
                    (*verticesColors)[i][c] = static_cast<uchar>(v >= 255.f ? 255 : v > 0.f ? v : 0);
                }
        } else if (faces && contains(line, "coordIndex")) {
            faceLists = readIndexLists(reading);
            facesSeen = true;
        } else if (uvMapping && contains(line, "texCoord TextureCoordinate")) {
            const std::vector<float> values = readNumberList(reading);
            uvPoints.resize(groupsOf(reading, values, 2));
            // The second coordinate is flipped, 0.25 becoming 0.75; the saver flips it back.
            for (std::size_t i = 0; i < uvPoints.size(); ++i) uvPoints[i] = {values[2 * i], 1.0 - values[2 * i + 1]};
        } else if (uvMapping && contains(line, "texCoordIndex")) {
            uvLists = readIndexLists(reading);
        } else if (contains(line, "texture ImageTexture")) {
            // Takes what lies between the first and the last quote. With a single quote the rest
            // of the line is used, with none the whole line.
            const std::size_t first = line.find('"'), last = line.rfind('"');
            if (first == std::string::npos)
                textureName = line;
            else if (first == last)
                textureName = line.substr(first + 1);
            else
                textureName = line.substr(first + 1, last - first - 1);
        }
    }
    if (units && !unitsSeen) *units = UNITS_UNKNOWN;

    // Faces are checked against the points so no later stage indexes past them.
    std::vector<bool> keep(faceLists.size(), true);
    for (std::size_t f = 0; f < faceLists.size(); ++f) {
        // A face needs at least three indices, all below the number of points: with 4 points, "0 1
        // 4" is dropped. Indices here are not negative, as readIndexLists stores none, so the cast
        // keeps their value. A bad list was already reported when it was read.
        const IndexList& list = faceLists[f];
        const bool inside = std::all_of(list.indices.begin(), list.indices.end(),
                                        [&](long long i) { return static_cast<std::size_t>(i) < points.size(); });
        if (list.bad || list.indices.size() < 3 || !inside) {
            if (!list.bad) reading.wrong();
            keep[f] = false;
        }
    }

    if (uvMapping && !uvPoints.empty() && !uvLists.empty()) {
        // If faces were read, there must be one UV list per face with as many corners; otherwise
        // uvMapping is left as it was. Without faces there is nothing to compare with.
        bool matches = !facesSeen || uvLists.size() == faceLists.size();
        for (std::size_t f = 0; matches && facesSeen && f < uvLists.size(); ++f)
            matches = uvLists[f].indices.size() == faceLists[f].indices.size();
        if (!matches) {
            reading.wrong();
        } else {
            uvMapping->clear();
            for (std::size_t f = 0; f < uvLists.size(); ++f) {
                // The UVs of a dropped face go too, so that entry i of uvMapping still belongs to
                // face i.
                if (facesSeen && !keep[f]) continue;
                std::vector<cv::Point2d> corners;
                for (long long i : uvLists[f].indices) {
                    // UV point 0 stands in for an index out of range, which keeps the corner count
                    // equal to that of the face. It exists, since uvPoints is not empty here.
                    if (static_cast<std::size_t>(i) >= uvPoints.size()) {
                        reading.wrong();
                        i = 0;
                    }
                    corners.push_back(uvPoints[static_cast<std::size_t>(i)]);
                }
                uvMapping->push_back(std::move(corners));
            }
        }
    }
    // If the file has no such list, the caller's vector keeps its contents; the same holds for
    // faces.
    if (vertices && coordSeen) *vertices = points;
    if (faces && facesSeen) {
        faces->clear();
        for (std::size_t f = 0; f < faceLists.size(); ++f)
            if (keep[f]) faces->emplace_back(faceLists[f].indices.begin(), faceLists[f].indices.end());
    }
    loadMeshTexture(path, textureName, texture, texturePath);
    return reading.whole();
}

bool saveModelToVRML(const std::string& path, const std::vector<cv::Point3f>* vertices, const std::vector<Face>* faces,
                     const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                     const cv::Mat* texture, const std::vector<std::string>* comments, int units, bool encrypt,
                     const std::vector<cv::Vec4b>* verticesColors) {
    const std::size_t facesCount = faces ? faces->size() : 0;
    // The UV lists must match the faces in number and size, because both index lists are written
    // separately and the loader pairs them by position. With no faces, uvMapping has to be empty.
    if (uvMapping) {
        if (uvMapping->size() != facesCount) VK_FATAL();
        for (std::size_t f = 0; f < facesCount; ++f)
            VK_CHECK_EQ((*uvMapping)[f].size(), (*faces)[f].size()) << "face " << f << " and its UV list differ";
    }

    std::ostringstream out;
    // Nine significant digits are enough to read a float back unchanged.
    out.precision(10);
    out << "#VRML V2.0 utf8\n"
        << "# Created by Velkora\n"
        << "# Physical units: " << physicalUnitsToString(units) << "\n";
    if (comments)
        for (const std::string& comment : *comments) out << "# " << comment << "\n";
    // Leaves four levels open: the Transform, its children list, the Shape and the face set. The
    // text after the lists closes the face set, and the last piece the other three. Additions must
    // stay balanced, as the loader returns false when the depth does not end at 0.
    out << "NavigationInfo {type [ \"EXAMINE\", \"ANY\" ]}\nTransform {\nscale 1 1 1\ntranslation 0 0 0\nchildren\n"
           "[\nShape\n{\ngeometry IndexedFaceSet\n{\ncreaseAngle .5\nsolid FALSE\n";
    if (vertices) {
        out << "coord Coordinate\n{\npoint\n[";
        for (std::size_t i = 0; i < vertices->size(); ++i) {
            if (i % 4 == 0) out << "\n";
            const cv::Point3f& p = (*vertices)[i];
            out << p.x << " " << p.y << " " << p.z;
            if (i + 1 < vertices->size()) out << ", ";
        }
        out << "\n]\n}\n";
    }
    if (verticesColors) {
        out << "color Color\n{\ncolor[";
        for (std::size_t i = 0; i < verticesColors->size(); ++i) {
            if (i % 4 == 0) out << "\n";
            const cv::Vec4b& c = (*verticesColors)[i];
            // Only the first three channels are written; the fourth is not stored in the file.
            out << c[0] / 255.f << " " << c[1] / 255.f << " " << c[2] / 255.f;
            if (i + 1 < verticesColors->size()) out << ", ";
        }
        out << "\n]\n}\n";
    }
    if (uvMapping) {
        out << "texCoord TextureCoordinate\n{\npoint\n[";
        for (std::size_t f = 0; f < uvMapping->size(); ++f) {
            if (f % 4 == 0) out << "\n";
            for (const cv::Point2d& uv : (*uvMapping)[f]) out << uv.x << " " << 1.0 - uv.y << " ";
        }
        out << "\n]\n}\ntexCoordIndex\n[";
        // UV points are written per corner without sharing, so the indices just count up: two
        // triangles give "0 1 2 -1 3 4 5 -1".
        std::size_t corner = 0;
        for (std::size_t f = 0; f < uvMapping->size(); ++f) {
            if (f % 4 == 0) out << "\n";
            for (std::size_t c = 0; c < (*uvMapping)[f].size(); ++c) out << corner++ << " ";
            out << "-1 ";
        }
        out << "\n]\n";
    }
    if (faces) {
        out << "coordIndex\n[";
        for (std::size_t f = 0; f < faces->size(); ++f) {
            if (f % 6 == 0) out << "\n";
            for (std::size_t v : (*faces)[f]) out << v << " ";
            out << "-1 ";
        }
        out << "\n]\n";
    }
    out << "}\nappearance Appearance\n{\nmaterial Material\n{\nambientIntensity 0.2\ndiffuseColor 0.9 0.9 0.9\n"
           "specularColor .1 .1 .1\nshininess .5\n}\n";
    // Written on one line with the name in quotes, the form in which the loader finds it.
    if (uvMapping) out << "texture ImageTexture { url \"" << stripDirectory(textureName) << "\" }\n";
    out << "}\n}\n]\n}\n";

    OutputFiles files;
    return writeMeshAndTexture(files, out.str(), path, encrypt, texture, textureName);
}

}  // namespace velkora
