// Haircut fitting on all cores against one thread: 1 and 8 library haircuts fitted to a head,
// from a store packed through the encrypted policy.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_meshes.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/haircut_fitting.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"

namespace {

void sphere(int levels, float radius, std::vector<cv::Point3f>& v, velkora::Faces& f) {
    velkora::bench::sphere(levels, {radius / 0.1f, radius / 0.1f, radius / 0.1f}, v, f);
}

// Packing and reading each take ownership of a policy, so each gets a new one. Both must be built
// with the same settings, or the manager would read the store differently from how it was written.
std::unique_ptr<velkora::ResourcePolicy> policy() {
    return std::make_unique<velkora::ResourcePolicyEncrypted>(true, std::make_unique<velkora::ResourceEncryptor>());
}

// Fits into a new map on each call, so no run starts with results of an earlier one. The time is
// taken before the map is destroyed, which keeps its release out of the figure.
double fit(const std::vector<cv::Point3f>& templ, const std::vector<cv::Point3f>& head, const velkora::Faces& faces,
           const std::vector<std::string>& names) {
    velkora::HaircutsMap map;
    const auto t0 = std::chrono::steady_clock::now();
    velkora::transformHaircuts(templ, head, faces, names, map);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array,
    // not a pointer to a literal.
    char pattern[] = "/tmp/velkora_bench_haircuts_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    std::vector<cv::Point3f> templ, cap;
    velkora::Faces faces, capFaces;
    sphere(5, 0.1f, templ, faces);   // 10242-vertex head
    sphere(5, 0.11f, cap, capFaces);  // dense hair shell
    // Each face gets the same three texture corners; only the number of entries has to match the
    // faces.
    std::vector<std::vector<cv::Point2d>> uv(capFaces.size(), {{0, 0}, {1, 0}, {0, 1}});
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        const std::string folder = root + "/src/haircuts/h" + std::to_string(i);
        velkora::createDirectories(folder);
        if (!velkora::plintor::saveModelToBinPLY(folder + "/mesh.ply", &cap, nullptr, &capFaces, &uv, "", nullptr,
                                                 nullptr, nullptr, 0, false) ||
            !cv::imwrite(folder + "/texture.png", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(100)))) {
            std::fprintf(stderr, "cannot write the haircut files in %s\n", folder.c_str());
            return 1;
        }
        names.push_back("h" + std::to_string(i));
    }
    velkora::packResources(root + "/src", root + "/store", policy());
    velkora::ResourceManagerFilesystem manager(root + "/store", policy());
    // The global instance points to a local object, so it is cleared before main returns and the
    // manager is destroyed.
    velkora::ResourceManager::setInstance(&manager);
    std::vector<cv::Point3f> head = templ;
    // The target head is the template scaled by 1.1 and raised by 1.6, so (0, 0.1, 0) moves to (0,
    // 1.71, 0). Vertex order is unchanged, so both share one face list.
    for (auto& p : head) p = p * 1.1f + cv::Point3f(0, 1.6f, 0);

    // Read before the first change, since it is the value each round restores after its one-thread
    // run.
    const int threads = cv::getNumThreads();
    for (size_t count : {size_t(1), size_t(8)}) {
        const std::vector<std::string> some(names.begin(), names.begin() + static_cast<long>(count));
        cv::setNumThreads(threads);
        const double all = fit(templ, head, faces, some);
        cv::setNumThreads(1);
        const double one = fit(templ, head, faces, some);
        cv::setNumThreads(threads);
        // One-thread time over all-cores time: 80 ms against 20 ms prints a ratio of 4.00.
        std::printf("haircuts %zu all cores: ours %.1f ms, one-thread %.1f ms, ratio %.2f\n", count, all * 1e3, one * 1e3,
                    one / all);
    }
    velkora::ResourceManager::setInstance(nullptr);
    velkora::removeDirectoryRecursive(root, true);
    return 0;
}
