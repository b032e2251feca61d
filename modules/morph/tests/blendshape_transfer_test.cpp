/*
 * Tests the transfer of blendshapes and shape modifications onto a new mesh, and the deformation
 * solve beneath it. The first tests feed the solver gradients computed here from known meshes, so
 * the expected vertices are known exactly. The fixture then writes small sets to a resource store,
 * some valid and some broken in one way each, and its tests load them by name. Expected deltas
 * come from moving the template and the lifted shape by the same similarity transform.
 */
#include "velkora/morph/blendshape_transfer.h"

#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/ply_format.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

float maxNorm(const std::vector<cv::Point3f>& v) {
    float d = 0;
    for (const auto& p : v) d = std::max(d, static_cast<float>(cv::norm(p)));
    return d;
}

// Right side of a mesh's own face gradients, scaled: row 3 f + k = column k of s E X.
Eigen::MatrixXd gradients(const std::vector<cv::Point3f>& v, const Faces& faces, const std::vector<cv::Point3f>& w) {
    // Three rows per face, one column per coordinate, computed independently of the solver under
    // test.
    Eigen::MatrixXd B(3 * faces.size(), 3);
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& F = faces[f];
        const cv::Point3f e1 = v[F[1]] - v[F[0]], e2 = v[F[2]] - v[F[0]];
        cv::Mat X;
        // The edge matrix is 3 x 2, so the QR solve gives its 2 x 3 least-squares inverse X.
        cv::solve(cv::Mat(cv::Matx32f(e1.x, e2.x, e1.y, e2.y, e1.z, e2.z)), cv::Mat::eye(3, 3, CV_32F), X, cv::DECOMP_QR);
        const cv::Point3f d1 = w[F[1]] - w[F[0]], d2 = w[F[2]] - w[F[0]];
        // G takes the edges of the face in v to its edges in w and sends the face normal to zero.
        // For w equal to v it is therefore the projection onto the face plane, not the identity.
        const cv::Mat G = cv::Mat(cv::Matx32f(d1.x, d2.x, d1.y, d2.y, d1.z, d2.z)) * X;
        // Stores G transposed: row 3 f + k holds column k of G.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) B(3 * f + k, c) = G.at<float>(c, k);
    }
    return B;
}

// Lays out a right side as the reader expects it: two 64-bit counts, rows then columns, followed
// by the doubles in Eigen's default column-major order. A 6 x 3 matrix takes 16 + 144 = 160 bytes.
std::string rightSideBytes(const Eigen::MatrixXd& m) {
    std::string out(16 + m.size() * 8, '\0');
    const std::int64_t rows = m.rows(), cols = m.cols();
    std::memcpy(&out[0], &rows, 8);
    std::memcpy(&out[8], &cols, 8);
    std::memcpy(&out[16], m.data(), m.size() * 8);
    return out;
}

// Gradients do not change when a mesh is moved, so the solve needs a pinned vertex to fix the
// position. Scaling the gradients by 1.2 must then scale the whole mesh by 1.2 about that vertex.
TEST(DeformationTransferSolve, GradientsOfAScaledMeshGiveTheScaledMesh) {
    Mesh m = testing::icosphere(2, 0.1f);
    const cv::Point3f pin = m.vertices[0];
    for (auto& p : m.vertices) p -= pin;  // the pinned vertex at the origin stays put under scaling
    std::vector<cv::Point3f> scaled = m.vertices;
    for (auto& p : scaled) p *= 1.2f;
    // Entries 0 and 2 start empty and are to be solved; entry 1 comes filled and is paired with an
    // empty matrix.
    std::vector<std::vector<cv::Point3f>> targets(3);
    targets[1] = m.vertices;  // a mesh target is left alone
    solveDeformationTransfer(m.vertices, m.faces, {0},
                             {gradients(m.vertices, m.faces, m.vertices), Eigen::MatrixXd(),
                              gradients(m.vertices, m.faces, scaled)},
                             targets);
    float e0 = 0, e2 = 0;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        e0 = std::max(e0, static_cast<float>(cv::norm(targets[0][i] - m.vertices[i])));
        e2 = std::max(e2, static_cast<float>(cv::norm(targets[2][i] - scaled[i])));
    }
    EXPECT_LT(e0, 1e-5f);
    EXPECT_LT(e2, 1e-5f);
    // Exact equality, because this target must not pass through the solver at all.
    EXPECT_EQ(targets[1], m.vertices);

    std::vector<std::vector<cv::Point3f>> one(1);
    EXPECT_THROW(solveDeformationTransfer(m.vertices, m.faces, {0, 0}, {gradients(m.vertices, m.faces, m.vertices)}, one),
                 CheckFailure);  // a pinned index twice
    // Three rows describe a single face, while this mesh needs three for each of its faces.
    EXPECT_THROW(solveDeformationTransfer(m.vertices, m.faces, {0}, {Eigen::MatrixXd::Zero(3, 3)}, one), CheckFailure);
}

