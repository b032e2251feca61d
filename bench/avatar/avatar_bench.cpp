// The whole road on the demo photo with the full-size demo store: every stage of the
// pipeline, the save and the export, timed, with the peak memory of the process; on all
// cores, on 8 and on one. No outside program builds this avatar, so the reference of each
// stage is the same run on 8 cores (ratio: the 8-core time over ours); every stage that
// takes more than 0.3 s on 8 cores has a second line against its own time on one core
// (ratio: the speed-up of 8 cores), and the two goals (3 s and 1 GiB on 8 cores) are the
// references of the last lines.
//
//   bench_avatar [store]   (default: build/demo-store-full, written when missing)

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "bench_timer.h"
#include "velkora/demo_resources/demo_store.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/pipeline/export_avatar.h"
#include "velkora/pipeline/export_parameters.h"
#include "velkora/pipeline/export_preparation.h"
#include "velkora/pipeline/intermediate_data.h"
#include "velkora/pipeline/pipeline_run.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace {

using namespace velkora;

// What the run has finished when it reports each fraction.
const std::vector<std::pair<float, const char*>> kStages = {
    {0.01f, "read and scale the photo"},
    {0.02f, "build the detectors"},
    {0.03f, "locate and align the face"},
    {0.05f, "hair colour"},
    {0.50f, "lighting, rotation, head and cloth networks"},
    {0.51f, "head images"},
    {0.52f, "watermarks"},
    {0.53f, "head mesh"},
    {0.54f, "start the haircut worker"},
    {0.55f, "head landmarks and skin colour beside the body's gender, template, shape, eye colours"},
    {0.65f, "template fitting, beside it the teeth, template masks and skin tone"},
    {0.66f, "keep the haircut template"},
    {0.67f, "load the template masks"},
    {0.68f, "skin tone of the template"},
    {0.70f, "transfer the head texture"},
    {0.71f, "start blending the textures"},
    {0.72f, "ambient occlusion, mesh exchange"},
    {0.74f, "shape modifications, regularisation"},
    {0.85f, "eyes, body model"},
    {0.95f, "join the haircut worker, fit the haircut"},
    {1.00f, "model information, join the texture blending"},
};

std::string demoFile(const char* name) { return joinPath(VELKORA_SOURCE_DIR, "scripts", "demo", name); }

// One whole road in this process; prints "<seconds> <stage>" lines and returns 0.
int runRoad(const std::string& storeFolder, const std::string& outFolder) {
    FastOpsScope fastOps;
    ResourceManagerFilesystem store(storeFolder, demo::demoStorePolicy());
    ResourceManager::setInstance(&store);
    std::vector<std::pair<float, double>> marks;
    auto start = std::chrono::steady_clock::now();
    const ProgressCallback progress = [&](float p) { marks.emplace_back(p, bench::secondsSince(start)); };

    AvatarData avatar;
    const std::unique_ptr<DnnManager> dnn = createDnnManagerOpenCV();
    PipelineInput input;
    input.path = VELKORA_DEMO_PHOTO;
    const int code = runHeadPipeline(*dnn, input, demoFile("computation.json"), progress, avatar);
    if (code != 0) {
        std::fprintf(stderr, "the pipeline ended with code %d\n", code);
        return code;
    }
    double last = 0;
    for (const auto& [fraction, seconds] : marks) {
        for (const auto& [f, label] : kStages)
            if (f == fraction) std::printf("%.6f %s\n", seconds - last, label);
        last = seconds;
    }
    auto step = [&](const char* label, const std::function<void()>& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        std::printf("%.6f %s\n", bench::secondsSince(t0), label);
    };
    step("save the intermediate data", [&] { saveIntermediateData(avatar, joinPath(outFolder, "saved")); });
    avatar.bonesData.links.clear();
    ExportParameters request(demoFile("export.json"));
    request.allow_static_files = false;
    step("prepare the export", [&] {
        prepareExportAssets(request, avatar);
        selectExportTemplate(request.lod, request.templateName, avatar);
    });
    step("write the glTF export", [&] { exportAvatar(request, avatar, joinPath(outFolder, "export")); });
    std::printf("%.6f total\n", bench::secondsSince(start));
    ResourceManager::setInstance(nullptr);
    return 0;
}

