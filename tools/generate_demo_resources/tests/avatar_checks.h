#pragma once
// What a user sees of an exported avatar, measured: the head's skin outside the face,
// the neck below the jaw, the head's proportions and the generated haircut's colour.
// The demo avatar's test and the sample portraits' test judge their avatars by them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/resource_names.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

inline Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// One exported avatar: its body texture, the body mesh and the model information.
struct ExportedAvatar {
    std::string folder;
    cv::Mat texture;
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<size_t>> faces;  // the body's
    std::vector<cv::Point2f> uvs;            // per face corner
    cv::Mat covered;  // 255 on the texels the body's faces show, at the texture's size
    Json::Value info;
};

// Sets 255 on the texels of face f's texture triangle in `mask` (at the texture's size).
inline void fillTextureTriangle(const ExportedAvatar& a, size_t f, cv::Mat& mask) {
    cv::Point triangle[3];
    for (int k = 0; k < 3; ++k)
        triangle[k] = cv::Point(int(std::lround(a.uvs[3 * f + k].x * float(a.texture.cols) * 16)),
                                int(std::lround(a.uvs[3 * f + k].y * float(a.texture.rows) * 16)));
    cv::fillConvexPoly(mask, triangle, 3, cv::Scalar(255), cv::LINE_8, 4);
}

// The avatar the program exported into `folder` (empty texture when it wrote none).
inline ExportedAvatar readExportedAvatar(const std::string& folder) {
    ExportedAvatar a;
    a.folder = folder;
    a.texture = cv::imread(folder + "/avatar/model.jpg", cv::IMREAD_COLOR);
    if (a.texture.empty()) return a;
    const GltfReader reader(folder + "/avatar/model.gltf");
    std::vector<float> flat, uvs;
    std::vector<Face> faces;
    gltfToModels(reader, &flat, &faces, &uvs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The body is the document's first mesh; a haircut may follow it.
    const Json::Value document = parseJson(readBytes(folder + "/avatar/model.gltf"));
    const Json::Value& position = document["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
    const size_t bodyVertices = position.isUInt() ? document["accessors"][position.asUInt()]["count"].asUInt() : 0;
    for (size_t i = 0; i + 2 < flat.size() && i < 3 * bodyVertices; i += 3)
        a.vertices.emplace_back(flat[i], flat[i + 1], flat[i + 2]);
    a.covered = cv::Mat(a.texture.size(), CV_8UC1, cv::Scalar(0));
    for (size_t f = 0, corner = 0; f < faces.size() && 2 * (corner + 3) <= uvs.size(); ++f, corner += 3) {
        if (std::any_of(faces[f].begin(), faces[f].end(), [&](size_t v) { return v >= a.vertices.size(); })) break;
        a.faces.push_back(faces[f]);
        for (int k = 0; k < 3; ++k) a.uvs.emplace_back(uvs[2 * (corner + k)], uvs[2 * (corner + k) + 1]);
    }
    // The texels inside the faces' texture triangles, a texel short of their edges.
    for (size_t f = 0; f < a.faces.size(); ++f) fillTextureTriangle(a, f, a.covered);
    cv::erode(a.covered, a.covered, cv::Mat(), cv::Point(-1, -1), 2);
    a.info = parseJson(readBytes(folder + "/avatar/model.json"));
    return a;
}

inline cv::Point3f landmark(const Json::Value& info, int i) {
    const Json::Value& l = info["facial_landmarks_68"];
    return {l[3 * i].asFloat(), l[3 * i + 1].asFloat(), l[3 * i + 2].asFloat()};
}

inline cv::Vec3f lab(const cv::Vec3b& bgr) {
    cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(bgr[0] / 255.0, bgr[1] / 255.0, bgr[2] / 255.0)), out;
    cv::cvtColor(pixel, out, cv::COLOR_BGR2Lab);
    return out.at<cv::Vec3f>(0, 0);
}

inline cv::Mat labImage(const cv::Mat& bgr) {
    cv::Mat f, out;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(f, out, cv::COLOR_BGR2Lab);
    return out;
}

inline cv::Vec3b colourOf(const Json::Value& c) {
    return cv::Vec3b(uchar(c["blue"].asInt()), uchar(c["green"].asInt()), uchar(c["red"].asInt()));
}

// A template image of the demo's subtype as the registered store holds it.
inline cv::Mat templateImage(const char* file) {
    auto resource =
        ResourceManager::getInstance()->getResource(joinPath(resource_names::templates::kFolder, "mobile", file));
    return resource->good() ? decodeImageResource(*resource) : cv::Mat();
}

// Texels of a region and how many of them lie near the skin colour of model.json.
struct SkinFigure {
    size_t texels = 0, nearSkin = 0, light = 0;
    double share() const { return texels ? double(nearSkin) / double(texels) : 0.0; }
};

constexpr double kSkinDifference = 12.0;  // CIE76

// The texels of `mask` in the texture `bgr`, against the skin colour of model.json;
// `light` counts those at least as light as `lightness` (L*).
inline SkinFigure skinUnder(const cv::Mat& bgr, const cv::Mat& mask, const Json::Value& info,
                            double lightness = std::numeric_limits<double>::infinity()) {
    SkinFigure figure;
    const cv::Mat L = labImage(bgr);
    const cv::Vec3f skin = lab(colourOf(info["skin_color"]));
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            if (!mask.at<uchar>(y, x)) continue;
            const cv::Vec3f& c = L.at<cv::Vec3f>(y, x);
            ++figure.texels;
            if (cv::norm(c - skin) <= kSkinDifference) ++figure.nearSkin;
            if (c[0] >= lightness) ++figure.light;
        }
    return figure;
}

