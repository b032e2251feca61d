/*
 * Holds the objects of an FBX scene and hands out raw pointers to them. Each object lives in a
 * unique_ptr in a list of its type, so pointers stay valid while those lists grow, and the scene
 * remains the owner. Nodes form a tree below a root with id 0; animation hangs together as layer,
 * curve node and curve. The record writer later follows these links and names objects by id.
 */
#include "velkora/fbx/fbx_scene.h"

#include <algorithm>
#include <cmath>

#include "velkora/core/check.h"

namespace velkora::fbx {

// Rounds to whole ticks, so addKey can compare times exactly; two times that round to the same
// tick are one key.
std::int64_t secondsToTicks(double seconds) { return std::llround(seconds * double(kTicksPerSecond)); }

cv::Matx44d composeTransform(const cv::Vec3d& translation, const cv::Vec3d& rotationDegrees,
                             const cv::Vec3d& scaling) {
    const double k = CV_PI / 180.0;
    const double cx = std::cos(rotationDegrees[0] * k), sx = std::sin(rotationDegrees[0] * k);
    const double cy = std::cos(rotationDegrees[1] * k), sy = std::sin(rotationDegrees[1] * k);
    const double cz = std::cos(rotationDegrees[2] * k), sz = std::sin(rotationDegrees[2] * k);
    const cv::Matx33d rx(1, 0, 0, 0, cx, -sx, 0, sx, cx);
    const cv::Matx33d ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy);
    const cv::Matx33d rz(cz, -sz, 0, sz, cz, 0, 0, 0, 1);
    // On a column vector this turns about X first, then Y, then Z.
    const cv::Matx33d r = rz * ry * rx;
    cv::Matx44d m = cv::Matx44d::eye();
    for (int i = 0; i < 3; ++i) {
        // Scales column j, so scaling acts before rotation, and translation comes last. With
        // scaling (2, 1, 1) and no rotation, m(0, 0) is 2.
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j) * scaling[j];
        m(i, 3) = translation[i];
    }
    return m;
}

void Node::addChild(Node* child) {
    // Rules out only a node as its own child. Callers must not build longer cycles, since
    // globalTransform and the writer's walk recurse along these links.
    VK_CHECK(child != nullptr && child != this);
    // A node may sit in one child list only; left in the old one, it would be written twice under
    // the same id.
    if (child->parent) {
        auto& siblings = child->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->parent = this;
    children.push_back(child);
}

void Node::setMesh(MeshGeometry* m) {
    attribute = m ? NodeAttribute::mesh : NodeAttribute::none;
    mesh = m;
    // The first node to take a geometry stays its owner, and the writer stores the geometry with
    // that owner only.
    if (m && !m->node) m->node = this;
}

cv::Matx44d Node::globalTransform() const {
    const cv::Matx44d local = composeTransform(translation, rotation, scaling);
    return parent ? parent->globalTransform() * local : local;
}

void AnimCurve::addKey(double seconds, float value) {
    const std::int64_t t = secondsToTicks(seconds);
    // Keys stay sorted: a key at an existing time replaces its value.
    auto it = std::lower_bound(times.begin(), times.end(), t);
    // An offset, because values needs the same place and the insert into times invalidates the
    // iterator. With ticks {0, 10, 20}, a key at 10 replaces values[1] and one at 15 goes in at
    // position 2.
    const std::size_t at = std::size_t(it - times.begin());
    if (it != times.end() && *it == t) {
        values[at] = value;
        return;
    }
    times.insert(it, t);
    values.insert(values.begin() + std::ptrdiff_t(at), value);
}

Scene::Scene(std::string name) : name_(std::move(name)) {
    root_ = createNode("RootNode");
    root_->id = 0;  // the document's root, referred to by id 0
}

// One id counter serves objects of all types, because connections in the file name objects by id
// alone.
template <typename T>
T* Scene::create(std::vector<std::unique_ptr<T>>& store, const std::string& name) {
    store.push_back(std::make_unique<T>());
    T* object = store.back().get();
    object->id = nextId_;
    nextId_ += 2;  // id + 1 stays free for a companion record (node attribute, video)
    object->name = name;
    return object;
}

Node* Scene::createNode(const std::string& name) { return create(nodes_, name); }
MeshGeometry* Scene::createMesh(const std::string& name) { return create(meshes_, name); }
Material* Scene::createMaterial(const std::string& name) { return create(materials_, name); }
Texture* Scene::createTexture(const std::string& name) { return create(textures_, name); }
Shape* Scene::createShape(const std::string& name) { return create(shapes_, name); }
BlendShapeChannel* Scene::createBlendShapeChannel(const std::string& name) { return create(channels_, name); }
BlendShape* Scene::createBlendShape(const std::string& name) { return create(blendShapes_, name); }
Cluster* Scene::createCluster(const std::string& name) { return create(clusters_, name); }
Skin* Scene::createSkin(const std::string& name) { return create(skins_, name); }
BindPose* Scene::createBindPose(const std::string& name) { return create(poses_, name); }
AnimStack* Scene::createAnimStack(const std::string& name) { return create(stacks_, name); }
AnimLayer* Scene::createAnimLayer(const std::string& name) { return create(layers_, name); }
AnimCurve* Scene::createAnimCurve(const std::string& name) { return create(curves_, name); }

AnimCurveNode* Scene::curveNode(AnimLayer* layer, Object* target, const std::string& property,
                                const std::vector<double>& defaults) {
    VK_CHECK(layer != nullptr && target != nullptr);
    // A layer has one curve node per target and property; a repeated call returns the existing one
    // and ignores the new defaults.
    for (AnimCurveNode* n : layer->curveNodes)
        if (n->target == target && n->property == property) return n;
    static const std::vector<std::string> xyz = {"X", "Y", "Z"};
    std::string shortName = property;
    if (property == "Lcl Translation") shortName = "T";
    if (property == "Lcl Rotation") shortName = "R";
    if (property == "Lcl Scaling") shortName = "S";
    AnimCurveNode* n = create(curveNodes_, shortName);
    n->target = target;
    n->property = property;
    // Three defaults are taken as X, Y and Z; with any other count each channel bears the
    // property's own name.
    n->channels = defaults.size() == 3 ? xyz : std::vector<std::string>(defaults.size(), property);
    n->defaults = defaults;
    // curve() fills these slots on demand. A slot left null keeps its default but has no keys, and
    // the writer skips it.
    n->curves.assign(defaults.size(), nullptr);
    layer->curveNodes.push_back(n);
    return n;
}

AnimCurve* Scene::curve(AnimCurveNode* node, std::size_t channel) {
    VK_CHECK(node != nullptr);
    VK_CHECK_LT(channel, node->curves.size());
    if (!node->curves[channel]) node->curves[channel] = createAnimCurve("");
    return node->curves[channel];
}

}  // namespace velkora::fbx
