/*
 * Checks three steps of fitting a model to a head: reading landmarks off the template, smoothing
 * vertices through bone links, and the complete transformModel. The landmark and smoothing tests
 * work on spheres in memory, while the fixture stores a finely divided template on disk for
 * transformModel to load. The full test moves an ellipsoid by a known similarity, fits a sphere to
 * it and undoes the similarity to measure the error.
 */
#include "velkora/morph/model_transform.h"

#include <limits>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/regularization.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(NicpTemplateLandmarks, RowsBeyondTheTemplateAreMissing) {
    const Mesh m = testing::icosphere(1);  // 80 faces: every row of the shipped table is beyond
    std::vector<cv::Point3f> landmarks;
    computeNicpTemplateLandmarks(m.vertices, m.faces, landmarks);
    ASSERT_EQ(landmarks.size(), 68u);
    // A missing landmark is marked by NaN in x alone, with y and z at zero, so x is the coordinate
    // to test.
    for (const auto& p : landmarks) EXPECT_TRUE(std::isnan(p.x) && p.y == 0.f && p.z == 0.f);

    // A row is a face index with three corner weights. Row 1 puts all its weight on the third
    // corner and must return that vertex exactly; row 2 blends the corners of face 3 by 0.25, 0.25
    // and 0.5.
    const std::vector<NicpLandmarkRow> table = {{-1, {0, 0, 0}}, {2, {0.f, 0.f, 1.f}}, {3, {0.25f, 0.25f, 0.5f}}};
    computeNicpTemplateLandmarks(m.vertices, m.faces, landmarks, table);
    EXPECT_EQ(landmarks[1], m.vertices[m.faces[2][2]]);
    const auto& f = m.faces[3];
    EXPECT_LT(cv::norm(landmarks[2] - (m.vertices[f[0]] * 0.25f + m.vertices[f[1]] * 0.25f + m.vertices[f[2]] * 0.5f)),
              1e-6);
}

TEST(RegularizeVerticesWithLinks, IdentitySkinningMatchesTheUnskinnedSolve) {
    const Mesh m = testing::icosphere(2, 0.1f);
    std::vector<cv::Point3f> noisy = m.vertices;
    cv::RNG rng(8);
    for (auto& p : noisy) p += cv::Point3f(rng.gaussian(1e-3), rng.gaussian(1e-3), rng.gaussian(1e-3));
    std::vector<float> w(noisy.size(), 1e-3f);
    // Every vertex hangs with weight 1 on a single bone whose matrix is the identity, so skinning
    // moves nothing and both solvers face the same problem.
    const std::vector<std::vector<BoneLink>> links(noisy.size(), {BoneLink{0, 1.f}});
    // Both solvers overwrite their vertices, so each starts from its own copy of the same noise.
    std::vector<cv::Point3f> skinned = noisy, plain = noisy;
    regularizeVerticesWithLinks(m.vertices, skinned, w, m.faces, {cv::Matx44f::eye()}, links, {0}, 1e-4f, 0.001f,
                                1e-4f);
    regularizeVertices(m.vertices, plain, w, m.faces, 2, 1e-4f, 0.001f, 1e-4f);
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_LT(cv::norm(skinned[i] - plain[i]), 1e-5) << i;

    w[3] = -1.f;
    // Caught by hand because the exact message is compared, not just the exception type.
    try {
        regularizeVerticesWithLinks(m.vertices, skinned, w, m.faces, {cv::Matx44f::eye()}, links, {0}, 1e-4f, 0.001f,
                                    1e-4f);
        FAIL();
    } catch (const CheckFailure& e) {
        EXPECT_EQ(e.message(), "Check failed: false Not implemented yet!");
    }
    // Restored so that the failures below come from the bone indices and not from the negative
    // weight.
    w[3] = 1e-3f;
    // Bone 5 does not exist, as only one matrix is passed.
    const std::vector<std::vector<BoneLink>> badLinks(noisy.size(), {BoneLink{5, 1.f}});
    EXPECT_THROW(regularizeVerticesWithLinks(m.vertices, skinned, w, m.faces, {cv::Matx44f::eye()}, badLinks, {0},
                                             1e-4f, 0.001f, 1e-4f),
                 CheckFailure);
    EXPECT_THROW(regularizeVerticesWithLinks(m.vertices, skinned, w, m.faces, {cv::Matx44f::eye()}, links, {3}, 1e-4f,
                                             0.001f, 1e-4f),
                 CheckFailure);
}

