#include "main.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <mutex>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "codes/cookie_store.h"
#include "diagnostics/failure_log.h"
#include "platform/end_requests.h"
#include "platform/guardian.h"
#include "ui/browser_steps.h"
#include "ui/dialogs.h"
#include "ui/fetch_progress_dialog.h"
#include "webdriver/session.h"

namespace zorvanti {

Myignals* ms = nullptr;
HaiWei* hw = nullptr;
std::vector<QThread*>* t = nullptr;
std::vector<std::shared_ptr<webdriver::Session>>* driver = nullptr;
RunningFlag start;
QApplication* app = nullptr;
QMainWindow* window_main = nullptr;
Ui_MainWindow* ui_main = nullptr;

namespace {

// Routes the main window's close event to the close handler.
class CloseEventFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_main && event->type() == QEvent::Close)
            close(static_cast<QCloseEvent*>(event));
        return false;
    }
};

// A log line is text, not markup: it goes in as one plain paragraph, shown exactly as written.
void append_paragraph(QTextEdit* pane, const QString& text)
{
    QScrollBar* scroll = pane->verticalScrollBar();
    const bool followingEnd = scroll->value() == scroll->maximum();
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    if (!pane->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text, QTextCharFormat());
    if (followingEnd)
        scroll->setValue(scroll->maximum());
}

void show_error(const QString& text)
{
    dialogs::warn(window_main, QStringLiteral("错误:"), text);
}


QString cookies_directory_problem()
{
    const QString path = QDir::current().absoluteFilePath(cookie_store::kDirectory);
    if (QDir(path).exists())
        return QStringLiteral("无法读取cookies目录:%1").arg(path);
    return QStringLiteral("找不到cookies目录,请先创建它:%1").arg(path);
}

void apply_fields_to_engine()
{
    hw->setting(ui_main->ed_url->text(), ui_main->ed_css->text());
}

// The threads that start the launch's browsers. A browser ends with the thread that started
// it, and a launched browser lives as long as the program: these threads are never let go.
std::vector<browser_steps::StepThread*>& launch_threads(std::size_t wanted)
{
    static auto* threads = new std::vector<browser_steps::StepThread*>;
    while (threads->size() < wanted)
        threads->push_back(new browser_steps::StepThread);
    return *threads;
}

// Browsers start side by side, as many at once as the machine has cores, and at least two: a
// browser's start is mostly waiting.
std::size_t browsers_started_at_once(std::size_t accounts)
{
    const std::size_t cores = static_cast<std::size_t>(std::max(1, QThread::idealThreadCount()));
    return std::min(accounts, std::max<std::size_t>(2, cores));
}

// The browsers of one launch, started side by side and taken up in entry order.
struct Launch {
    struct Entry {
        bool up = false;  // started, or failed to
        std::shared_ptr<webdriver::Session> session;
        std::exception_ptr failure;
    };

    explicit Launch(std::size_t count) : entries(count) {}

    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<std::size_t> next{0};
    // Entries after this one are not wanted any more: an earlier one failed.
    std::size_t wantedUpTo = std::numeric_limits<std::size_t>::max();

    // On a launch thread: starts the next entries until none is left.
    void startEntries()
    {
        for (std::size_t index = next++; index < entries.size(); index = next++) {
            if (!wanted(index))
                return;
            std::shared_ptr<webdriver::Session> session;
            std::exception_ptr failure;
            try {
                session = webdriver::Session::start();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!keep(index, session, failure))
                session.reset();  // quits it, here and not on the GUI thread
            browser_steps::wake();
        }
    }

    bool wanted(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return index <= wantedUpTo;
    }

