#pragma once
// Writing a prepared avatar into the output folder as the export request asks: the
// avatar scene under "avatar" with its textures and "model.json", and, each on
// request, blendshape sets, haircuts and outfits inside the avatar's file or in
// folders of their own named after them.

#include <string>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// The record is read only; every change is made on copies. Names listed in the
// request become folders through relativePathOfName ("set/a" is a subfolder); one that
// is not a safe relative name is skipped with a WARNING. Each folder belongs to one
// asset: a blendshape set, haircut or outfit whose folder is "avatar" or one already
// written (or lies inside or around one), and an embedded haircut or outfit whose
// textures would take the names of another one's, is skipped with a WARNING naming
// both. A folder that cannot be created, or a file that cannot be written, fails a
// check naming the path.
void exportAvatar(const ExportParameters& request, const AvatarData& avatarData, const std::string& outputFolder);

}  // namespace velkora
