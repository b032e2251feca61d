#pragma once
// Says what in a parameter file the readers will not use, one WARNING line each,
// naming the file and the key: keys not known at their level, values of the wrong
// kind, names outside their fixed set. The readers apply the file on their own and
// keep their defaults for all of these; this only tells the user.

#include <map>
#include <string>
#include <vector>

#include <json/value.h>

namespace velkora {

// What a member must hold. `choices` (text, names, textList) lists its accepted
// values; the empty one and those spelt with a prefix ("plus/age") are accepted but
// not listed.
struct ParameterRule {
    // names: an array of names or an object of nested lists; textList: an array only;
    // weights: a number or an object of them (parseFloatMap).
    enum Kind { boolean, text, number, integer, integerOrText, color, size, names, textList, weights, object };

    ParameterRule(Kind kind = text) : kind(kind) {}
    ParameterRule(Kind kind, std::vector<std::string> choices, std::string ifOther)
        : kind(kind), choices(std::move(choices)), ifOther(std::move(ifOther)) {}
    // An object holding these members.
    explicit ParameterRule(const std::map<std::string, ParameterRule>* members) : kind(object), members(members) {}

    Kind kind;
    std::vector<std::string> choices;
    std::string ifOther;  // what the reader does with a value that is not one of the choices
    const std::map<std::string, ParameterRule>* members = nullptr;
};
using ParameterRules = std::map<std::string, ParameterRule>;

// Checks the members of object (at the top level when path is empty, else under that
// key path, e.g. "haircuts") against rules; file names the file in each warning.
void checkParameterMembers(const Json::Value& object, const ParameterRules& rules, const std::string& path,
                           const std::string& file);

// "<file>: <text>" at WARNING.
void warnAboutParameterFile(const std::string& file, const std::string& text);

// How a warning names a value: the string "yes", the number 3, an array, ...
std::string describeJsonValue(const Json::Value& value);

}  // namespace velkora