struct RoadResult {
    std::vector<std::pair<std::string, double>> stages;  // in order, "total" last
    double peakMiB = 0;
    bool ok = false;
};

// The road in a child process on the first `cpus` processors (0: all), for its own
// peak memory and a processor count the pools see from the start.
RoadResult measure(const char* self, const std::string& store, int cpus) {
    const std::string out = joinPath(VELKORA_BINARY_DIR, "bench-avatar-" + std::to_string(cpus));
    if (doesDirectoryExist(out)) removeDirectoryRecursive(out, true);
    createDirectories(out);
    int pipeFds[2];
    RoadResult result;
    if (pipe(pipeFds) != 0) return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (cpus > 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int i = 0; i < cpus; ++i) CPU_SET(i, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        execl(self, self, "--road", store.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
    std::istringstream lines(text);
    double seconds;
    std::string label;
    while (lines >> seconds && std::getline(lines, label)) result.stages.emplace_back(label.substr(1), seconds);
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    result.ok = !result.stages.empty();
    removeDirectoryRecursive(out, true);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_minloglevel = 2;
    google::InitGoogleLogging(argv[0]);
    if (argc == 4 && std::string(argv[1]) == "--road") return runRoad(argv[2], argv[3]);
    if (argc > 2) {
        std::fprintf(stderr, "Usage: bench_avatar [store]\n");
        return 1;
    }
    const std::string store = argc == 2 ? argv[1] : joinPath(VELKORA_BINARY_DIR, "demo-store-full");
    if (!doesDirectoryExist(store)) {
        std::printf("writing the full-size demo store into %s\n", store.c_str());
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(VELKORA_DEMO_TOOL, VELKORA_DEMO_TOOL, store.c_str(), "--full-size", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the demo store could not be written\n");
            return 1;
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("processors: %u; store: %s\n", cores, store.c_str());
    std::fflush(stdout);
    const RoadResult all = measure(argv[0], store, 0);
    const RoadResult eight = measure(argv[0], store, 8);
    const RoadResult one = measure(argv[0], store, 1);
    if (!all.ok || !eight.ok || !one.ok || all.stages.size() != eight.stages.size() ||
        one.stages.size() != eight.stages.size()) {
        std::fprintf(stderr, "a run of the road failed\n");
        return 1;
    }
    for (std::size_t i = 0; i < all.stages.size(); ++i) {
        const double a = all.stages[i].second, e = eight.stages[i].second;
        std::printf("%s: ours %.3f s, 8 cores %.3f s, ratio %.2f\n", all.stages[i].first.c_str(), a, e,
                    a > 0 ? e / a : 0.0);
    }
    for (std::size_t i = 0; i + 1 < eight.stages.size(); ++i) {
        const double e = eight.stages[i].second, o = one.stages[i].second;
        if (e > 0.3)
            std::printf("%s on 8 cores: ours %.3f s, one core %.3f s, ratio %.2f\n", eight.stages[i].first.c_str(), e,
                        o, o / e);
    }
    std::printf("peak memory: ours %.0f MiB, 8 cores %.0f MiB, ratio %.2f\n", all.peakMiB, eight.peakMiB,
                eight.peakMiB / all.peakMiB);
    const double total8 = eight.stages.back().second;
    std::printf("total on 8 cores: ours %.2f s, goal 3.00 s, ratio %.2f\n", total8, 3.0 / total8);
    std::printf("peak memory on 8 cores: ours %.0f MiB, goal 1024 MiB, ratio %.2f\n", eight.peakMiB,
                1024.0 / eight.peakMiB);
    return 0;
}
