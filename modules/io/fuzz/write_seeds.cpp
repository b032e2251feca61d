// Writes the seed corpora of the io fuzz targets into <folder>/<target>/, each file
// written by our own writers: PLY with list counts of every integer type, OBJ with its
// MTL and texture, glTF with external buffers and images, GLB, blendshape sets.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/obj_format.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/stl_format.h"
#include "velkora/io/testing/gltf_fixtures.h"
#include "velkora/io/vrml_format.h"
#include "velkora/utils/filesystem.h"

namespace {

using namespace velkora;
using fuzz::NamedParts;
using fuzz::readFile;

// Builds small models in memory, saves them through the library's writers into a scratch
// directory, reads the bytes back and stores them as seed files, one folder per fuzz target.
// Targets that expect several files get them packed into one seed by joinParts, in the order the
// target reads them. The SMD and text table seeds are spelled out by hand and skip the scratch
// step. main must set this path before the first seed function runs, since scratchPath builds on
// it.
std::string scratch;

std::string scratchPath(const std::string& name) { return scratch + "/" + name; }

void seed(const std::string& folder, const std::string& target, const std::string& name, const std::string& bytes) {
    createDirectories(folder + "/" + target);
    fuzz::writeFile(folder + "/" + target + "/" + name, bytes);
}

// Encodes in memory, for images that a document names by URI and that therefore have to be
// supplied as parts of their own.
std::string png(const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return {bytes.begin(), bytes.end()};
}

// The index is the type code, which must lie in 0 to 8: codes 1 and 2 take one byte, 3 and 4 two,
// 5 to 7 four, and 8 eight.
int plyTypeSize(int type) {
    static const int sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
    return sizes[type];
}

// The little-endian bytes of a list count in a PLY integer type.
std::string plyCount(std::uint8_t count, int type) {
    // A count is at most 255, so it fits the lowest byte and the others stay zero: 3 becomes 03 00
    // for type 4 and 03 00 00 00 for type 6.
    std::string bytes(std::size_t(plyTypeSize(type)), '\0');
    bytes[0] = char(count);
    return bytes;
}

// The PLY our writer made, with every list count stored as `typeName` instead of uchar.
std::string withListCounts(const std::string& ply, const std::string& typeName, int type) {
    std::istringstream in(ply);
    const PlyHeader header = readPlyHeader(in);
    // The header reader stops at the first body byte, so this position splits the text from the
    // binary data.
    const std::size_t bodyStart = std::size_t(in.tellg());
    std::string text = ply.substr(0, bodyStart), body;
    const std::string from = "property list uchar ", to = "property list " + typeName + " ";
    // The search resumes behind the replacement. For "uchar" both strings are equal, and resuming
    // at the same place would find the same match forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    // p walks the original body. The header was parsed before the text was changed, so the walk
    // still follows the layout the writer used, with one-byte counts.
    std::size_t p = bodyStart;
    for (const PlyElement& e : header.elements)
        for (std::uint64_t i = 0; i < e.count; ++i)
            for (const PlyProperty& prop : e.properties) {
                // A zero countType marks a single value, which is copied unchanged.
                if (!prop.countType) {
                    body += ply.substr(p, std::size_t(plyTypeSize(prop.type)));
                    p += std::size_t(plyTypeSize(prop.type));
                    continue;
                }
                // The cast keeps counts above 127 from turning negative where char is signed. A
                // list of three 4-byte values takes 1 + 12 bytes here and gives 2 + 12 when the
                // new count type is 4.
                const std::uint8_t n = std::uint8_t(ply[p++]);
                body += plyCount(n, type) + ply.substr(p, std::size_t(n) * std::size_t(plyTypeSize(prop.type)));
                p += std::size_t(n) * std::size_t(plyTypeSize(prop.type));
            }
    // Keeps whatever follows the last element; with p at the end this adds nothing.
    return text + body + ply.substr(p);
}

void plySeeds(const std::string& folder) {
    const ModelData m = velkora::testing::squareModel();
    const std::vector<cv::Vec4b> colors = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    const std::vector<float> weights = {0.f, 0.25f, 0.5f, 1.f};
    const std::vector<std::string> textures = {"a.png", "b.png"};
    const std::vector<std::int32_t> textureIndices = {0, 1};
    const std::vector<std::string> comments = {"seed"};
    const std::string path = scratchPath("m.ply");
    plintor::saveModelToBinPLY(path, &m.vertices, &m.normals, &m.faces, &m.uvMapping, "", nullptr, nullptr,
                               &comments, 1, false, &colors, &weights, &textures, &textureIndices);
    // Read now because the saves below overwrite the same path; the count variants are all derived
    // from this copy.
    const std::string full = readFile(path);
    plintor::saveModelToBinPLY(path, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr, 0,
                               false);
    seed(folder, "ply_reader_fuzz", "plain.ply", readFile(path));
    plintor::saveModelToBinPLY(path, &m.vertices, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr, 0,
                               false);
    seed(folder, "ply_reader_fuzz", "points.ply", readFile(path));
    // Names sharing a code, such as "char" and "int8", give the same body and differ only in the
    // header's spelling. The "uchar" variant equals the writer's own output.
    const std::pair<const char*, int> types[] = {{"uchar", 2}, {"char", 1},   {"int8", 1},   {"short", 3},
                                                 {"int16", 3}, {"ushort", 4}, {"uint16", 4}, {"int", 5},
                                                 {"int32", 5}, {"uint", 6},   {"uint32", 6}, {"uint8", 2}};
    for (const auto& [name, type] : types)
        seed(folder, "ply_reader_fuzz", std::string("full_") + name + ".ply", withListCounts(full, name, type));
}

void objSeeds(const std::string& folder) {
    const ModelData m = velkora::testing::squareModel();
    const cv::Mat texture(4, 4, CV_8UC3, cv::Scalar(20, 90, 200));
    plintor::saveModelToOBJ(scratchPath("m.obj"), &m.vertices, &m.normals, &m.faces, &m.uvMapping,
                            scratchPath("m.png"), &texture, nullptr, 1, false);
    // The OBJ has to be the first part, since the target opens that one. The others keep the names
    // they were saved under, so references between the files still resolve.
    seed(folder, "obj_reader_fuzz", "textured",
         fuzz::joinParts({{"m.obj", readFile(scratchPath("m.obj"))},
                          {"m.mtl", readFile(scratchPath("m.mtl"))},
                          {"m.png", readFile(scratchPath("m.png"))}}));
    const std::vector<std::string> files = {"a.png", "b.png"};
    // Index 0 selects a.png, while -1 matches no entry of the list.
    const std::vector<std::int32_t> indices = {0, -1};
    plintor::saveModelToOBJ(scratchPath("n.obj"), &m.vertices, nullptr, &m.faces, &m.uvMapping, "", nullptr,
                            nullptr, 0, false, nullptr, nullptr, &files, &indices);
    // The two PNG files are not packed, so a reader looking for them in the folder finds nothing.
    seed(folder, "obj_reader_fuzz", "materials",
         fuzz::joinParts({{"n.obj", readFile(scratchPath("n.obj"))}, {"n.mtl", readFile(scratchPath("n.mtl"))}}));
    plintor::saveModelToOBJ(scratchPath("p.obj"), &m.vertices, nullptr, nullptr, nullptr, "", nullptr, nullptr, 0,
                            false);
    seed(folder, "obj_reader_fuzz", "points", fuzz::joinParts({{"p.obj", readFile(scratchPath("p.obj"))}}));
}

void stlAndVrmlSeeds(const std::string& folder) {
    const ModelData m = velkora::testing::squareModel();
    plintor::saveModelToBinSTL(scratchPath("m.stl"), &m.vertices, nullptr, &m.faces);
    // The STL and VRML targets take the whole input as one file, so these bytes are stored without
    // joinParts.
    seed(folder, "stl_reader_fuzz", "square.stl", readFile(scratchPath("m.stl")));
    const std::vector<cv::Vec4b> colors = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    saveModelToVRML(scratchPath("m.wrl"), &m.vertices, &m.faces, &m.uvMapping, "m.png", nullptr, nullptr, 1, false,
                    &colors);
    seed(folder, "vrml_reader_fuzz", "textured.wrl", readFile(scratchPath("m.wrl")));
    saveModelToVRML(scratchPath("p.wrl"), &m.vertices, &m.faces, nullptr, "", nullptr, nullptr, 0, false);
    seed(folder, "vrml_reader_fuzz", "plain.wrl", readFile(scratchPath("p.wrl")));
}

// We write no SMD; a small file in the layout the reader expects.
void smdSeeds(const std::string& folder) {
    // Each vertex line holds a bone, position, normal and UV, optionally followed by a link count
    // and bone-weight pairs: "1 2 0.5" is one link to bone 2 with weight 0.5. Four of the six
    // vertex lines leave the links out, and bone 1 has no line in the skeleton block.
    seed(folder, "smd_reader_fuzz", "bones.smd",
         "version 1\nnodes\n0 \"root\" -1\n1 \"blender_implicit\" 0\n2 \"arm\" 0\nend\n"
         "skeleton\ntime 0\n0 0 0 0 0 0 0\n2 1 0 0 0 0 0\nend\n"
         "triangles\nskin\n0 0 0 0 0 0 1 0 0 1 2 0.5\n2 1 0 0 0 0 1 1 0 1 2 1\n0 1 1 0 0 0 1 1 1\n"
         "skin\n0 0 0 0 0 0 1 0 0\n0 1 1 0 0 0 1 1 1\n2 0 1 0 0 0 1 0 1\nend\n");
}

void gltfSeeds(const std::string& folder) {
    velkora::testing::AvatarFixture a = velkora::testing::skinnedAvatar(false);
    // Textures by URI: the images are files beside the document.
    a.models[0].textureName = "skin.png";
    a.models[0].normalMapName = "normal.png";
    // The file names chosen here must match the part names below, because the target looks up
    // buffers and images by name.
    saveAvatarGltf(scratchPath("a.gltf"), scratchPath("a.bin"), scratchPath("a_animations.bin"), a.models, a.nodes,
                   a.bones, a.animations);
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
    seed(folder, "gltf_reader_fuzz", "external",
         fuzz::joinParts({{"a.gltf", readFile(scratchPath("a.gltf"))},
                          {"a.bin", readFile(scratchPath("a.bin"))},
                          {"a_animations.bin", readFile(scratchPath("a_animations.bin"))},
                          {"skin.png", png(image)},
                          {"normal.png", png(image)}}));
    const velkora::testing::AvatarFixture textured = velkora::testing::skinnedAvatar(true);
    saveAvatarGltf(scratchPath("b.glb"), "", "", textured.models, textured.nodes, textured.bones,
                   textured.animations);
    // One part is enough, as a GLB carries its buffers inside. The target passes this name to the
    // reader, so it must keep its ".glb" ending.
    seed(folder, "gltf_reader_fuzz", "embedded", fuzz::joinParts({{"b.glb", readFile(scratchPath("b.glb"))}}));
    const ModelData m = velkora::testing::squareModel();
    saveModelToGltf(scratchPath("c.glb"), &m.vertices, &m.faces, &m.uvMapping, "c.png", &image, false, true);
    seed(folder, "gltf_reader_fuzz", "mesh", fuzz::joinParts({{"c.glb", readFile(scratchPath("c.glb"))}}));
}

// Mode byte, then what the reader reads: a float table (rows, cols), words, raw points.
void textTableSeeds(const std::string& folder) {
    // The explicit length matters: the literal starts with a zero byte, and without a length the
    // string would be empty. Mode 0 is followed by 3 rows and 2 columns, matching the six numbers.
    seed(folder, "text_tables_fuzz", "matrix", std::string("\0\3\2", 3) + "1 2.5\n-3 4e-2\n5 6\n");
    // Announces 2 x 2 values but supplies three, to reach the handling of a table that ends early.
    seed(folder, "text_tables_fuzz", "matrix_short", std::string("\0\2\2", 3) + "1 2 3");
    seed(folder, "text_tables_fuzz", "words", std::string("\1", 1) + "smile\nblink eye_left\n\n  jaw\n");
    std::vector<cv::Point3f> points = {{1.f, 2.f, 3.f}, {-1.f, 0.5f, 0.f}};
    // Mode 2, then a count of 2, then 24 bytes: two points of three 4-byte floats.
    seed(folder, "text_tables_fuzz", "points",
         std::string("\2\2", 2) + std::string(reinterpret_cast<const char*>(points.data()), 24));
}

// The set's header part "set": the vertex count and the target names, then the files.
void blendshapeSeeds(const std::string& folder) {
    const std::vector<std::string> names = {"smile", "blink"};
    const std::vector<std::vector<cv::Point3f>> targets = {{{0.f, 0.f, 0.1f}, {0.f, 0.f, 0.f}, {0.2f, 0.f, 0.f}},
                                                           {{0.f, 0.f, 0.f}, {0.f, 0.3f, 0.f}, {0.f, 0.f, 0.f}}};
    // With a threshold of 0 no vector is shorter than the limit, so the displacements are stored
    // as given.
    saveBlendshapes(scratchPath("set"), names, targets, 0.f);
    // This part must come first, and its 3 must equal the vertices per target: each file then has
    // the 36 bytes (3 x 12) the loader demands.
    NamedParts parts = {{"set", "3 smile blink"}};
    for (const std::string& n : names) parts.push_back({n + ".bin", readFile(scratchPath("set/" + n + ".bin"))});
    seed(folder, "blendshapes_fuzz", "two", fuzz::joinParts(parts));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <seed folder>\n";
        return 2;
    }
    fuzz::quietLogs();
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/velkora_io_seeds_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    scratch = pattern;
    const std::string folder = argv[1];
    plySeeds(folder);
    objSeeds(folder);
    stlAndVrmlSeeds(folder);
    smdSeeds(folder);
    gltfSeeds(folder);
    textTableSeeds(folder);
    blendshapeSeeds(folder);
    // Comes last because the seed functions keep their intermediate files here; the finished seeds
    // live under the caller's folder.
    removeDirectoryRecursive(scratch, true);
    return 0;
}
