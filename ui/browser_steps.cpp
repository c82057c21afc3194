#include "ui/browser_steps.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace browser_steps {

namespace {

std::atomic<bool> endingBegun{false};
std::atomic<int> stepCount{0};

// What a person gives a window: the input that waits while a step runs.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// A copy of the input to deliver later, as it came (spontaneous, from the system); none for a
// drag, which cannot wait: it is refused.
std::unique_ptr<QEvent> copyOf(const QEvent* event)
{
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return std::make_unique<QMouseEvent>(*static_cast<const QMouseEvent*>(event));
        case QEvent::Wheel:
            return std::make_unique<QWheelEvent>(*static_cast<const QWheelEvent*>(event));
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return std::make_unique<QKeyEvent>(*static_cast<const QKeyEvent*>(event));
        case QEvent::InputMethod:
            return std::make_unique<QInputMethodEvent>(
                *static_cast<const QInputMethodEvent*>(event));
        case QEvent::ContextMenu:
            return std::make_unique<QContextMenuEvent>(
                *static_cast<const QContextMenuEvent*>(event));
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return std::make_unique<QTouchEvent>(*static_cast<const QTouchEvent*>(event));
#if QT_CONFIG(tabletevent)  // not in every build of Qt
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return std::make_unique<QTabletEvent>(*static_cast<const QTabletEvent*>(event));
#endif
        default:
            return nullptr;
    }
}

bool isHover(const QEvent* event)
{
    return event->type() == QEvent::MouseMove
           && static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton;
}

// While the GUI thread waits on a step, the input meant for the waiting window (the window itself
// and everything in it) is held, in order, and delivered once the thread is back where nothing
// waits on a step: as if the thread had been busy with the step itself, and the system had kept
// the input for it. A close, and everything else, is taken at once. Dialogs of their own (not
// inside the window) take their input as ever.
class HeldInput : public QObject {
public:
    static HeldInput& instance()
    {
        static auto* held = new HeldInput;
        return *held;
    }

    void stepBegins(QWidget* widget)
    {
        if (stepsWaitedOn_++ == 0 && held_.empty() && widget)
            window_ = widget->window();
        watch();
    }

    void stepEnds()
    {
        if (--stepsWaitedOn_ == 0 && !held_.empty())
            postDelivery();
        stopWatchingWhenIdle();
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!window_ || !isUserInput(event->type()) || !meantForWindow(receiver))
            return false;
        // Nothing waits, or this is what is being delivered now.
        if (stepsWaitedOn_ == 0 && (held_.empty() || delivering_))
            return false;
        if (isHover(event) && held_.empty())
            return false;
        if (!ending()) {
            if (auto copy = copyOf(event))
                held_.push_back({receiver, std::move(copy)});
            if (stepsWaitedOn_ == 0)
                postDelivery();
        }
        return true;
    }

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    bool meantForWindow(QObject* receiver) const
    {
        if (receiver->isWindowType())
            return receiver == window_->windowHandle();
        return receiver->isWidgetType() && static_cast<QWidget*>(receiver)->window() == window_;
    }

    // A modal dialog over the window: input delivered to it now is dropped, as the window drops
    // what reaches it while it is blocked.
    bool windowBlocked() const
    {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal->window() != window_;
    }

    void postDelivery()
    {
        if (deliveryPosted_)
            return;
        deliveryPosted_ = true;
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }

    void deliver()
    {
        deliveryPosted_ = false;
        if (stepsWaitedOn_ > 0 || ending())
            return;
        if (delivering_) {
            // Within the delivery of earlier input, which opened a dialog.
            if (windowBlocked())
                held_.clear();
            return;
        }
        delivering_ = true;
        while (!held_.empty() && !ending()) {
            Held next = std::move(held_.front());
            held_.pop_front();
            if (!next.receiver || windowBlocked())
                continue;
            postDelivery();  // looks at the rest should this input open a dialog
            // As the system delivered it: spontaneous, through the application's filters.
            QCoreApplication::instance()->notify(next.receiver, next.event.get());
        }
        delivering_ = false;
        stopWatchingWhenIdle();
    }

    void watch()
    {
        if (watching_)
            return;
        watching_ = true;
        QCoreApplication::instance()->installEventFilter(this);
    }

    void stopWatchingWhenIdle()
    {
        if (!watching_ || stepsWaitedOn_ > 0 || !held_.empty() || delivering_)
            return;
        watching_ = false;
        QCoreApplication::instance()->removeEventFilter(this);
    }

    QPointer<QWidget> window_;
    int stepsWaitedOn_ = 0;
    std::deque<Held> held_;
    bool delivering_ = false;
    bool deliveryPosted_ = false;
    bool watching_ = false;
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

void attendUntil(const std::function<bool()>& done, QWidget* widget)
{
    struct Waiting {
        explicit Waiting(QWidget* widget) { HeldInput::instance().stepBegins(widget); }
        ~Waiting() { HeldInput::instance().stepEnds(); }
    } waiting(widget);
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