    bool keep(std::size_t index, const std::shared_ptr<webdriver::Session>& session,
              std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index > wantedUpTo)
            return false;
        entries[index].up = true;
        entries[index].session = session;
        entries[index].failure = failure;
        return true;
    }

    // On the GUI thread: the entry once it is up, or false while it is still starting.
    bool takeIfUp(std::size_t index, Entry& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!entries[index].up)
            return false;
        entry = std::move(entries[index]);
        return true;
    }

    // No entry after this one is wanted; those up already are quit off the GUI thread.
    void stopAfter(std::size_t index)
    {
        std::vector<std::shared_ptr<webdriver::Session>> started;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wantedUpTo = index;
            for (std::size_t later = index + 1; later < entries.size(); ++later)
                if (entries[later].session)
                    started.push_back(std::move(entries[later].session));
        }
        if (started.empty())
            return;
        browser_steps::StepThread quitting;
        quitting.post([started] {
            std::vector<webdriver::Session*> sessions;
            for (const auto& session : started)
                sessions.push_back(session.get());
            webdriver::Session::quitTogether(sessions);
        });
    }
};

// An entry's browser is up: it joins the session list, and its worker starts.
void take_up(const QString& name, const std::shared_ptr<webdriver::Session>& session)
{
    driver->push_back(session);
    QThread* worker = QThread::create([name, session] { hw->start(name, session, ms); });
    t->push_back(worker);
    worker->start();
}

// Every account's browser, started side by side; the session list and the workers get them in
// entry order, each worker as soon as its browser and those before it are up. False when a
// browser could not be started: the later entries are then left out.
bool launch_accounts(const QStringList& accounts)
{
    auto launch = std::make_shared<Launch>(static_cast<std::size_t>(accounts.size()));
    const std::size_t atOnce = browsers_started_at_once(launch->entries.size());
    auto& threads = launch_threads(atOnce);
    for (std::size_t thread = 0; thread < atOnce; ++thread)
        threads[thread]->post([launch] { launch->startEntries(); });

    int taken = 0;
    bool failed = false;
    browser_steps::attendUntil([&] {
        Launch::Entry entry;
        while (taken < accounts.size() && !browser_steps::ending()
               && launch->takeIfUp(static_cast<std::size_t>(taken), entry)) {
            if (entry.failure) {
                launch->stopAfter(static_cast<std::size_t>(taken));
                diagnostics::writeFailure(
                    diagnostics::failureLine(QStringLiteral("the browser could not be started"),
                                             diagnostics::causeOf(entry.failure), accounts[taken]));
                failed = true;
                return true;
            }
            take_up(accounts[taken], entry.session);
            ++taken;
        }
        return taken == accounts.size() || browser_steps::ending();
    }, window_main);
    return !failed;
}

// The window is drawn with widgets alone, yet the X11 platform would map the whole OpenGL stack
// (Mesa and its compiler, half the program's memory) at start just to probe it.
void leave_opengl_unloaded()
{
    qputenv("QT_XCB_GL_INTEGRATION", "none");
}

// After the last session has been quit, a step still under way (a browser still starting) gets
// this long to end before the program does.
constexpr int kStepsWindDownMs = 2000;

// The one way the program's end quits the browsers, whatever ends it: every session started, the
// session list's in its order first, then any other (a capture's, one still starting) in start
// order. The GUI thread attends to its events meanwhile.
void quit_every_session()
{
    static std::shared_ptr<std::atomic<bool>> quitDone;
    if (!quitDone) {
        quitDone = std::make_shared<std::atomic<bool>>(false);
        browser_steps::beginEnding();
        dialogs::refuseFromNowOn();
        std::vector<webdriver::Session*> sessions;
        for (const auto& session : *driver)
            sessions.push_back(session.get());
        browser_steps::StepThread quitting;
        quitting.post([sessions, done = quitDone] {
            try {
                webdriver::Session::quitEverySession(sessions);
            } catch (...) {
                // Out of memory at the very end: what is left ends with the program all the same.
            }
            *done = true;
        });
    }
    QElapsedTimer windingDown;
    browser_steps::attendUntil([&windingDown, done = quitDone] {
        if (!done->load())
            return false;
        if (!windingDown.isValid()) {
            windingDown.start();
            QTimer::singleShot(kStepsWindDownMs, window_main, &browser_steps::wake);
        }
        return browser_steps::stepsUnderWay() == 0 || windingDown.elapsed() >= kStepsWindDownMs;
    }, window_main);
}