// The head chart's texels outside the face (blending weight 0) on the left half of the
// atlas; `light` counts those at least as light as `backgroundLightness` (L*).
inline SkinFigure skinOutsideTheFace(const ExportedAvatar& a, double backgroundLightness) {
    namespace names = resource_names::templates;
    const cv::Mat labels = templateImage(names::kMask), blending = templateImage(names::kSkinBlendingMask);
    if (labels.empty() || blending.empty() || a.texture.empty()) return {};
    cv::Mat texture, covered;
    cv::resize(a.texture, texture, labels.size(), 0, 0, cv::INTER_AREA);
    cv::resize(a.covered, covered, labels.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat outside = (labels == 255) & (blending == 0) & (covered != 0);
    outside(cv::Rect(labels.cols / 2, 0, labels.cols - labels.cols / 2, labels.rows)).setTo(0);
    return skinUnder(texture, outside, a.info, backgroundLightness);
}

// The neck's texels: the body's faces from 1.5 to 7 cm below the chin, within 6 cm of the
// body's middle, where a photo's collar would land.
inline SkinFigure skinOfTheNeck(const ExportedAvatar& a) {
    if (a.texture.empty() || a.info["facial_landmarks_68"].size() != 204) return {};
    const float chin = landmark(a.info, 8).y;
    cv::Mat neck(a.texture.size(), CV_8UC1, cv::Scalar(0));
    for (size_t f = 0; f < a.faces.size(); ++f) {
        const bool inNeck = std::all_of(a.faces[f].begin(), a.faces[f].end(), [&](size_t v) {
            const cv::Point3f& p = a.vertices[v];
            return p.y < chin - 0.015f && p.y > chin - 0.07f && std::fabs(p.x) < 0.06f;
        });
        if (inNeck) fillTextureTriangle(a, f, neck);
    }
    return skinUnder(a.texture, neck & a.covered, a.info);
}

// The head's width at the eyes' height, the crown's height above them and how far the
// nose tip stands before the inner eye corners, in meters.
struct HeadProportions {
    float width = 0, crown = 0, nose = 0;
    bool human() const { return width >= 0.14f && width <= 0.165f && crown >= 0.10f && crown <= 0.13f && nose >= 0.015f; }
};

inline HeadProportions headProportions(const ExportedAvatar& a) {
    HeadProportions h;
    const Json::Value& info = a.info;
    if (info["facial_landmarks_68"].size() != 204) return h;
    const float eyes = (landmark(info, 36).y + landmark(info, 39).y + landmark(info, 42).y + landmark(info, 45).y) / 4;
    const float chin = landmark(info, 8).y;
    float crown = -1e9f, left = 1e9f, right = -1e9f;
    for (const cv::Point3f& v : a.vertices) {
        if (v.y < chin - 0.01f || std::fabs(v.x) > 0.2f) continue;  // the head, not the arms
        crown = std::max(crown, v.y);
        if (std::fabs(v.y - eyes) < 0.01f) {
            left = std::min(left, v.x);
            right = std::max(right, v.x);
        }
    }
    const cv::Point3f inner = (landmark(info, 39) + landmark(info, 42)) * 0.5f;
    h.nose = landmark(info, 30).z - inner.z;
    h.width = right - left;
    h.crown = crown - eyes;
    return h;
}

// Per-channel median of the pixels under a mask.
inline cv::Vec3b medianColour(const cv::Mat& image, const cv::Mat& mask) {
    std::vector<uchar> values[3];
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (mask.at<uchar>(y, x))
                for (int c = 0; c < 3; ++c) values[c].push_back(image.at<cv::Vec3b>(y, x)[c]);
    cv::Vec3b m;
    for (int c = 0; c < 3; ++c) {
        if (values[c].empty()) return m;
        std::nth_element(values[c].begin(), values[c].begin() + long(values[c].size() / 2), values[c].end());
        m[c] = values[c][values[c].size() / 2];
    }
    return m;
}

// The generated haircut's colour: the median of its texture where it shows; false when
// the export holds no generated haircut.
inline bool haircutColour(const std::string& folder, cv::Vec3b& colour) {
    if (readBytes(folder + "/avatar/model.gltf").find("haircut_generated") == std::string::npos) return false;
    const cv::Mat texture = cv::imread(folder + "/avatar/generated.png", cv::IMREAD_UNCHANGED);
    if (texture.empty() || texture.channels() != 4) return false;
    cv::Mat bgr, alpha;
    cv::cvtColor(texture, bgr, cv::COLOR_BGRA2BGR);
    cv::extractChannel(texture, alpha, 3);
    colour = medianColour(bgr, alpha > 128);
    return true;
}

}  // namespace velkora::testing
