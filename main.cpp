// SPDX-License-Identifier: GPL-3.0-or-later
#include "main.h"

#include <atomic>
#include <exception>
#include <iostream>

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
#include "driver_install/browser_probe.h"
#include "driver_install/driver_resolver.h"
#include "engine_gui/browser_steps.h"
#include "engine_gui/dialogs.h"
#include "engine_gui/fetch_progress_dialog.h"
#include "engine_gui/start_failure.h"
#include "platform/end_requests.h"
#include "platform/files.h"
#include "platform/guardian.h"
#include "platform/program_end.h"
#include "platform/running_mark.h"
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

// Plain text, never markup: shown exactly as written.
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
    const QString path =
        QDir::toNativeSeparators(QDir::current().absoluteFilePath(cookie_store::kDirectory));
    if (QDir(path).exists())
        return QStringLiteral("无法读取cookies目录:%1").arg(path);
    return QStringLiteral("找不到cookies目录,请先创建它:%1").arg(path);
}

void apply_fields_to_engine()
{
    hw->setting(ui_main->ed_url->text(), ui_main->ed_css->text());
}

// Lives as long as the program: on Linux a browser ends with its thread.
browser_steps::StepThread& launch_thread()
{
    static auto* thread = new browser_steps::StepThread;
    return *thread;
}

void start_worker(const QString& name, const std::shared_ptr<webdriver::Session>& session)
{
    driver->push_back(session);
    QThread* worker = QThread::create([name, session] { hw->start(name, session, ms); });
    t->push_back(worker);
    worker->start();
}

enum class Launched { Up, Failed, ProgramEnding };

// Writes a failure's cause line and keeps the failure in `failure`.
Launched launch_account(const QString& name, std::exception_ptr& failure)
{
    struct Started {
        std::shared_ptr<webdriver::Session> session;
        std::exception_ptr failure;
    };
    auto started = std::make_shared<Started>();
    const bool finished = browser_steps::runOffGuiThread(
        launch_thread(),
        [started] {
            try {
                started->session = webdriver::Session::start();
            } catch (...) {
                started->failure = std::current_exception();
            }
        },
        window_main);
    if (!finished || platform::programEnding()) {
        // The last reference goes on the starting thread, to stop the driver there.
        launch_thread().post([last = std::move(started)] {});
        return Launched::ProgramEnding;
    }
    if (started->failure) {
        diagnostics::writeFailure(QStringLiteral("the browser could not be started"),
                                  started->failure, name);
        failure = started->failure;
        return Launched::Failed;
    }
    start_worker(name, started->session);
    return Launched::Up;
}

// One browser after the other; the first failure stops the launch and is returned.
std::exception_ptr launch_accounts(const QStringList& accounts)
{
    for (const QString& name : accounts) {
        std::exception_ptr failure;
        const Launched launched = launch_account(name, failure);
        if (launched == Launched::ProgramEnding)
            return nullptr;
        if (launched == Launched::Failed)
            return failure;
    }
    return nullptr;
}

// Widgets only: probing OpenGL would map Mesa, half the program's memory.
void leave_opengl_unloaded()
{
    qputenv("QT_XCB_GL_INTEGRATION", "none");
}

// By the screen's own factor (125 %, 150 %), not rounded to a whole one.
void scale_with_the_screen()
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

// How long a step still under way gets after the last quit.
constexpr int kStepsWindDownMs = 2000;

// The one place the end quits the browsers; the GUI handles its events meanwhile.
void quit_every_session()
{
    static std::shared_ptr<std::atomic<bool>> quitDone;
    if (!quitDone) {
        quitDone = std::make_shared<std::atomic<bool>>(false);
        platform::beginProgramEnd();
        driver_install::cancelEveryFetch();
        std::vector<webdriver::Session*> sessions;
        for (const auto& session : *driver)
            sessions.push_back(session.get());
        browser_steps::StepThread quitting;
        quitting.post([sessions, done = quitDone] {
            try {
                webdriver::Session::quitEverySession(sessions);
            } catch (...) {
                // the platform layer ends what is left with the program
            }
            *done = true;
        });
    }
    // Timers may fire early: the condition looks at the clock again.
    QElapsedTimer windingDown;
    QTimer windDownEnds;
    windDownEnds.setSingleShot(true);
    windDownEnds.setTimerType(Qt::PreciseTimer);
    browser_steps::processEventsUntil(
        [&windingDown, &windDownEnds, done = quitDone] {
            if (!done->load())
                return false;
            if (!windingDown.isValid())
                windingDown.start();
            const qint64 left = kStepsWindDownMs - windingDown.elapsed();
            if (browser_steps::stepsUnderWay() == 0 || left <= 0)
                return true;
            if (!windDownEnds.isActive())
                windDownEnds.start(static_cast<int>(left));
            return false;
        },
        window_main);
}

// Ctrl+C, a closed terminal, log-out or shutdown: as closing the window, with their status.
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
    // Before any thread starts (guardian.h).
    platform::useAbsoluteTemporaryDirectory();
    QString guardianProblem;
    if (!platform::startGuardian(guardianProblem))
        diagnostics::writeFailure(QStringLiteral("the guardian could not be started"),
                                  guardianProblem);
    // For the installer, which asks for the program to be closed first.
    platform::markProgramRunning();
    cookie_store::removeUnfinishedSaves();
    ms = new Myignals;
    QObject::connect(ms, &Myignals::log_add, ms, &log_add);
    hw = new HaiWei;
    t = new std::vector<QThread*>;
    driver = new std::vector<std::shared_ptr<webdriver::Session>>;
    leave_opengl_unloaded();
    scale_with_the_screen();
    app = new QApplication(argc, argv);
    // While the window is made. On the launch's thread: a launch meanwhile takes its answer
    // instead of asking again, and the end waits for it as for every step.
    launch_thread().post(&driver_install::probeBrowserAhead);
    window_main = new QMainWindow;
    ui_main = new Ui_MainWindow;
    ui_main->setupUi(window_main);
    init_window_main();
    driver_install::setFetchObserver(new FetchProgressObserver(window_main));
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
    append_paragraph(
        ui_main->ed_log,
        QStringLiteral("现在请自己选择好产品的尺寸,规格,型号等参数,然后点全部开始,别关闭浏览器!"));
    QStringList accounts;
    try {
        accounts = cookie_store::listAccounts();
    } catch (const cookie_store::CookieStoreError& error) {
        diagnostics::writeFailure(QStringLiteral("the accounts could not be listed"),
                                  QString::fromStdString(error.what()));
        show_error(cookies_directory_problem());
        return;
    }
    const std::exception_ptr failure = launch_accounts(accounts);
    if (!failure)
        return;
    start_failure::tell(failure, window_main, &log_add);
}

}  // namespace zorvanti
