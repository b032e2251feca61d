#pragma once
// face-api run by its own runtime (TensorFlow.js, CPU backend, under Node.js) on raw
// RGB images: the judge of the networks converted from it. Installed by
// `bash tools/face_api/install.sh judge`.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tfjs_weights.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

class FaceApiJudge {
public:
    static std::string folder() { return joinPath(VELKORA_SOURCE_DIR, "third_party", "face-api-judge"); }
    static bool installed() {
        return std::system("command -v node >/dev/null 2>&1") == 0 &&
               doesFileExist(joinPath(folder(), "judge.js")) &&
               doesDirectoryExist(joinPath(folder(), "node_modules", "@vladmandic", "face-api"));
    }

    explicit FaceApiJudge(std::string scratch) : scratch_(std::move(scratch)) {}

    // Queues a job on a BGR image; returns its index in the answers.
    int add(const char* kind, const cv::Mat& bgr) {
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const std::string file = joinPath(scratch_, "job" + std::to_string(jobs_.size()) + ".rgb");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(rgb.clone().data), std::streamsize(rgb.total() * 3));
        Json::Value job;
        job["kind"] = kind;
        job["file"] = file;
        job["width"] = bgr.cols;
        job["height"] = bgr.rows;
        jobs_.append(job);
        return int(jobs_.size()) - 1;
    }

    // Runs every queued job; false (with the judge's messages in `log`) when it fails.
    bool run(Json::Value& answers, std::string& log) const {
        const std::string jobs = joinPath(scratch_, "jobs.json"), out = joinPath(scratch_, "answers.json"),
                          err = joinPath(scratch_, "judge.log");
        std::ofstream(jobs) << jobs_;
        const std::string command = "cd '" + folder() + "' && node judge.js '" + demo::faceApiModelFolder() + "' '" +
                                    jobs + "' '" + out + "' >'" + err + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream logIn(err);
        log.assign(std::istreambuf_iterator<char>(logIn), std::istreambuf_iterator<char>());
        if (status != 0) return false;
        std::ifstream in(out);
        Json::CharReaderBuilder builder;
        std::string errors;
        return Json::parseFromStream(builder, in, &answers, &errors) && answers.size() == jobs_.size();
    }

private:
    std::string scratch_;
    Json::Value jobs_{Json::arrayValue};
};

}  // namespace velkora::testing
