#pragma once
// Small JSON readers that the computation and the export parameter files share.
// "Convertible" is JsonCpp's own isConvertibleTo test (a number, a boolean or null is
// a real and, within range, an integer; any scalar is a string). JsonCpp visits object
// members byte-wise by name, which is why, of several accepted spellings of one key,
// the one that sorts last wins. Names follow the rule of parameter_names.h.

#include <limits>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

namespace velkora {

// A colour nobody asked for: blue, green, red and the fourth component all NaN.
inline const cv::Scalar kUnsetColor = cv::Scalar::all(std::numeric_limits<double>::quiet_NaN());

// The largest texture size a parameter file may ask for.
inline const cv::Size kMaxParameterTextureSize{4096, 4096};

// {"blue", "green", "red"}, or an array whose first three entries are blue, green and
// red, into (blue, green, red, 0), each in single precision. The colour changes only
// when exactly three convertible components were read (an array entry that is not
// convertible leaves its channel 0); one beyond the float range keeps the colour with
// a WARNING.
void parseColor(const Json::Value& value, cv::Scalar& color);

// An object's "width" and "height", both integers above 0, each capped by maxSize;
// anything else leaves size unchanged.
void parseTextureSize(const Json::Value& value, cv::Size& size, cv::Size maxSize);

// Appends names, never clears: an array's string-convertible entries as
// joinListKey(prefix, text), in order; an object's members (but one named skipName)
// recursively under joinListKey(prefix, member name). Lone scalars add nothing.
void parseNameList(const Json::Value& value, std::vector<std::string>& list, const std::string& prefix,
                   const std::string& skipName);

// Numbers under a tree of objects into map, keyed by the joined member names (the
// empty name included); a later value replaces an earlier one of the same key. Arrays
// and strings are ignored; a number beyond the float range is left out with a WARNING.
void parseFloatMap(const Json::Value& value, std::map<std::string, float>& map, const std::string& prefix);

// name when prefix is empty, else joinPath(prefix, name).
std::string joinListKey(const std::string& prefix, const std::string& name);

}  // namespace velkora
