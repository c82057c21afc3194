// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting, bounded by the clock, for something another thread or process does. Unlike QTRY_*,
// a condition that was true once counts, even if it is false again by the end.
#pragma once

#include <chrono>
#include <functional>

// Evaluates `done` until it is true or `bound` has passed, handling the events of this thread
// between the evaluations. True as soon as one evaluation was true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
