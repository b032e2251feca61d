// One-row predictions as the body-shape and head-rotation predictors make them: our
// boosters (one thread) against boosters with the library's default thread count.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <xgboost/c_api.h>

#include "bench_timer.h"
#include "velkora/core/check.h"
#include "velkora/faces/body_shape_predictor.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/rotation_predictor.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace {

using velkora::bench::bestMs;

// A non-zero return code is logged with the library's last error text and thrown as CheckFailure.
void xgbOk(int code) { VK_CHECK(code == 0) << velkora::xgboostLastError(); }

float defaultPredict(BoosterHandle booster, const std::vector<float>& row) {
    DMatrixHandle matrix = nullptr;
    // One row of row.size() columns. The 0 is the value that stands for a missing feature, so an
    // entry of exactly 0 is treated as absent.
    xgbOk(XGDMatrixCreateFromMat(row.data(), 1, row.size(), 0, &matrix));
    bst_ulong length = 0;
    const float* out = nullptr;
    xgbOk(XGBoosterPredict(booster, matrix, 0, 0, 0, &length, &out));
    // The output array belongs to the library, so the value is copied out instead of returning the
    // pointer.
    const float v = out[0];
    XGDMatrixFree(matrix);
    return v;
}

}  // namespace

int main() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/velkora_bench_xgb_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    velkora::ResourceManagerFilesystem store(root);
    // Registered by address, so store has to outlive its use as the instance; main clears it
    // before returning.
    velkora::ResourceManager::setInstance(&store);

    // Tree ensembles of the size such models have, trained on label x0 - 0.5 x1.
    auto writeModel = [&](const std::string& name, int features) {
        const std::vector<float> rows = velkora::uniformRows(512, features, -1.f, 1.f, 3);
        std::vector<float> labels(512);
        // Row i starts at i * features, and at least two features are needed. A row starting 0.4,
        // 0.2 gets the label 0.4 - 0.5 * 0.2 = 0.3.
        for (size_t i = 0; i < 512; ++i) labels[i] = rows[i * features] - 0.5f * rows[i * features + 1];
        const std::string model =
            velkora::trainXgbModel(rows, features, labels, {{"max_depth", "6"}, {"eta", "0.1"}}, 100);
        // A name may contain a folder, as "rotation_predictor/angle.model" does, and the stream
        // below does not create missing folders.
        velkora::createDirectories(velkora::getDirectory(root + "/" + name));
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before a predictor loads it.
        std::ofstream(root + "/" + name, std::ios::binary).write(model.data(), std::streamsize(model.size()));
        BoosterHandle reference = nullptr;
        xgbOk(XGBoosterCreate(nullptr, 0, &reference));
        // The reference is loaded from the same bytes as the file, so both sides evaluate
        // identical trees. No thread parameter is set on it, and the caller must free it.
        xgbOk(XGBoosterLoadModelFromBuffer(reference, model.data(), model.size()));
        return reference;
    };
    // Collects the timed predictions so that their results are used.
    float sink = 0;
    auto report = [&](const char* name, double oursMs, double refMs) {
        std::printf("%s: ours %.3f ms, library-default-threads %.3f ms, ratio %.2f\n", name, oursMs, refMs,
                    refMs / oursMs);
    };

    {
        BoosterHandle reference = writeModel("model", velkora::kBodyShapeFeatures);
        velkora::BoosterHolder ours;
        ours.loadFromResource("model");
        const std::vector<float> row = {1.7f, 0.06f, 0.9f, 0.8f, 1.f};
        // Each timed run makes ten predictions, so the printed milliseconds are for ten rows, on
        // the reference side too.
        const double oursMs = bestMs(20, [&] { for (int i = 0; i < 10; ++i) sink += velkora::predictWithBooster(ours, row); });
        const double refMs = bestMs(20, [&] { for (int i = 0; i < 10; ++i) sink += defaultPredict(reference, row); });
        report("body shape, 10 one-row predictions", oursMs, refMs);
        XGBoosterFree(reference);
    }
    {
        BoosterHandle reference = writeModel("rotation_predictor/angle.model", 136);
        const velkora::RotationAnglePredictor ours;
        const cv::Mat t = velkora::getCanonicalLandmarks(cv::Size(300, 300));
        // Reads 68 points in one run from the start of t, so t must store them contiguously.
        const std::vector<cv::Point2f> landmarks(t.ptr<cv::Point2f>(), t.ptr<cv::Point2f>() + 68);
        // Computed once outside the timing for the reference, whereas ours.predict starts from the
        // landmarks themselves.
        const std::vector<float> features = velkora::rotationFeatures(landmarks);
        const double oursMs = bestMs(20, [&] { sink += ours.predict(landmarks); });
        const double refMs = bestMs(20, [&] { sink += defaultPredict(reference, features); });
        report("head rotation, 1 prediction", oursMs, refMs);
        XGBoosterFree(reference);
    }
    (void)sink;
    // Cleared while store still exists, so the manager is not left pointing at a destroyed object;
    // only then is the folder behind it deleted.
    velkora::ResourceManager::setInstance(nullptr);
    velkora::removeDirectoryRecursive(root, true);
    return 0;
}