// The bytes are copied unchanged, so a good file must read back exactly. Each bad string breaks
// the agreement between header and length in its own way.
TEST(DeformationTransferSolve, RightSideFileIsChecked) {
    const Eigen::MatrixXd m = Eigen::MatrixXd::Random(6, 3);
    EXPECT_EQ(readRightSide(rightSideBytes(m)), m);
    std::string shortFile = rightSideBytes(m);
    // One byte is missing from the last double, while the header still promises all 18.
    shortFile.pop_back();
    std::string negative = rightSideBytes(m);
    const std::int64_t minus = -6;
    std::memcpy(&negative[0], &minus, 8);
    std::string huge = rightSideBytes(m);
    // Claims 2^40 rows in a string of 160 bytes. The reader must refuse the count rather than try
    // to allocate for it.
    const std::int64_t big = std::int64_t(1) << 40;
    std::memcpy(&huge[0], &big, 8);
    // The five bytes of the first string do not even hold the 16-byte header.
    for (const std::string& bad : {std::string("short"), shortFile, negative, huge})
        EXPECT_THROW(readRightSide(bad), CheckFailure);
}

// A set authored on a 10 cm sphere: a target lifts the upper cap by 5 mm.
class BlendshapeSetTest : public ::testing::Test {
protected:
    // Writes all the sets before any test body runs. Sets named in the tests but not written here,
    // such as "none" and "missing", stand for absent resources.
    void SetUp() override {
        templ_ = testing::icosphere(2, 0.1f);
        lifted_ = templ_.vertices;
        for (auto& p : lifted_)
            if (p.y > 0.05f) p.z += 0.005f;
        // The smile and the eye blink use the same vertices, so a difference between their deltas
        // can come only from how the name is handled.
        savePly("sets/mesh/blendshapes/smile.ply", lifted_);
        savePly("sets/mesh/blendshapes/eyeBlinkLeft.ply", lifted_);
        savePly("sets/mesh/blendshapes/same.ply", templ_.vertices);
        // Names are separated by spaces, and the tests expect the results in this order.
        const std::string list = "smile eyeBlinkLeft same";
        store_.writeBytes("sets/mesh/list.txt", list.data(), list.size());
        // This set has no list. The tests expect it to give one delta and no names.
        savePly("sets/single/right_side.bin.ply", lifted_);
        // A name that would leave the set's folder, which the tests expect to be refused.
        const std::string bad = "../escape";
        store_.writeBytes("sets/bad/list.txt", bad.data(), bad.size());
        // Shape modifications: two one-target sets and one target mesh.
        savePly("mods/a/right_side.bin.ply", lifted_);
        savePly("mods/b/right_side.bin.ply", lifted_);
        std::vector<cv::Point3f> wide = templ_.vertices;
        for (auto& p : wide) p.x *= 1.1f;
        const std::vector<float> w(wide.size(), 1e-4f);  // weak data: the vertices take the target's shape
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath("mods/wide/mesh.ply"), &wide, nullptr, &templ_.faces,
                                               nullptr, "", nullptr, nullptr, nullptr, 0, false, nullptr, &w));
        // A precomputed set: the template's own gradients as right side.
        writeStorage("sets/pre/data.yml", templ_.vertices.size(), {0}, templ_.faces);
        const std::string rs = rightSideBytes(gradients(templ_.vertices, templ_.faces, templ_.vertices));
        store_.writeBytes("sets/pre/blendshapes/rest", rs.data(), rs.size());
        store_.writeBytes("sets/pre/list.txt", "rest", 4);
        // Repeats the set above without its data.yml, so the right side has no faces or pinned
        // vertices to be solved with.
        store_.writeBytes("sets/nostorage/blendshapes/rest", rs.data(), rs.size());
        store_.writeBytes("sets/nostorage/list.txt", "rest", 4);
        writeStorage("sets/wrongcount/data.yml", templ_.vertices.size() + 1, {0}, templ_.faces);
        // The pinned index equals the vertex count, which is the first value out of range.
        writeStorage("sets/badindex/data.yml", templ_.vertices.size(), {int(templ_.vertices.size())}, templ_.faces);
        // A list with two names where a shape modification is expected to have a single target.
        const std::string two = "x y";
        store_.writeBytes("mods/two/list.txt", two.data(), two.size());
        // Comes last, once all the files have been written.
        store_.pack();
    }
    // Writes a transfer storage: the vertex count, the pinned vertices and the faces as an integer
    // matrix of three columns. The count is passed separately so that a test set can disagree with
    // its mesh.
    void writeStorage(const std::string& name, size_t count, const std::vector<int>& pinned, const Faces& faces) {
        cv::Mat f(static_cast<int>(faces.size()), 3, CV_32S);
        for (int r = 0; r < f.rows; ++r)
            for (int c = 0; c < 3; ++c) f.at<int>(r, c) = static_cast<int>(faces[r][c]);
        cv::FileStorage fs(store_.sourcePath(name), cv::FileStorage::WRITE);
        fs << "verticesNum" << static_cast<int>(count) << "fixedVertexIndices" << pinned << "facesIntMat" << f;
    }
    void savePly(const std::string& name, const std::vector<cv::Point3f>& v) {
        // ASSERT_TRUE returns from the function it stands in, so it needs a void helper and does
        // not stop SetUp itself.
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath(name), &v, nullptr, nullptr, nullptr, "", nullptr,
                                               nullptr, nullptr, 0, false));
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's store or
    // meshes.
    testing::FixtureStore store_;
    Mesh templ_;
    std::vector<cv::Point3f> lifted_;
};