// Ctrl+C, a closed terminal, log-out or shutdown end the program the way closing its window
// does, a capture under way included, and then with the status the request gives.
void end_on_request()
{
    quit_every_session();
    platform::endAsRequested();
}

}  // namespace

RunningFlag::operator bool() const
{
    return hw->start_kg.load();
}

RunningFlag& RunningFlag::operator=(bool on)
{
    hw->start_kg = on;
    return *this;
}

void create_process_objects(int& argc, char** argv)
{
    // Before any thread: however the program ends, the browsers it started end with it, and
    // their folders in the temporary directory go, wherever the program was started from.
    platform::endChildrenWithThisProcess();
    ms = new Myignals;
    QObject::connect(ms, &Myignals::log_add, ms, &log_add);
    hw = new HaiWei;
    t = new std::vector<QThread*>;
    driver = new std::vector<std::shared_ptr<webdriver::Session>>;
    leave_opengl_unloaded();
    app = new QApplication(argc, argv);
    window_main = new QMainWindow;
    ui_main = new Ui_MainWindow;
    ui_main->setupUi(window_main);
    init_window_main();
    // A driver fetched for a new browser version shows its progress over the window.
    webdriver::setFetchObserver(new FetchProgressObserver(window_main));
    platform::onEndRequested(&end_on_request);
    window_main->show();
}

int entry_point(int argc, char** argv)
{
    create_process_objects(argc, argv);
    return app->exec();
}

void init_window_main()
{
    window_main->setWindowTitle(QStringLiteral("Zorvanti"));
    window_main->setWindowIcon(QIcon(QStringLiteral("logo.ico")));
    QObject::connect(ui_main->bt_start, &QPushButton::clicked, ms, &true_or_Flase);
    QObject::connect(ui_main->bt_add, &QPushButton::clicked, ms, &add);
    QObject::connect(ui_main->bt_openWeb, &QPushButton::clicked, ms, &openWeb);
    window_main->installEventFilter(new CloseEventFilter(window_main));
}

void log_add(const QString& text)
{
    std::cout << text.toStdString() << std::endl;
    append_paragraph(ui_main->ed_log, text);
}

void true_or_Flase()
{
    if (driver->empty()) {
        log_add(QStringLiteral("请先点击启动浏览器!"));
        return;
    }
    if (start) {
        ui_main->bt_start->setText(QStringLiteral("3.全部开始"));
        log_add(QStringLiteral("已经全部暂停!"));
        start = false;
    } else {
        ui_main->bt_start->setText(QStringLiteral("3.全部暂停"));
        log_add(QStringLiteral("已经全部开始!"));
        start = true;
    }
}

void close(QCloseEvent* event)
{
    quit_every_session();
    event->accept();
}

void add()
{
    apply_fields_to_engine();
    bool confirmed = false;
    const QString name = dialogs::askText(window_main, QStringLiteral("请输入字符或者数字"),
                                          QStringLiteral("账号备注名:"), &confirmed);
    if (confirmed && !name.isEmpty())
        hw->addLogin(name, window_main, ms);
}

void openWeb()
{
    apply_fields_to_engine();
    append_paragraph(ui_main->ed_log,
                     QStringLiteral("现在请自己选择好产品的尺寸,规格,型号等参数,然后点全部开始,别关闭浏览器!"));
    QStringList accounts;
    try {
        accounts = cookie_store::listAccounts();
    } catch (const CookieStoreError& error) {
        diagnostics::writeFailure(diagnostics::failureLine(
            QStringLiteral("the accounts could not be listed"), QString::fromStdString(error.what())));
        show_error(cookies_directory_problem());
        return;
    }
    if (!launch_accounts(accounts))
        show_error(QStringLiteral("您没有安装Google浏览器或者版本低于86"));
}

}  // namespace zorvanti
