// The whole road on real faces: every face of face-api's sample photos whose box is at
// least 100 pixels wide, cut out as a portrait, goes through the program with the build's
// store; its face search is judged by dlib's 68-point predictor, its gender and age by
// face-api's own answer on the same face.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo_store_fixture.h"
#include "dlib_judge.h"
#include "face_api_judge.h"
#include "face_api_networks.h"
#include "tfjs_weights.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/pipeline/testing/head_stages.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

constexpr int kSamplePhotos = 6;
constexpr double kMinBoxWidth = 100;
constexpr int kParallelRuns = 4;

struct Portrait {
    std::string name, photo, folder;
    cv::Mat image;
    std::string gender;  // face-api's
    double age = 0;      // face-api's
    std::vector<cv::Point2f> points;  // face-api's, in the portrait
    int status = -1;
};

Json::Value readJson(const std::string& path) {
    std::ifstream in(path);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

std::string lastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Runs the program on every portrait, a few at once.
void runProgram(std::vector<Portrait>& portraits) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    for (int t = 0; t < kParallelRuns; ++t)
        runners.emplace_back([&] {
            for (size_t i; (i = next++) < portraits.size();) {
                Portrait& p = portraits[i];
                p.status = testing::runDemoProgram(p.photo, p.folder, p.folder + ".log");
            }
        });
    for (std::thread& t : runners) t.join();
}

using DemoResources_SamplePortraits = testing::DemoStoreTest;

