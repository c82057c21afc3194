// SPDX-License-Identifier: GPL-3.0-or-later
// Browser steps run off the GUI thread, which goes on handling its events meanwhile.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace browser_steps {

// A thread with its own event loop that runs its steps in order. It ends once destroyed and
// done with the steps posted so far (on Linux a browser ends with its thread).
class StepThread {
public:
    StepThread();
    ~StepThread();  // does not wait for the steps
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    void post(std::function<void()> step);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

// Handles events until the step has run, the input for `widget`'s window queued. False when
// the program's end comes first; the step runs on, so it must own what it uses.
bool runOffGuiThread(StepThread& thread, std::function<void()> step, QWidget* widget);

// The same until `done`, asked after each event; wake() has it asked at once.
void processEventsUntil(const std::function<bool()>& done, QWidget* widget);
void wake();

// Steps running or waiting, on every StepThread.
int stepsUnderWay();

}  // namespace browser_steps
