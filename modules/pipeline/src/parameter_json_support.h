#pragma once
// What the two parameter-file readers share beyond the public JSON readers; the
// intermediate-data reader parses its JSON files the same way.

#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>

#include <json/value.h>

namespace velkora {

// Opens a parameter file; one that does not open (a folder included) logs "Cannot
// open the file " with the path and the system's reason at WARNING and gives false.
bool openParameterFile(const std::string& path, std::ifstream& in);

// Parses text into root; false, with "line L, column C: " and the reader's first
// message in errors, when it does not parse, nesting deeper than the reader's limit
// included.
bool parseJsonText(const std::string& text, bool collectComments, Json::Value& root, std::string& errors);

// Parses the stream with comments collected. Text that does not parse logs one
// WARNING, "Cannot parse json configuration file " with file, the line and column and
// the reader's message, and gives false.
bool readParameterJson(std::istream& in, Json::Value& root, const std::string& file);

// value as a float when convertible to a real and inside the float range; a number
// beyond it (finite in JSON, infinite as a float) logs a WARNING naming key and gives false.
bool readFloatParameter(const Json::Value& value, const std::string& key, float& out);

// JsonCpp 1.9 raises its type errors (a lookup in an array, a string read as a
// boolean) as Json::LogicError, which is no std::runtime_error; the entry point ends
// the run on a runtime error with its own exit code, so they are raised as one.
template <typename Body>
void runWithJsonErrorsAsRuntimeErrors(Body&& body) {
    try {
        body();
    } catch (const Json::Exception& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace velkora