TEST_F(DemoResources_SamplePortraits, GoThroughTheProgramAsFaceApiAndDlibSeeThem) {
    VK_REQUIRE_JUDGE(testing::FaceApiJudge::installed(), "face-api under Node.js (tools/face_api/install.sh judge)");
#ifndef VELKORA_DLIB_SHAPE_PREDICTOR
    VK_REQUIRE_JUDGE(false, "dlib (libdlib-dev, libdlib-data)");
#else
    const std::string scratch = joinPath(VELKORA_BINARY_DIR, "sample-portraits-test");
    if (doesDirectoryExist(scratch)) removeDirectoryRecursive(scratch, true);
    createDirectories(scratch);

    // face-api's faces of every sample photo.
    testing::FaceApiJudge faceApi(scratch);
    std::vector<cv::Mat> photos;
    for (int i = 1; i <= kSamplePhotos; ++i) {
        photos.push_back(cv::imread(joinPath(demo::faceApiPackageFolder(), "demo", "sample" + std::to_string(i) + ".jpg"),
                                    cv::IMREAD_COLOR));
        ASSERT_FALSE(photos.back().empty()) << "sample" << i << ".jpg";
        faceApi.add("faces", photos.back());
    }
    Json::Value answers;
    std::string log;
    ASSERT_TRUE(faceApi.run(answers, log)) << log;

    // Each face large enough, its box grown 2.5 times about its centre and clipped.
    std::vector<Portrait> portraits;
    for (int i = 0; i < kSamplePhotos; ++i)
        for (Json::ArrayIndex k = 0; k < answers[i].size(); ++k) {
            const Json::Value& face = answers[i][k];
            const cv::Rect2d box(face["box"][0].asDouble(), face["box"][1].asDouble(), face["box"][2].asDouble(),
                                 face["box"][3].asDouble());
            if (box.width < kMinBoxWidth) continue;
            const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
            const cv::Rect grown(cv::Point(int(std::lround(centre.x - 1.25 * box.width)),
                                           int(std::lround(centre.y - 1.25 * box.height))),
                                 cv::Point(int(std::lround(centre.x + 1.25 * box.width)),
                                           int(std::lround(centre.y + 1.25 * box.height))));
            Portrait p;
            p.name = "sample" + std::to_string(i + 1) + "_" + std::to_string(k);
            const cv::Rect cut = grown & cv::Rect(0, 0, photos[i].cols, photos[i].rows);
            p.image = photos[i](cut).clone();
            p.photo = joinPath(scratch, p.name + ".png");
            p.folder = joinPath(scratch, p.name);
            p.gender = face["gender"].asString();
            p.age = face["age"].asDouble();
            for (const Json::Value& q : face["points"])
                p.points.emplace_back(q[0].asFloat() - float(cut.x), q[1].asFloat() - float(cut.y));
            ASSERT_TRUE(cv::imwrite(p.photo, p.image));
            portraits.push_back(p);
        }
    ASSERT_GE(portraits.size(), 15u) << "face-api finds fewer large faces than its sample photos have";
    runProgram(portraits);

    testing::DlibJudge dlib;
    HeadPipelineParameters parameters;
    size_t done = 0;
    std::vector<double> errors, sourceErrors;
    std::printf("[ portrait ] %-11s %-5s %-22s %-22s %s\n", "face", "exit", "gender (ours, face-api)",
                "age (ours, face-api)", "mean distance to dlib / inter-ocular distance");
    for (const Portrait& p : portraits) {
        SCOPED_TRACE(p.name);
        std::string gender = "-", age = "-", distance = "-";
        if (p.status == 0) {
            ++done;
            const Json::Value info = readJson(joinPath(p.folder, "avatar", "model.json"));
            gender = info["gender"].asString();
            age = info["age"].asString();
            EXPECT_EQ(gender, p.gender);
            EXPECT_EQ(age, p.age < demo::kChildAgeLimit ? "child" : "not_child");

            // The run's own stages up to the face search, on the photo as the run reads it.
            PipelineState state;
            PipelineInput input;
            input.image = p.image;
            const ProgressCallback ignore = [](float) {};
            ASSERT_EQ(readPhoto(input, state, parameters, ignore), 0);
            ASSERT_EQ(constructDetectors(state, ignore), 0);
            AvatarData avatar;
            ASSERT_EQ(locateFace(state, parameters, avatar, ignore), 0);
            const std::vector<cv::Point2f>& ours = state.detectedLandmarks2d;
            ASSERT_EQ(ours.size(), 68u);
            cv::Point2f centre(0, 0);
            for (const cv::Point2f& q : ours) centre += q / 68.0f;
            const std::vector<cv::Point2f> reference = dlib.landmarks(state.photo, centre);
            if (reference.size() != 68) {
                distance = "dlib finds no face";
            } else {
                // face-api's own points, as the run scaled the photo.
                std::vector<cv::Point2f> source = p.points;
                for (cv::Point2f& q : source) q *= float(state.photo.cols) / float(p.image.cols);
                const double error = testing::relativeError(ours, reference);
                const double sourceError = testing::relativeError(source, reference);
                distance = cv::format("%.3f (face-api's own %.3f)", error, sourceError);
                errors.push_back(error);
                sourceErrors.push_back(sourceError);
                // Turned and tilted faces, their far jaw line under hair, lie beyond 8 %:
                // dlib and face-api's network each guess it in their own way.
                EXPECT_LT(error, 0.13);
            }
        }
        std::printf("[ portrait ] %-11s %-5d %-22s %-22s %s\n", p.name.c_str(), p.status,
                    (gender + ", " + p.gender).c_str(), cv::format("%s, %.1f", age.c_str(), p.age).c_str(),
                    distance.c_str());
        if (p.status != 0) std::printf("             %s\n", lastLine(p.folder + ".log").c_str());
    }
    std::printf("[ portrait ] %zu of %zu portraits exit 0 (%.0f %%)\n", done, portraits.size(),
                100.0 * double(done) / double(portraits.size()));
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    std::printf("[ portrait ] mean distance to dlib over %zu faces: ours %.3f, face-api's own %.3f\n", errors.size(),
                mean(errors), mean(sourceErrors));
    EXPECT_GE(double(done), 0.9 * double(portraits.size()));
    EXPECT_LT(mean(errors), 0.07);
    removeDirectoryRecursive(scratch, true);
#endif
}

}  // namespace
}  // namespace velkora
