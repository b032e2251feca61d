#include "body_context.h"
#include "velkora/demo_resources/demo_resources.h"

namespace velkora::demo {

// The body resources have one size only; options select the networks' channel counts.
void addBodyResources(ResourceSet& out, const DemoOptions&) {
    const BodyContext context = buildBodyContext();
    addTemplateFolders(out, context);
    addBodyShapeModels(out, context);
    addHaircuts(out, context);
    addOutfits(out, context);
    addBlendshapeSet(out, context);
    addShapeModification(out, context);
    addWatermark(out);
}

}  // namespace velkora::demo
