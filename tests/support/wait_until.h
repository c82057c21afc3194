// Waiting for something that happens on another thread or in another process, bounded by the
// clock. Unlike QTRY_*, the condition's answer is taken once: a condition that held and then no
// longer holds (a request arrives after every earlier one was answered) counts as having held.
#pragma once

#include <chrono>
#include <functional>

// Evaluates `done` until it is true or `bound` has passed, handling the events of this thread
// between the evaluations. True as soon as one evaluation was true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
