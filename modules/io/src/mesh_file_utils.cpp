/*
 * Helpers shared by the mesh readers and writers: finding a mesh's texture, draining a stream,
 * writing a mesh with its texture, and small text parsing. On the writing side the mesh text
 * passes through a stream into one byte string, which is optionally encrypted and then written as
 * a whole.
 */
#include "velkora/io/mesh_file_utils.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/resources/builtin_cipher.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {

// Either output may be null; with a null texture the path is resolved without loading the image.
// An empty or refused name leaves both outputs as they were.
void loadMeshTexture(const std::string& meshPath, const std::string& textureName, cv::Mat* texture,
                     std::string* texturePath) {
    if (textureName.empty()) {
        if (texture || texturePath) LOG(INFO) << "Error: textureName doesn't exist in mesh file." << std::endl;
        return;
    }
    // The name comes from the file: it must stay inside the mesh's folder.
    if (!isSafeRelativeName(textureName)) {
        LOG(ERROR) << "Refused texture name outside the mesh folder: " << textureName;
        return;
    }
    const std::string fullName = joinPath(getDirectory(meshPath), textureName);
    // Unchanged mode keeps an alpha channel and the bit depth. imread returns an empty matrix for
    // an unreadable file, and the path below is set even then.
    if (texture) *texture = cv::imread(fullName, cv::IMREAD_UNCHANGED);
    if (texturePath) *texturePath = fullName;
}

std::string readRemainingBytes(std::istream& stream) {
    std::string bytes;
    // Measures from the current position to the end, so bytes already consumed are not returned,
    // then goes back to read the block in one call.
    const std::istream::pos_type start = stream.tellg();
    if (start != std::istream::pos_type(-1) && stream.seekg(0, std::ios::end)) {
        const std::istream::pos_type end = stream.tellg();
        stream.seekg(start);
        if (end != std::istream::pos_type(-1) && end >= start) {
            bytes.resize(static_cast<std::size_t>(end - start));
            stream.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
            // A text-mode stream can deliver fewer characters than the positions suggest, so the
            // size is cut to what was read.
            bytes.resize(static_cast<std::size_t>(stream.gcount()));
            return bytes;
        }
    }
    // Streams that cannot seek are read to their end.
    stream.clear();
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return bytes;
}

bool writeStreamToFile(std::istream& stream, const std::string& path, bool encrypt) {
    const std::string content = readRemainingBytes(stream);
    if (!encrypt) return writeWholeFile(path, content);
    std::vector<std::uint8_t> cipher;
    encryptWithBuiltinKey(content.data(), content.size(), cipher);
    return writeWholeFile(path, cipher.data(), cipher.size());
}

bool writeMeshAndTexture(OutputFiles& files, const std::string& content, const std::string& path, bool encrypt,
                         const cv::Mat* texture, const std::string& textureName) {
    std::istringstream stream(content);
    if (!writeStreamToFile(stream, path, encrypt)) return false;
    files.add(path);
    if (texture && !files.writeImage(textureName, *texture)) return false;
    // Reached only when both writes succeeded. An earlier return leaves the files added so far
    // without keep().
    files.keep();
    return true;
}

// An empty field ends the list, so "1 2  3" split at spaces gives 1 and 2. Text that is no number
// becomes 0, as atof does.
void parseFloatList(const std::string& text, std::vector<float>& values, char delimiter) {
    values.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) end = text.size();
        if (end == start) break;
        values.push_back(static_cast<float>(std::atof(text.substr(start, end - start).c_str())));
        start = end + 1;
    }
}

// Cuts after the last letter or digit, which also drops a carriage return. Text with neither is
// left unchanged.
void trimTrailingNonAlnum(std::string& text) {
    for (std::size_t i = text.size(); i > 0; --i) {
        if (std::isalnum(static_cast<unsigned char>(text[i - 1]))) {
            text.resize(i);
            return;
        }
    }
}

std::string stripDirectory(const std::string& path) {
    const std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace velkora
