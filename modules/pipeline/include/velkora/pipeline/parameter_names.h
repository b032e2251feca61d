#pragma once
// How names read from the parameter files become paths.
//
// Haircut, outfit, blendshape-set, shape-modification, watermark and texture names are
// kept as the user wrote them: a nested list {"set": ["a"]} names "set/a" (joinListKey),
// and a name written "set\\a" stays "set\\a". The records, the resource look-ups (the
// store splits names at either separator) and "model.json" use that text unchanged.
//
// A name becomes a file or folder only through relativePathOfName, which splits it at
// either separator and joins the components with joinPath, and only once
// isSafeRelativeName accepted it. The parameter readers already drop, with a WARNING,
// each name of a file or folder to be (haircuts, outfits, blendshape sets, shape
// modifications, templates, the level of detail) that the helper refuses, so no kept
// name reaches outside the folder it is joined to.

#include <string>

namespace velkora {

// isSafeRelativeName(name); a refused name logs a WARNING quoting it, e.g.
// Ignoring unsafe haircut name "../x".
bool acceptParameterName(const std::string& name, const char* kind);

// The name's components joined with the native separator: "set\\a" and "set/a" both
// give "set/a". The name must pass isSafeRelativeName (failed check otherwise).
std::string relativePathOfName(const std::string& name);

// The key of a listed name in the avatar's records and in the names of its files: the
// whole name, its components joined with "/" ("set\\a" and "set/a" both give "set/a"),
// so that "a/bob" and "b/bob" stay two assets.
std::string keyOfName(const std::string& name);

}  // namespace velkora
