/*
 * Gives the type code of a property's value and finds a child record by name.
 */
#include "velkora/fbx/fbx_record.h"

namespace velkora::fbx {

char Property::typeCode() const {
    // Indexed by the variant's alternative, so the order must follow PropertyValue; the assert
    // catches only a changed count.
    static constexpr char codes[] = {'C', 'Y', 'I', 'L', 'F', 'D', 'S', 'R', 'b', 'i', 'l', 'f', 'd'};
    static_assert(sizeof(codes) == std::variant_size_v<PropertyValue>);
    return codes[value.index()];
}

const Record* Record::find(const std::string& n) const {
    for (const Record& child : children)
        if (child.name == n) return &child;
    return nullptr;
}

}  // namespace velkora::fbx
