// Browser steps run off the GUI thread while it goes on handling its events: the windows repaint,
// log lines arrive, a close or a request to end is taken at once. Input meant for the window that
// waits on a step is held and delivered, in order, once nothing waits on a step any more.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace browser_steps {

// A thread with an event loop of its own that runs the steps given to it one after the other.
// On Linux a browser ends with the thread that started it: the thread ends only once it is
// destroyed and the steps given so far have run.
class StepThread {
public:
    StepThread();
    ~StepThread();  // the thread ends after the steps given so far; does not wait for them
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    void post(std::function<void()> step);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

// Runs the step on the thread and handles the GUI thread's events until it has run, the input
// meant for the window of `widget` held. True once the step has run; false as soon as the
// program's end begins first (the step runs on, and must own what it uses).
bool runOffGuiThread(StepThread& thread, std::function<void()> step, QWidget* widget);

// Handles the GUI thread's events, the input meant for the window of `widget` held, until `done`
// says so; `done` is asked again after each event, and wake() makes the loop ask at once.
void processEventsUntil(const std::function<bool()>& done, QWidget* widget);
void wake();

// How many steps are running or waiting to run on any StepThread.
int stepsUnderWay();

}  // namespace browser_steps
