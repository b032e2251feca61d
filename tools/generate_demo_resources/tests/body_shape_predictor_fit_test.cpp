// The body-shape and head-rotation predictors of the store, fitted on our own body
// model and 3-D face: the measurements they are fitted on, the bodies they predict and
// the angles they find.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "body_shape_fitting.h"
#include "demo_face_data.h"
#include "demo_store_fixture.h"
#include "network_resources.h"
#include "velkora/demo_resources/body_measurements.h"
#include "velkora/demo_resources/demo_photo.h"
#include "velkora/faces/body_shape_predictor.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/rotation_predictor.h"
#include "velkora/morph/body_shape.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/head_prediction.h"
#include "velkora/pipeline/testing/head_stages.h"

namespace velkora::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A closed box of 12 triangles, outward facing, its lower corner at `low`.
void addBox(std::vector<cv::Point3f>& v, std::vector<Face>& f, cv::Point3f low, cv::Point3f size) {
    const size_t base = v.size();
    for (int i = 0; i < 8; ++i)
        v.emplace_back(low.x + (i & 1 ? size.x : 0), low.y + (i & 2 ? size.y : 0), low.z + (i & 4 ? size.z : 0));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        f.push_back({base + size_t(q[0]), base + size_t(q[1]), base + size_t(q[2])});
        f.push_back({base + size_t(q[0]), base + size_t(q[2]), base + size_t(q[3])});
    }
}

// A closed vertical prism of n sides around (cx, cz), radius r, from y0 to y1.
void addPrism(std::vector<cv::Point3f>& v, std::vector<Face>& f, float cx, float cz, float r, float y0, float y1,
              int n) {
    const size_t base = v.size();
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * k / n;
        v.emplace_back(float(cx + r * std::cos(a)), y0, float(cz + r * std::sin(a)));
        v.emplace_back(float(cx + r * std::cos(a)), y1, float(cz + r * std::sin(a)));
    }
    v.emplace_back(cx, y0, cz);
    v.emplace_back(cx, y1, cz);
    const size_t bottom = base + size_t(2 * n), top = bottom + 1;
    for (int k = 0; k < n; ++k) {
        const size_t a0 = base + size_t(2 * k), a1 = a0 + 1, b0 = base + size_t(2 * ((k + 1) % n)), b1 = b0 + 1;
        f.push_back({a0, b1, b0});
        f.push_back({a0, a1, b1});
        f.push_back({bottom, a0, b0});
        f.push_back({top, b1, a1});
    }
}

TEST(DemoResources_BodyMeasurements, GirthsGoAroundTheTrunkAsATapeDoes) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 4>> prisms;  // cx, cz, radius, top
        double y, girth;
    };
    const int n = 64;
    const double polygon = 2 * n * std::sin(kPi / n);  // perimeter of the unit 64-gon
    const Case cases[] = {
        {"one trunk", {{0, 0, 0.15f, 1.5f}}, 1.0, 0.15 * polygon},
        {"two legs: one tape around both", {{-0.1f, 0, 0.08f, 1.0f}, {0.1f, 0, 0.08f, 1.0f}}, 0.5,
         0.08 * polygon + 2 * 0.2},
        {"arms held away are left out", {{0, 0, 0.15f, 1.5f}, {-0.45f, 0, 0.04f, 1.5f}, {0.45f, 0, 0.04f, 1.5f}}, 1.0,
         0.15 * polygon},
        {"above everything", {{0, 0, 0.15f, 1.5f}}, 1.6, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Point3f> v;
        std::vector<Face> f;
        for (const auto& p : c.prisms) addPrism(v, f, p[0], p[1], p[2], 0.f, p[3], n);
        EXPECT_NEAR(girthAt(v, f, c.y), c.girth, 1e-4);
    }
}

TEST(DemoResources_BodyMeasurements, WeightFromTheEnclosedVolume) {
    std::vector<cv::Point3f> v;
    std::vector<Face> f;
    addBox(v, f, {-0.2f, 0.f, -0.1f}, {0.4f, 1.5f, 0.2f});  // 120 litres
    const BodySize s = measureBody(v, f);
    EXPECT_NEAR(s.height, 1.5, 1e-6);
    EXPECT_NEAR(s.weight, 0.12 * kBodyDensity, 1e-3);
    EXPECT_NEAR(s.waist, 1.2, 1e-5);
    // Turned inside out it is still the same volume.
    for (Face& face : f) std::swap(face[1], face[2]);
    EXPECT_NEAR(enclosedVolume(v, f), 0.12, 1e-7);
}

// The store's predictor and body model, as the pipeline's body stage calls them; the
// model's body measured as the predictor was fitted on it, as it will be exported (the
// program's tests measure the exported body itself).
class DemoResources_BodyShapePredictor : public velkora::testing::DemoStoreTest {
protected:
    static BodySize predictedBody(BodyGender gender, const BodyMeasurements& request) {
        const bool female = gender == BODY_GENDER_FEMALE;
        Mesh mesh;
        BonesData bones;
        std::vector<NodeData> nodes;
        loadFullBodyTemplate(joinPath("templates", "mobile"), mesh, bones, nodes, {}, gender);
        const BodyShapePredictor predictor(joinPath("body_shapes", female ? "female" : "male", "ml"));
        const std::vector<float> coefficients = predictor.predict(request);
        float scale = 1.f;
        // Without the template fit: the mean and its weighted fields, feet on the floor.
        buildBodyShape(mesh, nodes, bones, coefficients, gender, request.height, false, scale);
        return asExported(measureBody(mesh.vertices, mesh.faces), female);
    }
};

