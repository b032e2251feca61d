// Bodies asked for by their measurements, as a user asks for them: the program run on
// the demo photo with "body_shape" measurements, the exported PLY measured as the
// body-shape predictor's features mean it.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standalone_fixtures.h"
#include "velkora/demo_resources/body_measurements.h"
#include "velkora/io/ply_format.h"

namespace velkora {
namespace {

using demo::BodySize;

// One body to ask for. The gender is always sent; a zero measurement is left out of the JSON
// rather than sent as 0.
struct Request {
    const char* gender;
    double height, weight, chest, waist, hips;  // cm and kg; 0: not given
};

// {"male", 180, 80, 0, 0, 0} gives a body_shape with gender, height 180.000000 and weight
// 80.000000 and no girth keys. The request also asks for body_shape_coeffs_10, which the tests
// read back from model.json.
std::string requestJson(const Request& r) {
    std::string body = std::string("\"gender\": \"") + r.gender + "\"";
    auto add = [&](const char* key, double value) {
        if (value > 0) body += std::string(", \"") + key + "\": " + std::to_string(value);
    };
    add("height", r.height);
    add("weight", r.weight);
    add("chest", r.chest);
    add("waist", r.waist);
    add("hips", r.hips);
    return "{\"pipeline_subtype\": \"mobile\", \"model_info\": [\"body_shape_coeffs_10\"], \"body_shape\": {" + body +
           "}}";
}

// Lengths come back in metres and the weight in kilograms, hence the factor 100 where the tests
// compare with centimetres. If no vertices or faces were read, a default BodySize is returned,
// which the height assertion is there to catch.
BodySize measurePly(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    plintor::loadModelFromBinPLY(in, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
    if (vertices.empty() || faces.empty()) return {};
    return demo::measureBody(vertices, demo::weldedFaces(vertices, faces));
}

// Runs the program once per request and gathers its exit status, error output, exported JSON and
// measured body, so that the tests only compare results.
class Standalone_BodyMeasurements : public testing::ProgramTest {
protected:
    void SetUp() override {
        testing::ProgramTest::SetUp();
#ifndef VELKORA_DEMO_PHOTO
        VK_REQUIRE_JUDGE(false, "the demo photo (python3-skimage)");
#endif
    }

    struct Outcome {
        // Stays -1 when the program was not run, as in a build without the demo photo, so the
        // tests' check for status 0 cannot pass by default.
        int status = -1;
        std::string err;
        Json::Value info;
        BodySize size;
    };

    // Every request run as its own process, a few at a time.
    std::vector<Outcome> runAll(const std::vector<Request>& requests) {
        // Sized before any thread starts: each thread writes only its own element, so no lock is
        // needed as long as the vector is not resized.
        std::vector<Outcome> outcomes(requests.size());
        // One export request serves all runs; it is written before the threads start and only read
        // afterwards.
        const std::string exportRequest = path("export.json");
        testing::writeBytes(exportRequest, "{\"format\": \"ply\"}");
        auto runOne = [&](size_t i) {
            const std::string dir = path("run-" + std::to_string(i));
            createDirectories(dir);
            const std::string request = dir + "/computation.json";
            testing::writeBytes(request, requestJson(requests[i]));
            // The output folder is a level below the run's folder, beside computation.json. The
            // program refuses to export into a folder that holds its parameter file or its current
            // folder.
            const std::string out = dir + "/out";
#ifdef VELKORA_DEMO_PHOTO
            const testing::ProgramRun r =
                testing::runProgram({VELKORA_DEMO_PHOTO, out, testing::storeFolder(), "-computationParams", request,
                                     "-exportParams", exportRequest},
                                    dir);
            outcomes[i].status = r.status;
            outcomes[i].err = r.err;
#endif
            outcomes[i].info = testing::parseJson(testing::readBytes(out + "/avatar/model.json"));
            outcomes[i].size = measurePly(out + "/avatar/model.ply");
        };
        const size_t together = 3;
        // Fourteen requests go in four groups of three and one of two. Each group is joined before
        // the next starts, and so before the locals that runOne refers to go out of scope.
        for (size_t start = 0; start < requests.size(); start += together) {
            std::vector<std::thread> runs;
            for (size_t i = start; i < std::min(requests.size(), start + together); ++i) runs.emplace_back(runOne, i);
            for (std::thread& t : runs) t.join();
        }
        return outcomes;
    }
};

TEST_F(Standalone_BodyMeasurements, ExportedBodiesMeetTheRequestedMeasurements) {
    std::vector<Request> requests;
    for (const char* gender : {"female", "male"}) {
        // Six height and weight pairs per gender, followed by one request with girths, make seven
        // in a row. The comparison at the end of the test relies on this count and order.
        for (const auto& [h, w] : std::vector<std::pair<double, double>>{
                 {150, 45}, {165, 60}, {170, 50}, {170, 110}, {180, 80}, {195, 110}})
            requests.push_back({gender, h, w, 0, 0, 0});
        // The girths of the gender's build, the weight left to the imputer.
        requests.push_back(std::string(gender) == "female" ? Request{gender, 168, 0, 95, 78, 102}
                                                           : Request{gender, 180, 0, 105, 90, 100});
    }
    const std::vector<Outcome> outcomes = runAll(requests);

    // The table is printed for all bodies before anything is asserted, because a failing ASSERT
    // ends the test and would hide the later rows.
    std::printf("%-7s %-22s %-8s %-8s %-8s %-8s %-8s\n", "gender", "request", "height", "weight", "chest", "waist",
                "hips");
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        const BodySize& s = outcomes[i].size;
        char asked[64];
        std::snprintf(asked, sizeof asked, "%.0f/%.0f/%.0f/%.0f/%.0f", r.height, r.weight, r.chest, r.waist, r.hips);
        std::printf("%-7s %-22s %-8.1f %-8.1f %-8.1f %-8.1f %-8.1f\n", r.gender, asked, s.height * 100, s.weight,
                    s.chest * 100, s.waist * 100, s.hips * 100);
    }
    std::printf("(request: height cm / weight kg / chest / waist / hips cm, 0 not given; measured: cm and kg)\n");

    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        const Outcome& o = outcomes[i];
        // Adds the request's JSON to a failure message, which otherwise would not say which body
        // failed.
        SCOPED_TRACE(requestJson(r));
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_GT(o.size.height, 0) << "no exported body measured";
        EXPECT_NEAR(o.size.height * 100, r.height, 1.5);
        // Only measurements that were asked for are compared; a 0 means not given, not a target.
        // The weight may be off by a tenth, so 45 kg accepts 40.5 to 49.5, while each girth may be
        // off by 3 cm.
        if (r.weight > 0) {
            EXPECT_NEAR(o.size.weight, r.weight, 0.10 * r.weight);
        }
        if (r.chest > 0) {
            EXPECT_NEAR(o.size.chest * 100, r.chest, 3);
        }
        if (r.waist > 0) {
            EXPECT_NEAR(o.size.waist * 100, r.waist, 3);
        }
        if (r.hips > 0) {
            EXPECT_NEAR(o.size.hips * 100, r.hips, 3);
        }
        ASSERT_EQ(o.info["body_shape_coeffs_10"].size(), 10u);
    }
    // 170 cm at 50 kg and at 110 kg, per gender.
    for (size_t g = 0; g < 2; ++g) {
        // With seven requests per gender, the female pair is at 2 and 3 and the male pair at 9 and
        // 10. The factor 1.8 agrees with the weight tolerance: 110 kg less a tenth is 99, 50 kg
        // plus a tenth is 55, and 99 / 55 = 1.8.
        const double light = outcomes[g * 7 + 2].size.weight, heavy = outcomes[g * 7 + 3].size.weight;
        EXPECT_GE(heavy, 1.8 * light) << requests[g * 7].gender;
    }
}

// Only the gender is sent here. The coefficients must then be exactly zero and the scale exactly
// 1, with no tolerance, so even a small correction applied without a request would fail.
TEST_F(Standalone_BodyMeasurements, WithoutMeasurementsTheBodyIsTheModelsMean) {
    const std::vector<Outcome> outcomes = runAll({{"female", 0, 0, 0, 0, 0}, {"male", 0, 0, 0, 0, 0}});
    for (const Outcome& o : outcomes) {
        ASSERT_EQ(o.status, 0) << o.err;
        // The size is asserted first, since the loop over an empty array would check nothing and
        // pass.
        ASSERT_EQ(o.info["body_shape_coeffs_10"].size(), 10u);
        for (const Json::Value& c : o.info["body_shape_coeffs_10"]) EXPECT_EQ(c.asDouble(), 0.0);
        EXPECT_EQ(o.info["scale"].asDouble(), 1.0);
    }
}

}  // namespace
}  // namespace velkora
