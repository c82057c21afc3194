// The written form of cookie files: the compact one-line JSON that Python's json.dumps prints.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// Pure ASCII: ", " and ": " separators, \uXXXX escapes (lowercase hex) for everything outside
// blank..tilde, shortest round-trip floats. Throws std::invalid_argument for text that is not
// UTF-8 and for binary values, which JSON cannot express.
std::string toWrittenForm(const nlohmann::ordered_json& value);
