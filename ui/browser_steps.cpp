#include "ui/browser_steps.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace browser_steps {

namespace {

std::atomic<bool> endingBegun{false};
std::atomic<int> stepCount{0};

// Input that would reach a window, a mouse move and hovering aside.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// While it exists, the window and everything in it takes no input; dialogs of their own (not
// inside the window) still do.
class InputBlock : public QObject {
public:
    explicit InputBlock(QWidget* window) : window_(window ? window->window() : nullptr)
    {
        if (window_)
            QApplication::instance()->installEventFilter(this);
    }
    ~InputBlock() override
    {
        if (window_)
            QApplication::instance()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!window_ || !isUserInput(event->type()) || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        return widget->window() == window_;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace

struct StepThread::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> steps;
    bool letGo = false;

    void run()
    {
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return letGo || !steps.empty(); });
                if (steps.empty())
                    return;
                step = std::move(steps.front());
                steps.pop_front();
            }
            try {
                step();
            } catch (...) {
                // A step keeps its own failures; nothing may escape the thread.
            }
            --stepCount;
            wake();
        }
    }
};

StepThread::StepThread() : queue_(std::make_shared<Queue>())
{
    std::thread([queue = queue_] { queue->run(); }).detach();
}

StepThread::~StepThread()
{
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->letGo = true;
    queue_->changed.notify_all();
}

void StepThread::post(std::function<void()> step)
{
    ++stepCount;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->steps.push_back(std::move(step));
    queue_->changed.notify_all();
}

void wake()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] {}, Qt::QueuedConnection);
}

void attendUntil(const std::function<bool()>& done, QWidget* window)
{
    InputBlock block(window);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool runWhileAttending(StepThread& thread, std::function<void()> step, QWidget* window)
{
    if (ending())
        return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    thread.post([step = std::move(step), ran] {
        struct MarkRan {
            std::atomic<bool>& ran;
            ~MarkRan() { ran = true; }
        } markRan{*ran};
        step();
    });
    attendUntil([&ran] { return ran->load() || ending(); }, window);
    return ran->load();
}

void beginEnding()
{
    endingBegun = true;
}

bool ending()
{
    return endingBegun.load();
}

int stepsUnderWay()
{
    return stepCount.load();
}

}  // namespace browser_steps
