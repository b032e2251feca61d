// Scene to the record tree of a binary FBX file: header extension, global
// settings, documents, definitions, objects, connections and takes.

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "velkora/core/check.h"
#include "velkora/fbx/fbx_binary_writer.h"
#include "velkora/fbx/fbx_scene.h"

namespace velkora::fbx {
namespace {

using I32 = std::int32_t;
using I64 = std::int64_t;

// Object names in the file carry their class after a "\0\x01" separator.
std::string className(const std::string& name, const char* cls) {
    // The explicit length 2 keeps the zero byte, which would end a plain C string. "Hips" with
    // class "Model" gives 4 + 2 + 5 = 11 bytes.
    return name + std::string("\0\x01", 2) + cls;
}

// Builds one entry of a Properties70 block: four strings, then the values. An integer entry thus
// has five properties and a vector entry seven; with no values the four strings stand alone.
Record prop(const std::string& name, const char* type, const char* label, const char* flags,
            std::vector<Property> values) {
    std::vector<Property> all = {name, type, label, flags};
    for (Property& v : values) all.push_back(std::move(v));
    return Record("P", std::move(all));
}

Record vec3(const std::string& name, const char* type, const char* label, const char* flags, const cv::Vec3d& v) {
    return prop(name, type, label, flags, {v[0], v[1], v[2]});
}

// The C++ type of the value decides how it is stored, so these helpers fix it: times take 64 bits,
// integers and enums 32, and numbers are doubles.
Record intProp(const std::string& name, I32 v) { return prop(name, "int", "Integer", "", {v}); }
Record numberProp(const std::string& name, double v) { return prop(name, "double", "Number", "", {v}); }
Record enumProp(const std::string& name, I32 v) { return prop(name, "enum", "", "", {v}); }
Record timeProp(const std::string& name, I64 v) { return prop(name, "KTime", "Time", "", {v}); }

std::vector<double> matrix16(const cv::Matx44d& m) {
    // Column-major: the translation is in the last four values.
    std::vector<double> out(16);
    // m(r, c) goes to c * 4 + r, so the X translation m(0, 3) lands at 12.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[std::size_t(c * 4 + r)] = m(r, c);
    return out;
}

std::vector<double> flatten(const std::vector<cv::Vec3d>& v) {
    std::vector<double> out;
    out.reserve(v.size() * 3);
    for (const cv::Vec3d& p : v) out.insert(out.end(), {p[0], p[1], p[2]});
    return out;
}

// The id after an object's own: the scene leaves it free for the node attribute
// of a node and the video of a texture.
I64 companionId(const Object& o) { return o.id + 1; }

// Collects the output while the scene is walked: objects and connections go to two flat records,
// and links between objects exist only as id pairs. Definitions come before the objects in the
// file but need the final counts, so everything is gathered here first.
class Writer {
public:
    // Links two whole objects, child first.
    void connect(I64 child, I64 parent) { connections.children.push_back(Record("C", {"OO", child, parent})); }
    // Links the child to one named property of the parent, such as a texture to DiffuseColor or a
    // curve to d|X.
    void connect(I64 child, I64 parent, const std::string& property) {
        connections.children.push_back(Record("C", {"OP", child, parent, property}));
    }
    // The reference points into the object list, and the next call may move earlier entries. The
    // functions below therefore finish filling one object before they ask for another.
    Record& object(const char* type, I64 id, const std::string& name, const char* cls, const char* subclass) {
        ++counts[type];
        return objects.add(type, {id, className(name, cls), subclass});
    }