// Checks the deltas in the avatar's frame rather than the template's: a lift of 5 mm along z must
// come out turned by the avatar's rotation and 1.5 times as long.
TEST_F(BlendshapeSetTest, TargetsBecomeDeltasInTheNewMeshFrame) {
    // The avatar: the template turned, scaled and moved.
    const std::vector<cv::Point3f> avatar = testing::similarity(templ_.vertices, 1.5f, {0, 0.3, 0}, {0, 1, 0});
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point3f>> deltas;
    transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\mesh", names, deltas);
    ASSERT_EQ(names, (std::vector<std::string>{"smile", "eyeBlinkLeft", "same"}));
    ASSERT_EQ(deltas.size(), 3u);
    EXPECT_LT(maxNorm(deltas[2]), 1e-4f);  // identical to the template: (nearly) zero
    // The lift, turned and scaled like the avatar.
    const std::vector<cv::Point3f> expect = testing::similarity(lifted_, 1.5f, {0, 0.3, 0}, {0, 1, 0});
    // A few vertices spread through the index range stand for the whole mesh.
    for (size_t i : {size_t(0), size_t(5), size_t(40)})
        EXPECT_LT(cv::norm(deltas[0][i] - (expect[i] - avatar[i])), 5e-4) << i;
    // The eye-blink target goes through the deformation solve, not the affine field: its
    // unmoved vertices are anchors with no delta, its lifted cap is smoothed as positions.
    float anchors = 0, differ = 0;
    for (size_t i = 0; i < lifted_.size(); ++i) {
        // Exact comparison works here because lifted_ began as a copy of the template and only the
        // cap was changed.
        if (lifted_[i] == templ_.vertices[i])
            anchors = std::max(anchors, static_cast<float>(cv::norm(deltas[1][i])));
        else
            differ = std::max(differ, static_cast<float>(cv::norm(deltas[1][i] - deltas[0][i])));
    }
    EXPECT_LT(anchors, 1e-5f);
    // Proves that the two targets took different paths; with the same method the deltas would
    // agree, as their files hold the same vertices.
    EXPECT_GT(differ, 1e-3f);

    transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\single", names, deltas);
    // The vectors still hold the results of the first call, so this also shows that old names are
    // cleared.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(deltas.size(), 1u);
    EXPECT_THROW(transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\bad", names, deltas), CheckFailure);
    EXPECT_THROW(transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\none", names, deltas), CheckFailure);
}

// The set holds the template's own gradients, so on an avatar that is only turned, scaled and
// moved the solve must return the avatar and the deltas must vanish.
TEST_F(BlendshapeSetTest, PrecomputedTargetsAreSolvedFromTheStorage) {
    const std::vector<cv::Point3f> avatar = testing::similarity(templ_.vertices, 1.5f, {0, 0.3, 0}, {0, 1, 0});
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point3f>> deltas;
    transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\pre", names, deltas);
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_LT(maxNorm(deltas[0]), 1e-4f);  // the rest gradients give the rest shape

    EXPECT_THROW(transferBlendshapes(avatar, templ_.faces, templ_.vertices, "sets\\nostorage", names, deltas),
                 CheckFailure);  // a right side without its storage

    Faces faces;
    std::vector<int> pinned;
    // An absent storage is reported by the return value, while one that is present but does not
    // fit the mesh throws.
    EXPECT_FALSE(loadTransferStorage("sets\\none\\data.yml", templ_.vertices.size(), faces, pinned));
    EXPECT_THROW(loadTransferStorage("sets\\wrongcount\\data.yml", templ_.vertices.size(), faces, pinned),
                 CheckFailure);
    EXPECT_THROW(loadTransferStorage("sets\\badindex\\data.yml", templ_.vertices.size(), faces, pinned),
                 CheckFailure);
}

// Modifications change the vertices in place. One that fails is logged and skipped, and the others
// still take effect.
TEST_F(BlendshapeSetTest, ShapeModificationsAddUpAndSkipFailures) {
    std::vector<cv::Point3f> one = templ_.vertices, both = templ_.vertices;
    applyShapeModifications(one, templ_.faces, templ_.vertices, "mods", {{"a", 0.5f}});
    // Created after the first call, so the counts below cover only the second one.
    testing::LogCapture log;
    applyShapeModifications(both, templ_.faces, templ_.vertices, "mods",
                            {{"a", 0.5f}, {"b", 0.5f}, {"two", 1.f}, {"missing", 1.f}, {"../x", 1.f}, {"zero", 0.f}});
    for (size_t i = 0; i < one.size(); ++i) {
        const cv::Point3f d1 = one[i] - templ_.vertices[i], d2 = both[i] - templ_.vertices[i];
        // Sets a and b hold the same mesh, so two weights of 0.5 must move each vertex exactly
        // twice as far as one.
        EXPECT_LT(cv::norm(d2 - d1 * 2.f), 1e-5) << i;  // both from the vertices on entry
    }
    for (const char* failed : {"two", "missing", "../x"})
        EXPECT_EQ(log.count(google::GLOG_WARNING, std::string("Shape modification ") + failed + " not applied"), 1) << failed;
    // No set of this name was written, so a weight of zero must be passed over before its files
    // are looked for.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Shape modification zero not applied"), 0);
    std::vector<cv::Point3f> full = templ_.vertices, half = templ_.vertices;
    applyShapeModifications(full, templ_.faces, templ_.vertices, "mods", {{"wide", 1.f}});
    applyShapeModifications(half, templ_.faces, templ_.vertices, "mods", {{"wide", 0.5f}});
    // Measures the size along x for axis 0 and along y otherwise. The checks use the ratio of the
    // two, which a uniform change of size would not affect.
    auto extent = [](const std::vector<cv::Point3f>& v, int axis) {
        float lo = 1e9f, hi = -1e9f;
        for (const auto& p : v) {
            const float c = axis == 0 ? p.x : p.y;
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        return hi - lo;
    };
    // Widened towards the target's 1.1 (the smoothed offsets keep part of the old shape).
    EXPECT_GT(extent(full, 0) / extent(full, 1), 1.05f);
    // The upper bound leaves a small margin above 1.1, so that overshooting the target would fail
    // too.
    EXPECT_LT(extent(full, 0) / extent(full, 1), 1.105f);
    // The weight must blend linearly: at 0.5 each vertex lies midway between the template and the
    // full result.
    for (size_t i = 0; i < half.size(); ++i)
        EXPECT_LT(cv::norm(half[i] - (full[i] + templ_.vertices[i]) * 0.5f), 1e-4) << i;
}

}  // namespace
}  // namespace velkora
