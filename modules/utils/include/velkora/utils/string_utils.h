#pragma once
// Byte-wise, case-sensitive text helpers; no locale is applied.

#include <string>
#include <vector>

namespace velkora {

bool contains(const std::string& text, const std::string& part);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

// Tokens of text between runs of any character of delimiters (a set); no empty
// tokens. Like a C tokenizer, both strings end at their first NUL.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

// text without leading and trailing characters of the set; inner ones remain.
std::string trim(const std::string& text, const std::string& characters);

}  // namespace velkora
