/*
 * Maps physical units to their names and back through the one table physicalUnitsNames.
 */
#include "velkora/core/types.h"

#include <glog/logging.h>

#include <iterator>

namespace velkora {

std::string physicalUnitsToString(int units) {
    if (units < 0 || units >= static_cast<int>(std::size(physicalUnitsNames))) {
        LOG(ERROR) << "invalid physical units: " << units;
        return std::string();
    }
    return physicalUnitsNames[units];
}

PhysicalUnits physicalUnitsFromString(const std::string& name) {
    const int index = findName(physicalUnitsNames, name);
    // An unknown name becomes the unit with value 0, without a log line, so callers cannot tell
    // the two apart.
    return static_cast<PhysicalUnits>(index < 0 ? 0 : index);
}

}  // namespace velkora
