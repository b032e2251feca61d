/*
 * Walks a parsed parameter file beside a table of rules and warns about whatever does not match.
 * Checking alternates between two levels: one matches the members of an object to rules by key,
 * the other tests a single value and goes back to the first for a nested object. The dotted key
 * path grows on the way down, so a warning names the exact place. Nothing is changed or returned;
 * warnings are the only result.
 */
#include "parameter_file_check.h"

#include <algorithm>

#include <glog/logging.h>

#include "velkora/core/user_warning.h"

namespace velkora {
namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : ", ") + words[i];
    return text;
}

// At the top level the path is empty and the name stands alone; below it, "haircuts" and "list"
// give "haircuts.list".
std::string keyPath(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

// Tests one value against one rule. It is made for a single call of run and carries the file and
// key that its warnings name.
class MemberCheck {
public:
    MemberCheck(const std::string& file, const std::string& key) : file_(file), key_(key) {}

    void run(const Json::Value& v, const ParameterRule& rule) const {
        // null is what the readers take for "not given".
        if (v.isNull()) return;
        // Kinds are tested by convertibility, not by exact type, so the number 42 passes as text
        // and is compared with the choices as "42".
        switch (rule.kind) {
            case ParameterRule::boolean:
                if (!v.isConvertibleTo(Json::booleanValue)) wrongKind(v, "true or false");
                break;
            case ParameterRule::text:
                if (!v.isConvertibleTo(Json::stringValue))
                    wrongKind(v, "a string");
                else
                    checkChoice(v.asString(), rule);
                break;
            case ParameterRule::number:
                if (!v.isConvertibleTo(Json::realValue)) wrongKind(v, "a number");
                break;
            case ParameterRule::integer:
                if (!v.isConvertibleTo(Json::intValue)) wrongKind(v, "a whole number");
                break;
            case ParameterRule::integerOrText:
                if (!v.isConvertibleTo(Json::intValue) && !v.isConvertibleTo(Json::stringValue))
                    wrongKind(v, "a whole number or a string");
                break;
            case ParameterRule::color:
                checkColor(v);
                break;
            case ParameterRule::size:
                checkSize(v);
                break;
            case ParameterRule::names:
                checkNames(v, rule, key_);
                break;
            case ParameterRule::textList:
                // The array test comes first because checkNames would also accept an object and
                // descend into it, which this kind does not allow.
                if (v.isArray())
                    checkNames(v, rule, key_);
                else
                    wrongKind(v, "a list of names ([\"a\", \"b\"])");
                break;
            case ParameterRule::weights:
                checkWeights(v, key_);
                break;
            case ParameterRule::object:
                // A rule without a member table accepts any object and leaves its contents
                // unchecked.
                if (!v.isObject())
                    wrongKind(v, "an object");
                else if (rule.members)
                    checkParameterMembers(v, *rule.members, key_, file_);
                break;
        }
    }

private:
    void warn(const std::string& key, const std::string& text) const {
        warnAboutParameterFile(file_, "\"" + key + "\" " + text);
    }
    // Without a key of its own the warning names key_; the nested checks pass the deeper path they
    // have reached. A result reads: "haircuts.x" must be a number, not the string "yes"; it is
    // ignored.
    void wrongKind(const Json::Value& v, const std::string& wanted, const std::string& key = std::string()) const {
        warn(key.empty() ? key_ : key, "must be " + wanted + ", not " + describeJsonValue(v) + "; it is ignored");
    }
    void checkChoice(const std::string& text, const ParameterRule& rule, const std::string& key = std::string()) const {
        // An empty list of choices means that any text is accepted.
        if (rule.choices.empty() || std::count(rule.choices.begin(), rule.choices.end(), text)) return;
        std::vector<std::string> shown;
        for (const std::string& choice : rule.choices)
            if (!choice.empty() && choice.find('/') == std::string::npos) shown.push_back(choice);
        warn(key.empty() ? key_ : key,
             "has the unknown value \"" + text + "\" (known: " + joined(shown) + "); " + rule.ifOther);
    }
    // As parseColor counts: exactly three components that are numbers.
    void checkColor(const Json::Value& v) const {
        int count = 0;
        if (v.isObject()) {
            for (const char* channel : {"blue", "green", "red"})
                count += v.isMember(channel) && v[channel].isConvertibleTo(Json::realValue);
        } else if (v.isArray()) {
            // Counting rather than stopping at three lets a surplus show: [1, 2] counts 2 and [1,
            // 2, 3, 4] counts 4, and both are reported.
            for (const Json::Value& c : v) count += c.isConvertibleTo(Json::realValue);
        }
        if (count != 3) wrongKind(v, "a colour ({\"blue\": b, \"green\": g, \"red\": r} or [b, g, r])");
    }
    void checkSize(const Json::Value& v) const {
        const auto positive = [&](const char* side) {
            return v.isMember(side) && v[side].isConvertibleTo(Json::intValue) && v[side].asInt() > 0;
        };
        // The object test must stay first, since looking up a member is an error in JsonCpp on a
        // value such as a number or a string. Likewise positive tests convertibility before it
        // calls asInt.
        if (!v.isObject() || !positive("width") || !positive("height"))
            wrongKind(v, "a size ({\"width\": w, \"height\": h}, both above 0)");
    }
    // An array of names, or an object whose members hold such lists (nested names).
    void checkNames(const Json::Value& v, const ParameterRule& rule, const std::string& key) const {
        if (v.isArray()) {
            for (const Json::Value& name : v) {
                // Containers are sorted out before asString, which throws for them.
                if (name.isObject() || name.isArray())
                    wrongKind(name, "a name", key);
                else
                    checkChoice(name.asString(), rule, key);
            }
        } else if (v.isObject()) {
            // Each level adds its name to the path, so a wrong entry in {"a": {"b": ["x"]}} under
            // "haircuts" is reported at "haircuts.a.b".
            for (auto it = v.begin(); it != v.end(); ++it) checkNames(*it, rule, keyPath(key, it.name()));
        } else if (!v.isNull()) {
            wrongKind(v, "a list of names ([\"a\", \"b\"])", key);
        }
    }
    void checkWeights(const Json::Value& v, const std::string& key) const {
        if (v.isObject()) {
            for (auto it = v.begin(); it != v.end(); ++it) checkWeights(*it, keyPath(key, it.name()));
        } else if (!v.isConvertibleTo(Json::realValue) && !(v.isArray() && v.empty())) {
            wrongKind(v, "a number or an object of numbers", key);
        }
    }

    // A reference, so the string given to the constructor must outlive this object.
    const std::string& file_;
    std::string key_;
};

}  // namespace

void warnAboutParameterFile(const std::string& file, const std::string& text) {
    VK_USER_WARNING() << file << ": " << text;
}

std::string describeJsonValue(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::booleanValue:
            return value.asBool() ? "true" : "false";
        case Json::stringValue:
            return "the string \"" + value.asString() + "\"";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
        // Only the number types are left here, and asString can print each of them.
        default:
            return "the number " + value.asString();
    }
}

void checkParameterMembers(const Json::Value& object, const ParameterRules& rules, const std::string& path,
                           const std::string& file) {
    // Iterating an array would yield members with empty names, each reported as an unknown key, so
    // other types are left to the caller.
    if (!object.isObject()) return;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.name();
        const auto rule = rules.find(name);
        // An unknown key gets one warning and its value is not entered, so nothing nested below it
        // is reported.
        if (rule == rules.end()) {
            warnAboutParameterFile(file, "unknown key \"" + name + "\"" + (path.empty() ? "" : " in \"" + path + "\"") +
                                             "; it is ignored");
            continue;
        }
        MemberCheck(file, keyPath(path, name)).run(*it, rule->second);
    }
}

}  // namespace velkora
