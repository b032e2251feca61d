#pragma once
// Base64 text of a byte buffer: URL-safe alphabet ("-", "_"), "=" padding, no line breaks.

#include <cstddef>
#include <string>

namespace velkora {

std::string encodeBase64(const void* data, std::size_t length);

}  // namespace velkora