    Record objects{"Objects"};
    Record connections{"Connections"};
    // Keyed by record type, not by class or subclass: blendshapes, channels, skins and clusters
    // all count as Deformer, meshes and shapes as Geometry.
    std::map<std::string, int> counts;
};

// Writes a node's record and its link to the parent, plus an attribute record for a limb.
// Materials are only linked here; their records follow later, once for each material. A mesh is
// linked by writeGeometry.
void writeModel(Writer& w, const Node& node) {
    const char* subclass = node.attribute == NodeAttribute::mesh       ? "Mesh"
                           : node.attribute == NodeAttribute::limbNode ? "LimbNode"
                                                                        : "Null";
    Record& model = w.object("Model", node.id, node.name, "Model", subclass);
    model.add("Version", {I32(232)});
    Record& props = model.add("Properties70");
    props.children.push_back(intProp("DefaultAttributeIndex", 0));
    props.children.push_back(enumProp("InheritType", 1));
    // Only values that were set are written. The "A" flag marks a property as animatable.
    if (node.translationSet) props.children.push_back(vec3("Lcl Translation", "Lcl Translation", "", "A", node.translation));
    if (node.rotationSet) props.children.push_back(vec3("Lcl Rotation", "Lcl Rotation", "", "A", node.rotation));
    if (node.scalingSet) props.children.push_back(vec3("Lcl Scaling", "Lcl Scaling", "", "A", node.scaling));
    model.add("Shading", {true});
    model.add("Culling", {"CullingOff"});
    // The root gets no record of its own, so nodes right below it simply refer to id 0.
    w.connect(node.id, node.parent ? node.parent->id : 0);

    if (node.attribute == NodeAttribute::limbNode) {
        // This is why ids advance by 2: a node with id 10 has its attribute at 11, and the next
        // object starts at 12.
        const I64 attributeId = companionId(node);
        Record& attr = w.object("NodeAttribute", attributeId, node.name, "NodeAttribute", "LimbNode");
        attr.add("Properties70").children.push_back(numberProp("Size", 1.0));
        attr.add("TypeFlags", {"Skeleton"});
        w.connect(attributeId, node.id);
    }
    // The order of these links is the material order that the indices in LayerElementMaterial
    // refer to.
    for (const Material* m : node.materials) w.connect(m->id, node.id);
}

void writeLayerElement(Record& layer, const char* type) {
    Record& e = layer.add("LayerElement");
    e.add("Type", {type});
    // Refers to the element of this type that has index 0, the number given to each element in
    // writeGeometry.
    e.add("TypedIndex", {I32(0)});
}

// Writes the geometry and then what deforms it. Links run from shape to channel to blendshape to
// geometry, and from joint to cluster to skin to geometry. mesh.node must not be null;
// writeRecords ensures this by calling only for the node that owns the mesh.
void writeGeometry(Writer& w, const MeshGeometry& mesh) {
    Record& g = w.object("Geometry", mesh.id, mesh.name, "Geometry", "Mesh");
    g.add("Properties70");
    g.add("GeometryVersion", {I32(124)});
    g.add("Vertices", {flatten(mesh.controlPoints)});
    std::vector<I32> polygonVertexIndex;
    for (const auto& polygon : mesh.polygons) {
        polygonVertexIndex.insert(polygonVertexIndex.end(), polygon.begin(), polygon.end());
        // The complement of i is -i - 1, so even index 0 can carry the mark: 0 1 2 becomes 0 1 -3,
        // and 3 4 0 becomes 3 4 -1. An empty polygon adds nothing, and back() must not touch its
        // predecessor's end.
        if (!polygon.empty()) polygonVertexIndex.back() = ~polygonVertexIndex.back();  // marks a polygon's end
    }
    g.add("PolygonVertexIndex", {std::move(polygonVertexIndex)});

    if (!mesh.normals.empty()) {
        Record& e = g.add("LayerElementNormal", {I32(0)});
        e.add("Version", {I32(102)});
        e.add("Name", {""});
        // One normal per control point, in the same order; createFbxMeshNode checks that the
        // counts agree.
        e.add("MappingInformationType", {"ByVertice"});
        e.add("ReferenceInformationType", {"Direct"});
        e.add("Normals", {flatten(mesh.normals)});
    }
    if (mesh.hasUvs) {
        Record& e = g.add("LayerElementUV", {I32(0)});
        e.add("Version", {I32(101)});
        e.add("Name", {mesh.uvSetName});
        // One UV per corner, in the order of PolygonVertexIndex. Without an index the UVs are read
        // in sequence; with one, each corner looks up its entry.
        e.add("MappingInformationType", {"ByPolygonVertex"});
        e.add("ReferenceInformationType", {mesh.uvIndex.empty() ? "Direct" : "IndexToDirect"});
        std::vector<double> uv;
        for (const cv::Vec2d& p : mesh.uvs) uv.insert(uv.end(), {p[0], p[1]});
        e.add("UV", {std::move(uv)});
        if (!mesh.uvIndex.empty()) e.add("UVIndex", {mesh.uvIndex});
    }
    if (mesh.hasMaterialElement) {
        Record& e = g.add("LayerElementMaterial", {I32(0)});
        e.add("Version", {I32(101)});
        e.add("Name", {""});
        e.add("MappingInformationType", {"ByPolygon"});
        e.add("ReferenceInformationType", {"IndexToDirect"});
        // One entry per polygon, all 0: the first material linked to the node.
        e.add("Materials", {std::vector<I32>(mesh.polygons.size(), 0)});
    }
    Record& layer = g.add("Layer", {I32(0)});
    layer.add("Version", {I32(100)});
    // The layer must name just the elements written above, so these conditions have to match the
    // ones there.
    if (!mesh.normals.empty()) writeLayerElement(layer, "LayerElementNormal");
    if (mesh.hasMaterialElement) writeLayerElement(layer, "LayerElementMaterial");
    if (mesh.hasUvs) writeLayerElement(layer, "LayerElementUV");
    w.connect(mesh.id, mesh.node->id);

    for (const BlendShape* blendShape : mesh.blendShapes) {
        Record& b = w.object("Deformer", blendShape->id, blendShape->name, "Deformer", "BlendShape");
        b.add("Version", {I32(100)});
        w.connect(blendShape->id, mesh.id);
        for (const BlendShapeChannel* channel : blendShape->channels) {
            Record& c = w.object("Deformer", channel->id, channel->name, "SubDeformer", "BlendShapeChannel");
            c.add("Version", {I32(100)});
            // Each channel rests at 0, so the base mesh shows until a weight is applied.
            c.add("DeformPercent", {0.0});
            // An array with one value per target shape; a channel here has a single shape.
            c.add("FullWeights", {std::vector<double>{channel->fullWeight}});
            c.add("Properties70").children.push_back(prop("DeformPercent", "Number", "", "A", {0.0}));
            w.connect(channel->id, blendShape->id);
            const Shape* shape = channel->shape;
            // A channel without a shape keeps its record and link, and only the shape geometry is
            // left out.
            if (!shape) continue;
            // Points are matched by position in the list, so both lists must be equally long.
            VK_CHECK_EQ(shape->controlPoints.size(), mesh.controlPoints.size()) << "shape " << shape->name;
            // The file keeps only the moved points, as offsets from the base mesh.
            std::vector<I32> indexes;
            std::vector<double> offsets;
            for (std::size_t i = 0; i < mesh.controlPoints.size(); ++i) {
                // With base points (0, 0, 0), (1, 0, 0) and shape points (0, 0, 0), (1, 0, 2) the
                // result is indexes {1} and offsets {0, 0, 2}. The test is exact, so even a tiny
                // move is kept.
                const cv::Vec3d d = shape->controlPoints[i] - mesh.controlPoints[i];
                if (d == cv::Vec3d()) continue;
                indexes.push_back(I32(i));
                offsets.insert(offsets.end(), {d[0], d[1], d[2]});
            }
            Record& s = w.object("Geometry", shape->id, shape->name, "Geometry", "Shape");
            s.add("Version", {I32(100)});
            s.add("Indexes", {std::move(indexes)});
            s.add("Vertices", {std::move(offsets)});
            w.connect(shape->id, channel->id);
        }
    }
    for (const Skin* skin : mesh.skins) {
        Record& s = w.object("Deformer", skin->id, skin->name, "Deformer", "Skin");
        s.add("Version", {I32(101)});
        s.add("Link_DeformAcuracy", {50.0});
        w.connect(skin->id, mesh.id);
        // Does not depend on the cluster, so one computation serves the whole skin.
        const cv::Matx44d meshGlobal = mesh.node->globalTransform();
        for (const Cluster* cluster : skin->clusters) {
            Record& c = w.object("Deformer", cluster->id, cluster->name, "SubDeformer", "Cluster");
            c.add("Version", {I32(100)});
            c.add("UserData", {"", ""});
            c.add("Indexes", {cluster->indexes});
            c.add("Weights", {cluster->weights});
            // Takes mesh space to joint space at bind time. With translations only, a joint at x =
            // 3 and a mesh at x = 1 give 1 - 3 = -2. The inverse exists only if no scale along the
            // joint's chain is 0.
            c.add("Transform", {matrix16(cluster->transformLink.inv() * meshGlobal)});
            c.add("TransformLink", {matrix16(cluster->transformLink)});
            w.connect(cluster->id, skin->id);
            // This link tells the reader which node drives the cluster; the record itself holds no
            // reference to it.
            if (cluster->link) w.connect(cluster->link->id, cluster->id);
        }
    }
}

// Must run once per material, or its textures and videos would be written again under the same
// ids. embedMedia affects only the video content.
void writeMaterial(Writer& w, const Material& m, bool embedMedia) {
    Record& r = w.object("Material", m.id, m.name, "Material", "");
    r.add("Version", {I32(102)});
    r.add("ShadingModel", {"phong"});
    r.add("MultiLayer", {I32(0)});
    Record& p = r.add("Properties70");
    p.children.push_back(prop("ShadingModel", "KString", "", "", {"Phong"}));
    p.children.push_back(vec3("EmissiveColor", "Color", "", "A", m.emissiveColor));
    p.children.push_back(vec3("AmbientColor", "Color", "", "A", m.ambientColor));
    p.children.push_back(prop("AmbientFactor", "Number", "", "A", {m.ambientFactor}));
    p.children.push_back(vec3("DiffuseColor", "Color", "", "A", m.diffuseColor));
    p.children.push_back(prop("DiffuseFactor", "Number", "", "A", {m.diffuseFactor}));
    p.children.push_back(prop("TransparencyFactor", "Number", "", "A", {m.transparencyFactor}));
    p.children.push_back(prop("ShininessExponent", "Number", "", "A", {m.shininessExponent}));
    p.children.push_back(vec3("SpecularColor", "Color", "", "A", m.specularColor));
    p.children.push_back(prop("SpecularFactor", "Number", "", "A", {m.specularFactor}));
    // createFbxPhongMaterial makes a new texture on each call, so a texture set up there hangs on
    // one material and is written once.
    for (const Texture* t : m.diffuseTextures) {
        Record& tex = w.object("Texture", t->id, t->name, "Texture", "");
        tex.add("Type", {"TextureVideoClip"});
        tex.add("Version", {I32(202)});
        tex.add("TextureName", {className(t->name, "Texture")});
        Record& tp = tex.add("Properties70");
        tp.children.push_back(enumProp("TextureTypeUse", 0));
        tp.children.push_back(enumProp("CurrentMappingType", 0));
        tp.children.push_back(prop("UseMaterial", "bool", "", "", {I32(1)}));
        tp.children.push_back(prop("UVSwap", "bool", "", "", {I32(0)}));
        tp.children.push_back(vec3("Translation", "Vector", "", "A", {0, 0, 0}));
        tp.children.push_back(vec3("Scaling", "Vector", "", "A", {1, 1, 1}));
        tp.children.push_back(vec3("Rotation", "Vector", "", "A", {0, 0, 0}));
        // Names the Video record written below, so both must be built from the same t->name.
        tex.add("Media", {className(t->name, "Video")});
        // Both fields carry the path as given to the export, with the backslashes set by
        // createFbxPhongMaterial.
        tex.add("FileName", {t->fileName});
        tex.add("RelativeFilename", {t->fileName});
        tex.add("ModelUVTranslation", {0.0, 0.0});
        tex.add("ModelUVScaling", {1.0, 1.0});
        tex.add("Texture_Alpha_Source", {"None"});
        tex.add("Cropping", {I32(0), I32(0), I32(0), I32(0)});
        w.connect(t->id, m.id, "DiffuseColor");

        // The video holds the file reference and, when embedded, the file's bytes.
        const I64 videoId = companionId(*t);
        Record& video = w.object("Video", videoId, t->name, "Video", "Clip");
        video.add("Type", {"Clip"});
        video.add("Properties70").children.push_back(prop("Path", "KString", "XRefUrl", "", {t->fileName}));
        video.add("UseMipMap", {I32(0)});
        video.add("Filename", {t->fileName});
        video.add("RelativeFilename", {t->fileName});
        // When encoding failed or no pixels were given, the content is empty and the file name
        // alone remains.
        if (embedMedia && !t->content.empty()) video.add("Content", {RawBytes{t->content}});
        w.connect(videoId, t->id);
    }
}

// timeSpanStop is the latest key of all stacks, so the settings can be built only after the
// animations.
Record globalSettings(const Scene& scene, I64 timeSpanStop) {
    Record r("GlobalSettings");
    r.add("Version", {I32(1000)});
    Record& p = r.add("Properties70");
    // Y up, Z front, X right: the system's own axes.
    p.children.push_back(intProp("UpAxis", 1));
    p.children.push_back(intProp("UpAxisSign", 1));
    // Axes are numbered 0 for X, 1 for Y and 2 for Z, each with a sign of its own.
    p.children.push_back(intProp("FrontAxis", 2));
    p.children.push_back(intProp("FrontAxisSign", 1));
    p.children.push_back(intProp("CoordAxis", 0));
    p.children.push_back(intProp("CoordAxisSign", 1));
    p.children.push_back(intProp("OriginalUpAxis", 1));
    p.children.push_back(intProp("OriginalUpAxisSign", 1));
    // The factor is in centimetres per unit, so the exporters' 100 declares metres. The original
    // factor is the same because no coordinates were converted.
    p.children.push_back(numberProp("UnitScaleFactor", scene.unitScaleFactor));
    p.children.push_back(numberProp("OriginalUnitScaleFactor", scene.unitScaleFactor));
    p.children.push_back(prop("AmbientColor", "ColorRGB", "Color", "", {0.0, 0.0, 0.0}));
    p.children.push_back(enumProp("TimeMode", scene.timeMode));
    p.children.push_back(enumProp("TimeProtocol", 2));
    p.children.push_back(enumProp("SnapOnFrameMode", 0));
    // The span starts at 0 even when the first key comes later.
    p.children.push_back(timeProp("TimeSpanStart", 0));
    p.children.push_back(timeProp("TimeSpanStop", timeSpanStop));
    p.children.push_back(numberProp("CustomFrameRate", -1.0));
    p.children.push_back(prop("CurrentTimeMarker", "KTime", "Time", "", {I64(-1)}));
    return r;
}

Record headerExtension() {
    Record r("FBXHeaderExtension");
    r.add("FBXHeaderVersion", {I32(1003)});
    r.add("FBXVersion", {I32(kFbxVersion)});
    r.add("EncryptionType", {I32(0)});
    Record& t = r.add("CreationTimeStamp");
    t.add("Version", {I32(1000)});
    // A fixed stamp keeps equal scenes byte-identical.
    const std::pair<const char*, I32> fields[] = {{"Year", 1970}, {"Month", 1},  {"Day", 1},        {"Hour", 10},
                                                  {"Minute", 0},  {"Second", 0}, {"Millisecond", 0}};
    for (const auto& [field, value] : fields) t.add(field, {value});
    r.add("Creator", {"Velkora"});
    return r;
}

}  // namespace

// Builds the file's top-level records. Objects and animations are written first, because the
// definitions need the object counts and the global settings the last key time; only then is the
// list put together in file order. The scene itself is not changed.
std::vector<Record> Scene::writeRecords(bool embedMedia) const {
    Writer w;

    // Nodes below the root, parents first; meshes of written nodes only.
    std::vector<const Node*> written;
    // A std::function, since the lambda has to call itself. A root with children A and C, where A
    // has child B, gives A, B, C.
    std::function<void(const Node*)> walk = [&](const Node* n) {
        for (const Node* c : n->children) {
            written.push_back(c);
            walk(c);
        }
    };
    walk(root_);
    for (const Node* n : written) writeModel(w, *n);
    std::vector<const Material*> materials;
    for (const Node* n : written) {
        // A mesh shared by several nodes passes this test only for its owner, so its id is written
        // once.
        if (n->mesh && n->mesh->node == n) writeGeometry(w, *n->mesh);
        // Nodes may share a material; the search keeps each one once, in order of first use.
        for (const Material* m : n->materials)
            if (std::find(materials.begin(), materials.end(), m) == materials.end()) materials.push_back(m);
    }
    for (const Material* m : materials) writeMaterial(w, *m, embedMedia);

    for (const BindPose* pose : addedPoses_) {
        Record& r = w.object("Pose", pose->id, pose->name, "Pose", "BindPose");
        r.add("Type", {"BindPose"});
        r.add("Version", {I32(100)});
        r.add("NbPoseNodes", {I32(pose->entries.size())});
        for (const auto& [node, matrix] : pose->entries) {
            Record& e = r.add("PoseNode");
            // The pose names its nodes by id inside the record; no connection is written for them.
            e.add("Node", {node->id});
            e.add("Matrix", {matrix16(matrix)});
        }
    }

    Record takes("Takes");
    takes.add("Current", {""});
    I64 sceneStop = 0;
    // Layers, curve nodes and curves are reached through their stack, so a layer that was never
    // put into one is not written.
    for (const auto& stack : stacks_) {
        // The range starts inverted, so the first key sets both ends. If no key turns up, start
        // stays above stop and the range becomes 0 to 0 after the loop.
        I64 start = std::numeric_limits<I64>::max(), stop = std::numeric_limits<I64>::min();
        for (const AnimLayer* layer : stack->layers) {
            // Importers expect a nested block in every object, even an empty one.
            w.object("AnimationLayer", layer->id, layer->name, "AnimLayer", "").add("Properties70");
            // The stack's own record follows after its layers, once its time range is known.
            // Connections name ids, so the order of the records does not matter to them.
            w.connect(layer->id, stack->id);
            for (const AnimCurveNode* cn : layer->curveNodes) {
                Record& r = w.object("AnimationCurveNode", cn->id, cn->name, "AnimCurveNode", "");
                Record& p = r.add("Properties70");
                for (std::size_t c = 0; c < cn->channels.size(); ++c)
                    p.children.push_back(prop("d|" + cn->channels[c], "Number", "", "A", {cn->defaults[c]}));
                // Two links are needed: one puts the curve node into its layer, the other ties it
                // to the property it drives.
                w.connect(cn->id, layer->id);
                w.connect(cn->id, cn->target->id, cn->property);
                for (std::size_t c = 0; c < cn->curves.size(); ++c) {
                    const AnimCurve* curve = cn->curves[c];
                    if (!curve) continue;
                    const std::size_t n = curve->times.size();
                    Record& k = w.object("AnimationCurve", curve->id, curve->name, "AnimCurve", "");
                    k.add("Default", {cn->defaults[c]});
                    k.add("KeyVer", {I32(4008)});
                    // Times and values pair up by position. addKey keeps the times sorted, so
                    // front() and back() below are the first and last key.
                    k.add("KeyTime", {curve->times});
                    k.add("KeyValueFloat", {curve->values});
                    // One shared attribute for all keys: linear, auto tangents, weights 1/3.
                    k.add("KeyAttrFlags", {std::vector<I32>{0x104}});
                    constexpr I32 kWeightsOneThird = 0x0D050D05;
                    // The array holds floats, so the integer's bits are copied unchanged; a
                    // conversion would store a different pattern.
                    float packed;
                    std::memcpy(&packed, &kWeightsOneThird, sizeof(packed));
                    k.add("KeyAttrDataFloat", {std::vector<float>{0.f, 0.f, packed, 0.f}});
                    // Says how many keys use the single attribute entry: 30 keys give 30, while
                    // the flags array still has one element.
                    k.add("KeyAttrRefCount", {std::vector<I32>{I32(n)}});
                    // The name must match the d| property written with the curve node, or the
                    // curve would drive nothing.
                    w.connect(curve->id, cn->id, "d|" + cn->channels[c]);
                    if (n) start = std::min(start, curve->times.front()), stop = std::max(stop, curve->times.back());
                }
            }
        }
        if (start > stop) start = stop = 0;
        // Starts at 0, so the scene's end never falls below 0, even if all keys lie at negative
        // times.
        sceneStop = std::max(sceneStop, stop);
        Record& r = w.object("AnimationStack", stack->id, stack->name, "AnimStack", "");
        Record& p = r.add("Properties70");
        for (const char* key : {"LocalStart", "ReferenceStart"}) p.children.push_back(timeProp(key, start));
        for (const char* key : {"LocalStop", "ReferenceStop"}) p.children.push_back(timeProp(key, stop));
        Record& take = takes.add("Take", {stack->name});
        take.add("FileName", {stack->name + ".tak"});
        // The take repeats the name and range of the stack record, so the two have to change
        // together.
        take.add("LocalTime", {start, stop});
        take.add("ReferenceTime", {start, stop});
    }

    std::vector<Record> top;
    top.push_back(headerExtension());
    top.push_back(Record("FileId", {RawBytes{std::string("\x28\xb3\x2a\xeb\xb6\x24\xcc\xc2\xbf\xc8\xb0\x2a\xa9\x2b\xfc\xf1", 16)}}));
    // The same fixed moment as the header's CreationTimeStamp, so the output does not depend on
    // when it is written.
    top.push_back(Record("CreationTime", {"1970-01-01 10:00:00:000"}));
    top.push_back(Record("Creator", {"Velkora"}));
    top.push_back(globalSettings(*this, sceneStop));

    Record documents("Documents");
    documents.add("Count", {I32(1)});
    // The next unused id serves the document without being taken from the counter: if the last
    // object is 40, its companion may be 41 and the document gets 42.
    Record& document = documents.add("Document", {I64(nextId_), name_, "Scene"});
    Record& dp = document.add("Properties70");
    dp.children.push_back(prop("SourceObject", "object", "", "", {}));
    // The stack created first is the active one; a scene without animations gives an empty name.
    dp.children.push_back(prop("ActiveAnimStackName", "KString", "", "", {stacks_.empty() ? "" : stacks_.front()->name}));
    // Matches the id that the Scene constructor gives the root.
    document.add("RootNode", {I64(0)});
    top.push_back(std::move(documents));
    top.push_back(Record("References"));

    Record definitions("Definitions");
    definitions.add("Version", {I32(100)});
    // Starts at 1 for the global settings, which are not in counts. Two Model records and one
    // Geometry give 1 + 2 + 1 = 4.
    int total = 1;
    for (const auto& [type, count] : w.counts) total += count;
    definitions.add("Count", {I32(total)});
    definitions.add("ObjectType", {"GlobalSettings"}).add("Count", {I32(1)});
    // The map iterates in name order, so the types come out in the same order each time.
    for (const auto& [type, count] : w.counts) definitions.add("ObjectType", {type}).add("Count", {I32(count)});
    top.push_back(std::move(definitions));

    // Empties the writer, so nothing may be added through it from here on.
    top.push_back(std::move(w.objects));
    top.push_back(std::move(w.connections));
    top.push_back(std::move(takes));
    return top;
}

}  // namespace velkora::fbx
