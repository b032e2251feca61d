// morvane_full_body_standalone: one photograph in, a rigged full-body avatar out; or,
// with -exportOnly, an avatar saved earlier written again in another form.

#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "command_line.h"
#include "cpu_support.h"
#include "exit_guard.h"
#include "output_folder.h"
#include "progress_output.h"
#include "store_check.h"
#include "velkora/core/config.h"
#include "velkora/core/user_warning.h"
#include "velkora/dnn/dnn_manager.h"
#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/export_avatar.h"
#include "velkora/pipeline/export_parameters.h"
#include "velkora/pipeline/export_preparation.h"
#include "velkora/pipeline/intermediate_data.h"
#include "velkora/pipeline/pipeline_run.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"

namespace {

using namespace velkora;

struct Arguments {
    std::string inputImage;
    std::string outputDir;
    std::string resourcesPath;
    std::string intermediateDataPath;
    std::string computationParamsPath;
    std::string exportParamsPath;
    bool exportOnly = false;
};

// Registers the run's store for the life of the scope; nothing may reach a store
// that is gone.
class RegisteredStore {
public:
    explicit RegisteredStore(ResourceManager& manager) { ResourceManager::setInstance(&manager); }
    ~RegisteredStore() { ResourceManager::setInstance(nullptr); }
    RegisteredStore(const RegisteredStore&) = delete;
    RegisteredStore& operator=(const RegisteredStore&) = delete;
};

// Computes the avatar into `avatar` and saves it; the code of a failed pipeline run.
int computeAvatar(const Arguments& args, const float& weight, bool emptyBeforeSave, AvatarData& avatar) {
    std::unique_ptr<DnnManager> dnnManager = createDnnManagerOpenCV();
    auto input = std::make_unique<PipelineInput>();
    input->path = args.inputImage;
    const int code =
        runHeadPipeline(*dnnManager, *input, args.computationParamsPath, weightedProgress(weight, std::cout), avatar);
    input.reset();
    if (code != 0) {
        LOG(ERROR) << "Avatar generation failed with code: " << code;
        return code;
    }
    if (emptyBeforeSave) emptyOutputFolder(args.outputDir);
    if (!args.intermediateDataPath.empty()) saveIntermediateData(avatar, args.intermediateDataPath);
    // The body carries its own links; the glTF export wants none here.
    avatar.bonesData.links.clear();
    return 0;
}

void exportInto(const Arguments& args, ExportParameters& request, const float& weight, bool emptied,
                AvatarData& avatar) {
    if (args.exportOnly)
        prepareOutputFolder(args.outputDir, args.intermediateDataPath, request);
    else if (!emptied)
        emptyOutputFolder(args.outputDir);
    request.allow_static_files = false;
    prepareExportAssets(request, avatar);
    selectExportTemplate(request.lod, request.templateName, avatar);
    printProgress(1.f - 0.5f * weight, std::cout);
    exportAvatar(request, avatar, args.outputDir);
    printProgress(1.f, std::cout);
}

// Why this run cannot start, or empty: a layout whose emptying would take what the
// run reads or the user keeps, a folder it cannot write, or a resources folder that
// holds no resources.
std::string layoutProblem(const Arguments& args, const ExportParameters* request) {
    RunPaths paths;
    paths.outputDir = args.outputDir;
    paths.resourcesPath = args.resourcesPath;
    paths.intermediateDataPath = args.intermediateDataPath;
    paths.photo = args.exportOnly ? std::string() : args.inputImage;
    paths.computationParamsPath = args.computationParamsPath;
    paths.exportParamsPath = args.exportParamsPath;
    paths.exportOnly = args.exportOnly;
    if (std::string problem = outputLayoutProblem(paths, request); !problem.empty()) return problem;

    std::vector<std::pair<std::string, std::string>> written;  // what, folder
    if (request) written.emplace_back("output folder", args.outputDir);
    if (!args.exportOnly && !args.intermediateDataPath.empty())
        written.emplace_back("intermediate data folder", args.intermediateDataPath);
    for (const auto& [what, folder] : written)
        if (const std::string reason = folderWriteProblem(folder); !reason.empty())
            return "Cannot write into the " + what + " " + folder + ": " + reason +
                   "; choose a folder that can be written.";
    return resourcesFolderProblem(args.resourcesPath);
}

int run(const Arguments& args) {
    if (!isCpuSupported(cpuFeatureWord())) {
        LOG(ERROR) << "CPU isn't supported!";
        return -5;
    }
    const int64_t start = cv::getTickCount();
    FastOpsScope fastOps(false);
    ResourceManagerFilesystem resources(
        args.resourcesPath,
        std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>()));
    const RegisteredStore registered(resources);

    ExportParameters request(args.exportParamsPath);
    const float weight = progressWeight(request.outfits.list.size());
    const bool exporting = !args.exportParamsPath.empty();
    // Refusals come before any work, so that nothing is changed and no time is lost.
    if (const std::string problem = layoutProblem(args, exporting ? &request : nullptr); !problem.empty()) {
        LOG(ERROR) << problem;
        return 1;
    }
    if (exporting) warnAboutAssetsNotHeld(request, args.exportParamsPath, args.resourcesPath);

    // An intermediate folder inside the output folder is saved after the emptying, so
    // that the emptying cannot take what was just saved.
    const bool emptyBeforeSave =
        exporting && !args.exportOnly && isSameOrInside(args.intermediateDataPath, args.outputDir);
    AvatarData avatar;
    if (args.exportOnly) {
        loadIntermediateData(avatar, args.intermediateDataPath);
    } else if (const int code = computeAvatar(args, weight, emptyBeforeSave, avatar); code != 0) {
        return code;
    }
    if (exporting) exportInto(args, request, weight, emptyBeforeSave, avatar);

    const double seconds = double(cv::getTickCount() - start) / cv::getTickFrequency();
    std::cout << std::fixed << std::setprecision(2) << "Done. Overall time: " << seconds << "s" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        printUsage(std::cout);
        return 0;
    }
    if (argc < 4) {
        printUsage(std::cout);
        return 1;
    }
    Arguments args;
    args.inputImage = argv[1];
    args.outputDir = argv[2];
    args.resourcesPath = argv[3];
    args.intermediateDataPath = getCmdOption(argc, argv, "-intermediateDataPath", "");
    args.computationParamsPath = getCmdOption(argc, argv, "-computationParams", "");
    args.exportParamsPath = getCmdOption(argc, argv, "-exportParams", "");
    const bool logToConsole = hasOptionalFlag(argc, argv, "-log");
    // Without an export request the avatar is kept in the output folder.
    if (args.exportParamsPath.empty() && args.intermediateDataPath.empty()) args.intermediateDataPath = args.outputDir;
    if (args.inputImage == "-exportOnly") {
        args.exportOnly = true;
        if (args.intermediateDataPath.empty()) {
            std::cout << "You are going to make an export for the generated avatar. But the directory with "
                         "intermediate data isn't provided.\n"
                      << "Please specify: -intermediateDataPath <path>" << std::flush;
            return 1;
        }
        if (args.exportParamsPath.empty()) {
            std::cout << "You are going to make an export for the generated avatar. But the export parameters "
                         "file isn't provided.\n"
                      << "Please specify: -exportParams <path>" << std::flush;
            return 1;
        }
    }
    initCore(argv[0], std::string(), logToConsole);
    for (const std::string& line : unusedArguments(argc, argv)) VK_USER_WARNING() << line;
    return runWithExitGuard([&args] { return run(args); });
}
