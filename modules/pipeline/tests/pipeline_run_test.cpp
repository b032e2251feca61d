/*
 * Runs the whole avatar pipeline over the demo store and checks return codes, progress fractions
 * and the finished avatar. The fixture's run() hands one network manager, one progress record and
 * one avatar to runPipelineStages, so a test that runs it twice resets the record and the avatar
 * in between. Failures are provoked through the input, through a store layered over the demo one,
 * or through a memory limit in a child process. The successful run is judged against runInTurn,
 * which calls the stages one after another.
 */
#include "velkora/pipeline/pipeline_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "head_prediction_fixtures.h"
#include "stage_test_support.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/pipeline/avatar_finishing.h"
#include "velkora/pipeline/body_template_stages.h"
#include "velkora/pipeline/face_location.h"
#include "velkora/pipeline/head_network_inference.h"
#include "velkora/pipeline/head_prediction.h"
#include "velkora/pipeline/photo_intake.h"
#include "velkora/pipeline/template_texturing.h"

namespace velkora {
namespace {

using testing::ProgressRecord;

class Pipeline_RunPipelineStages : public testing::DemoStoreTest {
protected:
    // Fractions are appended to progress_ and results go into avatar_, so both still hold what an
    // earlier run in the same test left there.
    int run(const PipelineInput& input, const HeadPipelineParameters& parameters = HeadPipelineParameters()) {
        return runPipelineStages(*dnn_, input, parameters, progress_.callback(), avatar_);
    }
    static PipelineInput pixels(const cv::Mat& image) {
        PipelineInput input;
        input.image = image;
        return input;
    }
    // Created with the fixture, before SetUp registers the store, so making the manager has to
    // work without a registered store.
    std::unique_ptr<DnnManager> dnn_ = createDnnManagerOpenCV();
    ProgressRecord progress_;
    AvatarData avatar_;
};

TEST_F(Pipeline_RunPipelineStages, StopsWithTheCodeOfTheStageThatFailed) {
    PipelineInput missing;
    missing.path = joinPath(VELKORA_BINARY_DIR, "no-such-photo.jpg");
    struct Case {
        const char* name;
        PipelineInput input;
        int code;
        std::vector<float> reported;
        // The identity is written once the detectors exist and before the face is sought. A run
        // ending with 26 therefore leaves it behind, one ending with 13 does not.
        bool identityWritten;
    } cases[] = {
        {"a photograph that cannot be read", missing, 13, {0.f}, false},
        {"no face in the photograph", pixels(cv::Mat(600, 800, CV_8UC3, cv::Scalar(127, 127, 127))), 26,
         {0.f, 0.01f, 0.02f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would start with the 0 reported by the first.
        progress_.values.clear();
        avatar_ = AvatarData();
        EXPECT_EQ(run(c.input), c.code);
        EXPECT_EQ(progress_.values, c.reported);
        EXPECT_EQ(avatar_.modelInfo["pipeline"].asString() == "body_0.3", c.identityWritten);
        EXPECT_TRUE(avatar_.bodyModel.vertices.empty());
    }
}

// With the demo face's store, but hair everywhere: the hair segmenter finds hair and
// the head network predicts it, so the haircut worker starts.
void giveTheAvatarHair(testing::AlteredStore& store) {
    namespace hair = resource_names::hair_segmentation;
    namespace dl = resource_names::deep_learning;
    // AlteredStore looks replacements up by the exact name, without evening out separators as its
    // fetch record does, so the name must be joined the way the stages join it.
    store.replace(joinPath(hair::kResourcesFolder, hair::kFolder, hair::kNetworkFolder, hair::kNetwork),
                  testing::constantSevenLevel(SevenLevelShape::Hair, 1.f));
    const std::string head = testing::constantHeadNetwork(testing::HeadPlanes());
    store.replace(testing::deepLearningName(dl::kHeadNet), head);
    store.replace(testing::deepLearningName(dl::kRotatedHeadNet), head);
}

TEST_F(Pipeline_RunPipelineStages, AStageFailingWhileTheHaircutWorkerRunsJoinsItBeforeTheFailureLeaves) {
    VK_REQUIRE_JUDGE(!testing::demoPhoto().empty(), "the demo photo (python3-skimage)");
    // Its destructor registers manager_ again. The replacements are read without the store's
    // mutex, so hiding and replacing must be finished before the run starts its threads.
    testing::AlteredStore store(manager_.get());
    giveTheAvatarHair(store);
    // The first stage after the worker's start reads the body template.
    store.hide(joinPath(resource_names::templates::kFolder, "mobile", "template_full.ply"));
    testing::LogCapture log;
    // The hidden file is answered with a resource that is not good. The stage's check turns that
    // into an exception, which has to travel out through the run while the worker still exists.
    EXPECT_THROW(run(pixels(testing::demoPhoto())), CheckFailure);
    // A bald avatar starts no worker, and the test would then pass without having tried the join.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty hair mask!"), 0) << "the avatar came out bald";
    ASSERT_FALSE(progress_.values.empty());
    EXPECT_EQ(progress_.values.back(), 0.54f);
    // Reaching here at all: a worker left running would have ended the process.
}

// The run puts stages side by side on their own threads; the same stages one after the
// other must make the very same avatar.
int runInTurn(const PipelineInput& input, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    // A callback that does nothing, not an empty std::function, which would throw as soon as a
    // stage reported.
    const ProgressCallback ignore = [](float) {};
    PipelineState state;
    if (const int code = readPhoto(input, state, parameters, ignore); code != 0) return code;
    if (const int code = constructDetectors(state, ignore); code != 0) return code;
    writePipelineIdentity(parameters, avatar.modelInfo);
    if (const int code = locateFace(state, parameters, avatar, ignore); code != 0) return code;
    if (const int code = predictHead(state, parameters, ignore); code != 0) return code;
    // From here on the stages return no code; a failure can only leave as an exception.
    prepareBodyTemplate(state, parameters, avatar, ignore);
    fitBodyTemplate(state, parameters, ignore);
    textureTemplate(state, parameters, ignore);
    finishAvatar(state, parameters, avatar, ignore);
    return 0;
}

// Size and type come first because cv::norm refuses images that differ in them, and two empty
// images match without reaching it. A largest difference of 0 means that no channel of any pixel
// differs.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

void expectSameModel(const ModelData& a, const ModelData& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.faces, b.faces);
    EXPECT_EQ(a.uvMapping, b.uvMapping);
    EXPECT_TRUE(sameImage(a.texture, b.texture));
    // Equal counts, together with finding each name of a in b, make the two sets of names equal. A
    // name absent from b makes at() throw, which fails the test too.
    ASSERT_EQ(a.additionalTextures.size(), b.additionalTextures.size());
    for (const auto& [name, image] : a.additionalTextures)
        EXPECT_TRUE(sameImage(image, b.additionalTextures.at(name))) << name;
}

TEST_F(Pipeline_RunPipelineStages, MakesTheAvatarOfTheStagesInTurn) {
    VK_REQUIRE_JUDGE(!testing::demoPhoto().empty(), "the demo photo (python3-skimage)");
    const HeadPipelineParameters parameters(joinPath(VELKORA_SOURCE_DIR, "scripts", "demo", "computation.json"));
    ASSERT_EQ(run(pixels(testing::demoPhoto()), parameters), 0);
    AvatarData inTurn;
    ASSERT_EQ(runInTurn(pixels(testing::demoPhoto()), parameters, inTurn), 0);
    expectSameModel(avatar_.bodyModel, inTurn.bodyModel, "body");
    ASSERT_EQ(avatar_.haircuts.size(), inTurn.haircuts.size());
    for (const auto& [name, haircut] : inTurn.haircuts) expectSameModel(avatar_.haircuts.at(name), haircut, name);
    // Two avatars without haircuts would agree in the loop above without comparing anything.
    EXPECT_FALSE(inTurn.haircuts.empty()) << "the generated haircut";
    EXPECT_EQ(avatar_.modelInfo, inTurn.modelInfo);
    ASSERT_EQ(avatar_.nodes.size(), inTurn.nodes.size());
    for (size_t i = 0; i < inTurn.nodes.size(); ++i)
        EXPECT_EQ(cv::norm(avatar_.nodes[i].pose.tvec, inTurn.nodes[i].pose.tvec, cv::NORM_INF), 0.0) << i;
    for (const char* item : {"race", "age", "gender", "skin_color"})
        EXPECT_TRUE(inTurn.modelInfo.isMember(item)) << item;
}

// Reports 3 when, with memory for everything but the head network's tensors, the run
// stops with code 14 right after 0.05.
int runUnderMemoryLimitAtTheHeadNetwork(DnnManager& dnn) {
    std::vector<float> reports;
    AvatarData avatar;
    const int code = runPipelineStages(dnn, [] {
        PipelineInput input;
        input.image = testing::demoPhoto();
        return input;
    }(), HeadPipelineParameters(), [&](float f) {
        reports.push_back(f);
        // The limit is set from inside the callback, so what the run allocated up to this report
        // stays usable. The fraction is stored first, while the vector can still grow.
        if (f == 0.05f) testing::limitAddressSpace(200);
    }, avatar);
    return code == kHeadNetworkFailure && reports.back() == 0.05f ? 3 : 4;
}

TEST_F(Pipeline_RunPipelineStages, AHeadNetworkWithoutMemoryEndsTheRunWith14) {
    VK_REQUIRE_JUDGE(!testing::demoPhoto().empty(), "the demo photo (python3-skimage)");
    // In this style the child starts the test binary afresh instead of going on from a fork of a
    // process that may have threads. The fixture is therefore set up again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sanitizer reads its options at process start, so they must be in the environment before
    // the child is launched. With this one a failed allocation returns to the caller instead of
    // ending the process.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    // The memory limit stays in the child. _Exit leaves without running static destructors, which
    // would otherwise work under that limit.
    EXPECT_EXIT(std::_Exit(runUnderMemoryLimitAtTheHeadNetwork(*dnn_)), ::testing::ExitedWithCode(3), "");
}

class Pipeline_RunHeadPipeline : public testing::DemoStoreTest {};

TEST_F(Pipeline_RunHeadPipeline, RunsWithTheParametersOfItsFileOrTheDefaults) {
    const std::string file = joinPath(VELKORA_BINARY_DIR, "pipeline_run_test_female.json");
    testing::writeBytes(file, R"({"pipeline_subtype": "female"})");
    PipelineInput faceless;
    // A plain grey image ends the run at the face search, late enough for the subtype to be in
    // modelInfo and without the cost of the later stages.
    faceless.image = cv::Mat(600, 800, CV_8UC3, cv::Scalar(127, 127, 127));
    const std::unique_ptr<DnnManager> dnn = createDnnManagerOpenCV();
    struct Case {
        std::string path, subtype;
    } cases[] = {{file, "female"}, {joinPath(VELKORA_BINARY_DIR, "no-such-parameters.json"), "mobile"}, {"", "mobile"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AvatarData avatar;
        std::vector<float> reported;
        ProgressCallback progress = [&reported](float f) { reported.push_back(f); };
        EXPECT_EQ(runHeadPipeline(*dnn, faceless, c.path, progress, avatar), 26);
        EXPECT_EQ(avatar.modelInfo["pipeline_subtype"].asString(), c.subtype);
        EXPECT_EQ(reported.back(), 0.02f);
    }
    std::remove(file.c_str());
    AvatarData avatar;
    // The empty callback throws at its first call, and the pipeline must let that exception
    // through.
    EXPECT_THROW(runHeadPipeline(*dnn, faceless, "", ProgressCallback(), avatar), std::bad_function_call);
}

}  // namespace
}  // namespace velkora
