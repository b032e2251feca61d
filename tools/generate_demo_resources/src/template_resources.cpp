// templates/SUBTYPE: the full-body template, its skeleton and animation, the NICP and
// haircut templates, the atlas masks, two levels of detail and the gender textures.

#include "body_context.h"
#include "resource_bytes.h"
#include "velkora/core/resource_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

namespace names = resource_names::templates;

struct Subtype {
    const char* name;
    const ShapedBody* body;
    std::vector<const char*> genders;  // the gender folders its runs read
};

void addTemplateFolder(ResourceSet& out, const BodyContext& c, const Subtype& subtype) {
    const Mannequin& m = *c.mannequin;
    const ShapedBody& body = *subtype.body;
    const std::string folder = joinPath(names::kFolder, subtype.name);
    const std::vector<float> weights(m.vertices.size(), 1.f);
    out[joinPath(folder, names::kFullBody)] = plyBytes(body.vertices, &m.faces, &m.uvMapping, &weights);
    // Haircuts are modelled once on the rest mannequin, whose head every subtype shares.
    out[joinPath(folder, names::kHaircuts)] = plyBytes(m.vertices);
    const std::vector<cv::Point3f> nicp(body.vertices.begin(), body.vertices.begin() + long(m.nicpVertexCount));
    out[joinPath(folder, names::kNicp)] = plyBytes(nicp, &m.nicpFaces, nullptr, &m.nicpWeights);
    out[joinPath(folder, names::kLodFolder, "LOD0.ply")] = plyBytes(body.vertices, &m.faces, &m.uvMapping);
    out[joinPath(folder, names::kLodFolder, "LOD1.ply")] = plyBytes(body.vertices, &c.coarseFaces, &c.coarseUv);

    ModelData model;
    model.vertices = body.vertices;
    model.faces = m.faces;
    model.links = m.links;
    addSkinnedGltf(out, folder, names::kSkeleton, names::kSkeletonBuffer, names::kAnimations, model, body.nodes,
                   {c.animation});

    for (const auto& [file, bytes] : c.templateImages) out[joinPath(folder, file)] = bytes;
    for (const char* gender : subtype.genders)
        for (const auto& [file, bytes] : c.genderImages.at(gender)) out[joinPath(folder, gender, file)] = bytes;
}

}  // namespace

void addTemplateFolders(ResourceSet& out, const BodyContext& c) {
    // "female" and "male" runs always read their own gender; "mobile" runs may read either.
    for (const Subtype& s : {Subtype{"female", &c.female, {"female"}}, Subtype{"male", &c.male, {"male"}},
                             Subtype{"mobile", &c.neutral, {"female", "male"}}})
        addTemplateFolder(out, c, s);
}

}  // namespace velkora::demo
