// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_gui/browser_steps.h"

#include <atomic>
#include <deque>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "platform/program_end.h"

namespace browser_steps {

namespace {

std::atomic<int> stepCount{0};

// The user's input, which waits while a step runs.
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

// A copy to deliver later, as the system sent it; a drag cannot wait and is refused.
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

// While a step is waited on, input for the waiting window is queued and delivered in order
// afterwards, as if the GUI thread had been busy. A close and other dialogs are not delayed.
class QueuedInput : public QObject {
public:
    static QueuedInput& instance()
    {
        static auto* queued = new QueuedInput;
        return *queued;
    }

    void stepBegins(QWidget* widget)
    {
        if (stepsWaitedOn_++ == 0 && queued_.empty() && widget)
            window_ = widget->window();
        watch();
    }

    void stepEnds()
    {
        if (--stepsWaitedOn_ == 0 && !queued_.empty())
            postDelivery();
        stopWatchingWhenIdle();
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!window_ || !isUserInput(event->type()) || !meantForWindow(receiver))
            return false;
        if (stepsWaitedOn_ == 0 && (queued_.empty() || delivering_))
            return false;
        if (isHover(event) && queued_.empty())
            return false;
        if (!platform::programEnding()) {
            if (auto copy = copyOf(event))
                queued_.push_back({receiver, std::move(copy)});
            if (stepsWaitedOn_ == 0)
                postDelivery();
        }
        return true;
    }

private:
    struct Queued {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    bool meantForWindow(QObject* receiver) const
    {
        if (receiver->isWindowType())
            return receiver == window_->windowHandle();
        return receiver->isWidgetType() && static_cast<QWidget*>(receiver)->window() == window_;
    }

    // Input for a window blocked by a modal dialog is dropped, as Qt would drop it.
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
        if (stepsWaitedOn_ > 0 || platform::programEnding())
            return;
        if (delivering_) {
            // Earlier input, still being delivered, opened a dialog.
            if (windowBlocked())
                queued_.clear();
            return;
        }
        delivering_ = true;
        while (!queued_.empty() && !platform::programEnding()) {
            Queued next = std::move(queued_.front());
            queued_.pop_front();
            if (!next.receiver || windowBlocked())
                continue;
            postDelivery();  // for the rest, should this input open a dialog
            // Through the application's filters, as the system would.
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
        if (!watching_ || stepsWaitedOn_ > 0 || !queued_.empty() || delivering_)
            return;
        watching_ = false;
        QCoreApplication::instance()->removeEventFilter(this);
    }

    QPointer<QWidget> window_;
    int stepsWaitedOn_ = 0;
    std::deque<Queued> queued_;
    bool delivering_ = false;
    bool deliveryPosted_ = false;
    bool watching_ = false;
};

}  // namespace

// Steps are events of the thread's loop, so a driver's QProcess can be cleaned up there too.
struct StepThread::Queue {
    QThread* thread = new QThread;
    QObject* context = new QObject;
};

StepThread::StepThread() : queue_(std::make_shared<Queue>())
{
    QObject::connect(queue_->thread, &QThread::finished, queue_->context, &QObject::deleteLater);
    QObject::connect(queue_->thread, &QThread::finished, queue_->thread, &QObject::deleteLater);
    queue_->context->moveToThread(queue_->thread);
    queue_->thread->start();
}

StepThread::~StepThread()
{
    QThread* thread = queue_->thread;
    QMetaObject::invokeMethod(
        queue_->context, [thread] { thread->quit(); }, Qt::QueuedConnection);
}

void StepThread::post(std::function<void()> step)
{
    ++stepCount;
    QMetaObject::invokeMethod(
        queue_->context,
        [step = std::move(step)] {
            try {
                step();
            } catch (...) {
                // nothing may escape the thread
            }
            --stepCount;
            wake();
        },
        Qt::QueuedConnection);
}

void wake()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] {}, Qt::QueuedConnection);
}

void processEventsUntil(const std::function<bool()>& done, QWidget* widget)
{
    struct Waiting {
        explicit Waiting(QWidget* widget) { QueuedInput::instance().stepBegins(widget); }
        ~Waiting() { QueuedInput::instance().stepEnds(); }
    } waiting(widget);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool runOffGuiThread(StepThread& thread, std::function<void()> step, QWidget* window)
{
    if (platform::programEnding())
        return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    thread.post([step = std::move(step), ran] {
        struct MarkRan {
            std::atomic<bool>& ran;
            ~MarkRan() { ran = true; }
        } markRan{*ran};
        step();
    });
    processEventsUntil([&ran] { return ran->load() || platform::programEnding(); }, window);
    return ran->load();
}

int stepsUnderWay()
{
    return stepCount.load();
}

}  // namespace browser_steps