// A store with "templates/test/template_nicp.ply".
class ModelTransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        nicp_ = testing::icosphere(5, 0.1f);  // 20480 faces: the shipped table's rows exist
        // The template file carries a weight for each vertex; at 1 throughout, no part of the
        // sphere is treated differently.
        const std::vector<float> weights(nicp_.vertices.size(), 1.f);
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath("templates/test/template_nicp.ply"), &nicp_.vertices,
                                               nullptr, &nicp_.faces, nullptr, "", nullptr, nullptr, nullptr, 0, false,
                                               nullptr, &weights));
        store_.pack();
    }

    testing::FixtureStore store_;
    Mesh nicp_;
};

TEST_F(ModelTransformTest, ModelTakesTheHeadShapeInTheHeadFrame) {
    // The head: an ellipsoid close to the template, then moved by a similarity.
    const float s = 1.3f;
    const cv::Vec3d r(0.2, -0.1, 0.3);
    const cv::Point3f t(0.5f, 1.0f, -0.2f);
    Mesh head = testing::ellipsoid(4, 0.104f, 0.097f, 0.1f);
    head.vertices = testing::similarity(head.vertices, s, r, t);
    std::vector<cv::Point3f> templateLandmarks;
    computeNicpTemplateLandmarks(nicp_.vertices, nicp_.faces, templateLandmarks);
    // The landmarks lie on the moved template sphere, not on the ellipsoid, so they are up to 4 mm
    // off before scaling. They guide the alignment, and the surface itself has to supply the final
    // shape.
    const std::vector<cv::Point3f> meshLandmarks = testing::similarity(templateLandmarks, s, r, t);

    // The model: a coarser sphere turned a little so that no vertex coincides with the template.
    Mesh model = testing::icosphere(3, 0.1f);
    model.vertices = testing::similarity(model.vertices, 1.f, {0, 0, 0.01}, {0, 0, 0});
    // Copied because transformModel overwrites the model's vertices while it also takes the
    // initial ones as input.
    const std::vector<cv::Point3f> initial = model.vertices;
    const float params[2] = {0.001f, 1e-4f};
    // The folder is given with a backslash although the fixture stored it with a slash; both must
    // lead to the same template.
    transformModel(head, meshLandmarks, "templates\\test", initial, model, params);
    ASSERT_EQ(model.vertices.size(), initial.size());

    // Back in the model's frame every vertex lies on the ellipsoid.
    cv::Matx33d R;
    cv::Rodrigues(r, R);
    double worst = 0;
    for (const auto& p : model.vertices) {
        // Inverts p = s * R * q + t; the transpose of a rotation is its inverse.
        const cv::Vec3d q = R.t() * cv::Vec3d(p.x - t.x, p.y - t.y, p.z - t.z) / s;
        // This is 1 on the ellipsoid's surface. A model left as a sphere of radius 0.1 would give
        // 0.1 / 0.097 = 1.031 along y and miss the 0.02 limit.
        const double e = std::sqrt(q[0] * q[0] / (0.104 * 0.104) + q[1] * q[1] / (0.097 * 0.097) +
                                   q[2] * q[2] / (0.1 * 0.1));
        worst = std::max(worst, std::abs(e - 1.0));
    }
    EXPECT_LT(worst, 0.02);
}

TEST_F(ModelTransformTest, MissingTemplateFails) {
    Mesh head = testing::icosphere(2, 0.1f), model = testing::icosphere(1, 0.1f);
    // Landmark count and parameters are well formed, so the absent template is the reason for
    // failure, and the message must name the file.
    const float params[2] = {0.001f, 1e-4f};
    const std::string message = testing::checkMessage(
        [&] { transformModel(head, std::vector<cv::Point3f>(68), "templates\\none", model.vertices, model, params); });
    EXPECT_NE(message.find("template_nicp.ply"), std::string::npos) << message;
}

}  // namespace
}  // namespace velkora
