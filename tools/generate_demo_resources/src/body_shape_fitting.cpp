#include "body_shape_fitting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "seeded_random.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/faces/body_shape_predictor_files.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/morph/skeleton.h"

namespace velkora::demo {

namespace {

// One generator per sample, so samples do not depend on the order they are drawn in.
SeededRandom sampleRandom(uint32_t seed, int index) {
    return SeededRandom(uint64_t(seed) << 32 ^ uint64_t(index) * 0x9E3779B97F4A7C15ull);
}

// Coefficients around the gender's mean: height, build, chest, waist and hips each
// over a range wider than the adults a request names (about 1.45 to 2.05 m and 40 to
// 150 kg); the other fields follow them loosely, as builds do.
ShapeCoefficients drawCoefficients(SeededRandom& r, bool female) {
    ShapeCoefficients c{};
    c[kHeightField] = float(r.uniform(-9.5, 11.5));         // 3 cm each
    c[kGirthField] = float(r.uniform(-4.0, 5.5));            // trunk 12 %, limbs 10 % wider each
    // Men's chests mostly measure over their hips, the male mean's under them: his range
    // is shifted so that the imputer's regressions are fitted where men's builds lie.
    const double chestOverHips = female ? 0.0 : 1.0;
    c[kChestField] = float(r.uniform(-2.2, 2.2) + chestOverHips);
    c[kWaistField] = float(r.uniform(-2.2, 2.2));
    c[kHipsField] = float(r.uniform(-2.2, 2.2) - chestOverHips);
    c[kLegLengthField] = float(0.15 * c[kHeightField] + r.uniform(-0.5, 0.5));
    c[kShouldersField] = float(0.08 * c[kHeightField] + r.uniform(-0.5, 0.5));
    c[kBustField] = float(female ? r.uniform(-0.6, 0.6) : r.uniform(-0.2, 0.2));
    c[kBellyField] = float(0.25 * std::max(0.f, c[kGirthField]) + r.uniform(-0.4, 0.4));
    c[kLimbsField] = float(0.1 * c[kGirthField] + r.uniform(-0.4, 0.4));
    return c;
}

std::vector<float> column(const std::vector<BodyShapeSample>& samples, int i) {
    std::vector<float> values;
    values.reserve(samples.size());
    for (const BodyShapeSample& s : samples) values.push_back(s.coefficients[size_t(i)]);
    return values;
}

float median(std::vector<float> values) {
    VK_CHECK(!values.empty());
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(mid), values.end());
    return values[mid];
}

}  // namespace

std::vector<cv::Point3f> modelVertices(const LinearBodyModel& model, const ShapeCoefficients& coefficients) {
    VK_CHECK(model.mean && model.faces);
    VK_CHECK_EQ(model.fields.size(), size_t(kShapeFieldCount));
    std::vector<cv::Point3f> v = *model.mean;
    for (int i = 0; i < kShapeFieldCount; ++i) {
        const std::vector<cv::Point3f>& field = model.fields[size_t(i)];
        VK_CHECK_EQ(field.size(), v.size());
        // As the body-shape model adds them: c * d + v in float.
        for (size_t k = 0; k < v.size(); ++k) v[k] = field[k] * coefficients[size_t(i)] + v[k];
    }
    return v;
}

std::vector<cv::Point3f> restPosed(const LinearBodyModel& model, const std::vector<cv::Point3f>& vertices,
                                   bool female) {
    VK_CHECK(model.mean && model.meanNodes && model.links && model.joints);
    std::vector<NodeData> nodes = *model.meanNodes;
    updateSkeletonJoints(*model.mean, vertices, *model.links, *model.joints, nodes);
    setDefaultJointRotations(nodes, female ? BODY_GENDER_FEMALE : BODY_GENDER_MALE);
    std::vector<cv::Point3f> posed = vertices;
    skinVertices(computeSkinningMatrices(nodes), *model.links, *model.joints, posed);
    return posed;
}

