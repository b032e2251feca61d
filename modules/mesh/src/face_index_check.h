#pragma once
// Face indices come from outside files: an index past the vertices would make the
// clean-up functions write out of bounds, so they are checked before any change.

#include <cstddef>
#include <vector>

#include "velkora/core/check.h"

namespace velkora {

inline void checkFaceIndices(const std::vector<std::vector<size_t>>& faces, size_t vertexCount) {
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t index : faces[f])
            VK_CHECK_LT(index, vertexCount) << "face " << f << " refers to a missing vertex";
}

}  // namespace velkora