TEST_F(DemoResources_BodyShapePredictor, BuiltBodiesFollowTheMeasurements) {
    const std::vector<BodyMeasurements> common = {{1.50f, 45}, {1.70f, 50}, {1.70f, 110}, {1.95f, 110}};
    for (const BodyGender gender : {BODY_GENDER_FEMALE, BODY_GENDER_MALE}) {
        std::vector<BodyMeasurements> requests = common;
        // Girths of the gender, the weight left to the imputer.
        requests.push_back(gender == BODY_GENDER_FEMALE ? BodyMeasurements{1.68f, 0, 0.95f, 0.78f, 1.02f}
                                                        : BodyMeasurements{1.80f, 0, 1.00f, 0.86f, 0.98f});
        for (const BodyMeasurements& r : requests) {
            SCOPED_TRACE(std::to_string(gender) + ": " + std::to_string(r.height) + " m, " + std::to_string(r.weight) +
                         " kg");
            const BodySize s = predictedBody(gender, r);
            // The build moves the joints by its own fit, not by their vertices' mean as the
            // generator's samples do: the female's turned heels lift her about a centimetre
            // less here; "scale" mends the rest.
            EXPECT_NEAR(s.height, r.height, 0.015);
            if (r.weight > 0) {
                EXPECT_NEAR(s.weight, r.weight, 0.05 * r.weight);
            }
            if (r.chest > 0) {
                EXPECT_NEAR(s.chest, r.chest, 0.03);
            }
            if (r.waist > 0) {
                EXPECT_NEAR(s.waist, r.waist, 0.03);
            }
            if (r.hips > 0) {
                EXPECT_NEAR(s.hips, r.hips, 0.03);
            }
        }
    }
}

TEST_F(DemoResources_BodyShapePredictor, MissingMeasurementsAreImputedFromTheGivenOnes) {
    // Only a height: an ordinary build of that height; only a weight: an ordinary height.
    for (const BodyGender gender : {BODY_GENDER_FEMALE, BODY_GENDER_MALE}) {
        SCOPED_TRACE(gender);
        const BodySize tall = predictedBody(gender, {1.90f});
        EXPECT_NEAR(tall.height, 1.90, 0.015);
        EXPECT_GT(tall.weight / (1.9 * 1.9), 17);
        EXPECT_LT(tall.weight / (1.9 * 1.9), 30);
        const BodySize heavy = predictedBody(gender, {0.f, 100.f});
        EXPECT_NEAR(heavy.weight, 100, 6);
        EXPECT_GT(heavy.height, 1.55);
        EXPECT_LT(heavy.height, 1.95);
    }
}

// Through the store's model, as the pipeline's head stage calls it.
class DemoResources_RotationPredictor : public velkora::testing::DemoStoreTest {};

TEST_F(DemoResources_RotationPredictor, FindsTheTurnOfASyntheticFace) {
    const RotationAnglePredictor predictor;
    const std::vector<cv::Point3d> face = centredFaceLandmarkPlaces();
    struct View {
        double pitch, roll, distance;
    };
    for (const View& view : {View{0, 0, 0.7}, View{8, 5, 0.7}, View{-6, -10, 0.5}, View{0, 0, 3.0}})
        for (int yaw = -30; yaw <= 30; yaw += 5) {
            SCOPED_TRACE("yaw " + std::to_string(yaw) + ", pitch " + std::to_string(view.pitch) + ", roll " +
                         std::to_string(view.roll) + ", " + std::to_string(view.distance) + " m");
            EXPECT_NEAR(predictor.predict(turnedFaceLandmarks(face, yaw, view.pitch, view.roll, view.distance)), yaw,
                        2.0);
        }
}

TEST_F(DemoResources_RotationPredictor, TheDemoPortraitLooksAhead) {
    const RotationAnglePredictor predictor;
    // dlib's points of the demo photo, and the points the store's own detectors find.
    std::vector<cv::Point2f> dlib;
    for (int i = 0; i < 68; ++i) dlib.emplace_back(kDemoPhotoLandmarks[2 * i], kDemoPhotoLandmarks[2 * i + 1]);
    EXPECT_NEAR(predictor.predict(dlib), 0.f, 5.f);
    std::vector<cv::Point2f> canonical;
    const cv::Mat template512 = getCanonicalLandmarks({512, 512});
    for (int i = 0; i < 68; ++i) canonical.emplace_back(template512.at<float>(i, 0), template512.at<float>(i, 1));
    EXPECT_NEAR(predictor.predict(canonical), 0.f, 5.f);
    PipelineState state;
    AvatarData avatar;
    ASSERT_EQ(velkora::testing::runHeadStages(demoFacePhoto(960, 1280), HeadPipelineParameters(), state, avatar), 0);
    ASSERT_EQ(state.detectedLandmarks2d.size(), 68u);
    EXPECT_NEAR(predictor.predict(state.detectedLandmarks2d), 0.f, 5.f);
    EXPECT_FALSE(state.rotationCorrection);
}

TEST_F(DemoResources_RotationPredictor, ATurnedPortraitTakesTheRotatedHeadNetwork) {
    const std::vector<cv::Point3d> face = centredFaceLandmarkPlaces();
    for (const double yaw : {-25.0, -5.0, 0.0, 8.0, 22.0}) {
        SCOPED_TRACE(yaw);
        PipelineState state;
        state.detectedLandmarks2d = turnedFaceLandmarks(face, yaw, 3, 2, 0.8);
        checkHeadRotation(state);
        EXPECT_EQ(state.rotationCorrection, std::fabs(yaw) > state.transformParameters.rotationThreshold);
    }
}

}  // namespace
}  // namespace velkora::demo
