// Browser steps run off the GUI thread while it keeps attending to its events: the windows
// repaint, log lines arrive, a close or a request to end is taken at once, and meanwhile the
// input meant for the window waiting on the step waits: once nothing waits on a step any more, it
// is delivered in the order it came, as if the GUI thread had run the step itself.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace browser_steps {

// A thread of its own that runs the steps given to it one after the other. A browser session
// ends with the thread that started it, so the thread stays until it is let go and the steps
// given so far have run.
class StepThread {
public:
    StepThread();
    ~StepThread();  // lets it go; does not wait for it
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    void post(std::function<void()> step);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

// Runs the step on the thread; meanwhile the GUI thread attends to its events, and the input
// meant for the window of `widget` (with everything in it) waits. True once the step has run;
// false as soon as the program ends first (the step runs on, and must own what it uses).
bool runWhileAttending(StepThread& thread, std::function<void()> step, QWidget* widget);

// Attends to the GUI thread's events, the input meant for the window of `widget` waiting, until
// `done` says so; `done` is asked again after each event, and wake() makes the loop look at once.
void attendUntil(const std::function<bool()>& done, QWidget* widget);
void wake();

// The program's end has begun: every wait returns, and no new step waits for anything.
void beginEnding();
bool ending();

// How many steps are running or waiting to run on any StepThread.
int stepsUnderWay();

}  // namespace browser_steps
