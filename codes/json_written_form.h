// SPDX-License-Identifier: GPL-3.0-or-later
// The written form of cookie files: one line of JSON as Python's json.dumps prints it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// ASCII: ", " and ": " separators, lowercase \uXXXX outside blank..tilde, shortest floats.
// Throws std::invalid_argument for text that is not UTF-8 and for binary values.
std::string toWrittenForm(const nlohmann::ordered_json& value);
