#pragma once
// A small FBX scene: nodes with their mesh or skeleton attribute, materials and
// textures, blend shapes, skins with clusters, a bind pose and animation stacks.
// The scene owns every object; the pointers it hands out live as long as it does.
// writeRecords turns it into the node tree of a binary FBX file.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/fbx/fbx_record.h"

namespace velkora::fbx {

// Time unit of key times: 1 second = 46186158000 ticks.
constexpr std::int64_t kTicksPerSecond = 46186158000LL;
std::int64_t secondsToTicks(double seconds);

// T * R * S with R = Rz Ry Rx of Euler angles in degrees.
cv::Matx44d composeTransform(const cv::Vec3d& translation, const cv::Vec3d& rotationDegrees,
                             const cv::Vec3d& scaling);

struct Object {
    std::int64_t id = 0;
    std::string name;
};

struct BlendShape;
struct Skin;
struct Material;

struct MeshGeometry : Object {
    std::vector<cv::Vec3d> controlPoints;
    std::vector<std::vector<std::int32_t>> polygons;  // control point indices
    std::vector<cv::Vec3d> normals;                   // one per control point, or empty
    bool hasMaterialElement = false;                  // every polygon uses material 0
    bool hasUvs = false;
    std::string uvSetName;
    std::vector<cv::Vec2d> uvs;          // per corner (direct) or the indexed values
    std::vector<std::int32_t> uvIndex;   // per corner when indexed, else empty
    std::vector<BlendShape*> blendShapes;
    std::vector<Skin*> skins;
    struct Node* node = nullptr;  // the first node that uses it
};

enum class NodeAttribute { none, mesh, limbNode };

struct Node : Object {
    NodeAttribute attribute = NodeAttribute::none;
    MeshGeometry* mesh = nullptr;
    // Local transform; a property is written only once it was set.
    cv::Vec3d translation{0, 0, 0}, rotation{0, 0, 0}, scaling{1, 1, 1};
    bool translationSet = false, rotationSet = false, scalingSet = false;
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::vector<Material*> materials;

    void addChild(Node* child);
    void setMesh(MeshGeometry* m);
    void setTranslation(const cv::Vec3d& t) { translation = t, translationSet = true; }
    void setRotation(const cv::Vec3d& degrees) { rotation = degrees, rotationSet = true; }
    void setScaling(const cv::Vec3d& s) { scaling = s, scalingSet = true; }
    // Parent chain of local transforms, from the properties (no animation).
    cv::Matx44d globalTransform() const;
};

struct Texture : Object {
    std::string fileName;
    std::string content;  // encoded image bytes embedded in the file; empty: a reference only
};

struct Material : Object {
    cv::Vec3d emissiveColor{0, 0, 0}, ambientColor{1, 1, 1}, diffuseColor{1, 1, 1}, specularColor{0, 0, 0};
    double ambientFactor = 1, diffuseFactor = 1, transparencyFactor = 0, shininessExponent = 0,
           specularFactor = 0;
    std::vector<Texture*> diffuseTextures;
};

struct Shape : Object {
    std::vector<cv::Vec3d> controlPoints;  // absolute positions, one per base control point
};

struct BlendShapeChannel : Object {
    Shape* shape = nullptr;
    double fullWeight = 100;
};

struct BlendShape : Object {
    std::vector<BlendShapeChannel*> channels;
};

struct Cluster : Object {
    Node* link = nullptr;
    std::vector<std::int32_t> indexes;
    std::vector<double> weights;
    cv::Matx44d transformLink = cv::Matx44d::eye();  // global transform of the link at bind time
};

struct Skin : Object {
    std::vector<Cluster*> clusters;
};

struct BindPose : Object {
    std::vector<std::pair<Node*, cv::Matx44d>> entries;  // global matrices
};

struct AnimCurve : Object {
    std::vector<std::int64_t> times;  // ticks, ascending
    std::vector<float> values;
    void addKey(double seconds, float value);
};

// The curves animating one property of a node or blend-shape channel.
struct AnimCurveNode : Object {
    Object* target = nullptr;
    std::string property;                  // "Lcl Translation", "DeformPercent", ...
    std::vector<std::string> channels;     // "X", "Y", "Z" or "DeformPercent"
    std::vector<double> defaults;          // one per channel
    std::vector<AnimCurve*> curves;        // one per channel, nullptr until created
};

struct AnimLayer : Object {
    std::vector<AnimCurveNode*> curveNodes;
};

struct AnimStack : Object {
    std::vector<AnimLayer*> layers;
};

class Scene {
public:
    explicit Scene(std::string name);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }
    Node* rootNode() { return root_; }

    Node* createNode(const std::string& name);
    MeshGeometry* createMesh(const std::string& name);
    Material* createMaterial(const std::string& name);
    Texture* createTexture(const std::string& name);
    Shape* createShape(const std::string& name);
    BlendShapeChannel* createBlendShapeChannel(const std::string& name);
    BlendShape* createBlendShape(const std::string& name);
    Cluster* createCluster(const std::string& name);
    Skin* createSkin(const std::string& name);
    BindPose* createBindPose(const std::string& name);
    AnimStack* createAnimStack(const std::string& name);
    AnimLayer* createAnimLayer(const std::string& name);
    AnimCurve* createAnimCurve(const std::string& name);

    // Adds a bind pose to what is written (created poses stay out until added).
    void addPose(BindPose* pose) { addedPoses_.push_back(pose); }

    // The curve node of a property on a layer, created on first use with the
    // given per-channel defaults ("X", "Y", "Z" for three, else the property name).
    AnimCurveNode* curveNode(AnimLayer* layer, Object* target, const std::string& property,
                             const std::vector<double>& defaults);
    // The curve of one channel of a curve node, created on first use.
    AnimCurve* curve(AnimCurveNode* node, std::size_t channel);

    // Global settings written to the file.
    double unitScaleFactor = 1.0;  // centimetres per unit
    int timeMode = 6;              // 30 frames per second

    // The file's top-level records. Without embedMedia textures are references only.
    std::vector<Record> writeRecords(bool embedMedia) const;

private:
    template <typename T>
    T* create(std::vector<std::unique_ptr<T>>& store, const std::string& name);

    std::string name_;
    std::int64_t nextId_ = 1000000;
    Node* root_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::unique_ptr<MeshGeometry>> meshes_;
    std::vector<std::unique_ptr<Material>> materials_;
    std::vector<std::unique_ptr<Texture>> textures_;
    std::vector<std::unique_ptr<Shape>> shapes_;
    std::vector<std::unique_ptr<BlendShapeChannel>> channels_;
    std::vector<std::unique_ptr<BlendShape>> blendShapes_;
    std::vector<std::unique_ptr<Cluster>> clusters_;
    std::vector<std::unique_ptr<Skin>> skins_;
    std::vector<std::unique_ptr<BindPose>> poses_;
    std::vector<BindPose*> addedPoses_;
    std::vector<std::unique_ptr<AnimStack>> stacks_;
    std::vector<std::unique_ptr<AnimLayer>> layers_;
    std::vector<std::unique_ptr<AnimCurveNode>> curveNodes_;
    std::vector<std::unique_ptr<AnimCurve>> curves_;
};

}  // namespace velkora::fbx
