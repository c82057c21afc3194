// SPDX-License-Identifier: GPL-3.0-or-later
// Chrome for Testing's JSON answers in the shapes a broken or hostile network gives, as text,
// for the stand-ins and the benchmark.
#pragma once

#include <cstddef>
#include <string>

// The answer per build with entries of other builds before the one of `driver`
// (MAJOR.MINOR.BUILD.PATCH), each with its zips for five platforms, about `bytes` long.
std::string answerOfManyBuilds(const std::string& driver, std::size_t bytes);

// answer[group][key] holding arrays nested `depth` deep.
std::string deeplyNestedAnswer(const std::string& group, const std::string& key, std::size_t depth);

// answer[group][key] an object of `members` numbers.
std::string wideAnswer(const std::string& group, const std::string& key, std::size_t members);