BodySize asExported(const BodySize& modelBody, bool female) {
    struct Change {
        double height, weight, chest, waist, hips;
    };
    static constexpr Change kFemale{1.0013, 0.978, 0.994, 0.988, 0.990};
    static constexpr Change kMale{1.0106, 0.981, 0.972, 0.984, 0.988};
    const Change& c = female ? kFemale : kMale;
    BodySize s = modelBody;
    s.height *= c.height;
    s.weight *= c.weight;
    s.chest *= c.chest;
    s.waist *= c.waist;
    s.hips *= c.hips;
    return s;
}

std::vector<BodyShapeSample> sampleBodyShapes(const LinearBodyModel& model, bool female, int count, uint32_t seed) {
    VK_CHECK_GT(count, 0);
    std::vector<BodyShapeSample> samples(static_cast<size_t>(count));
    parallelFor(cv::Range(0, count), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            SeededRandom random = sampleRandom(seed, i);
            BodyShapeSample& s = samples[size_t(i)];
            s.coefficients = drawCoefficients(random, female);
            const std::vector<cv::Point3f> posed = restPosed(model, modelVertices(model, s.coefficients), female);
            s.size = asExported(measureBody(posed, *model.faces), female);
        }
    });
    return samples;
}

std::vector<float> predictorFeatures(const BodySize& size) {
    return {float(size.height), float(size.weight) / float(kBodyDensity), float(size.chest), float(size.waist),
            float(size.hips)};
}

Imputer fitImputer(const std::vector<BodyShapeSample>& samples) {
    VK_CHECK_GT(samples.size(), size_t(kBodyShapeFeatures));
    const int n = int(samples.size());
    cv::Mat X(n, kBodyShapeFeatures, CV_64F);
    for (int r = 0; r < n; ++r) {
        const std::vector<float> f = predictorFeatures(samples[size_t(r)].size);
        for (int k = 0; k < kBodyShapeFeatures; ++k) X.at<double>(r, k) = f[size_t(k)];
    }
    Imputer imputer;
    std::array<float, Imputer::kRowLength> row{};
    for (int m = 0; m < kBodyShapeFeatures; ++m) {
        std::vector<float> values(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) values[size_t(r)] = float(X.at<double>(r, m));
        imputer.medians[size_t(m)] = median(values);
        // Feature m from an intercept and the other four in ascending order.
        cv::Mat A(n, kBodyShapeFeatures, CV_64F, cv::Scalar(1.0));
        for (int k = 0, j = 1; k < kBodyShapeFeatures; ++k)
            if (k != m) X.col(k).copyTo(A.col(j++));
        cv::Mat w;
        VK_CHECK(cv::solve(A, X.col(m), w, cv::DECOMP_SVD));
        for (int j = 0; j < kBodyShapeFeatures; ++j)
            row[size_t(kBodyShapeFeatures * m + j)] = float(w.at<double>(j));
    }
    // Every round refines with the same regressions: the data they were fitted on is complete.
    imputer.coefficients.fill(row);
    return imputer;
}

ResourceSet fitBodyShapePredictor(const std::vector<BodyShapeSample>& samples) {
    VK_CHECK(!samples.empty());
    std::vector<float> rows;
    rows.reserve(samples.size() * size_t(kBodyShapeFeatures));
    for (const BodyShapeSample& s : samples)
        for (float f : predictorFeatures(s.size)) rows.push_back(f);
    std::vector<std::string> models(static_cast<size_t>(kBodyShapeCoefficients));
    parallelFor(cv::Range(0, kBodyShapeCoefficients), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const std::vector<float> labels = column(samples, i);
            double mean = 0;
            for (float l : labels) mean += l;
            mean /= double(labels.size());
            // Histogram splits: on this many bodies as close as exact ones, in a fraction
            // of the time.
            models[size_t(i)] = trainXgbModel(rows, kBodyShapeFeatures, labels,
                                              {{"max_depth", "5"},
                                               {"eta", "0.1"},
                                               {"tree_method", "hist"},
                                               {"seed", "42"},
                                               {"base_score", std::to_string(mean)}},
                                              400);
        }
    });
    return bodyShapePredictorFiles(models, fitImputer(samples));
}

}  // namespace velkora::demo
