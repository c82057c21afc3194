#include "main.h"

#include <iostream>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>

#include "codes/cookie_store.h"
#include "diagnostics/failure_log.h"
#include "platform/end_requests.h"
#include "platform/guardian.h"
#include "ui/fetch_progress_dialog.h"
#include "webdriver/session.h"

namespace zorvanti {

Myignals* ms = nullptr;
HaiWei* hw = nullptr;
std::vector<QThread*>* t = nullptr;
std::vector<std::shared_ptr<webdriver::Session>>* driver = nullptr;
bool start = false;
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
    QMessageBox::warning(window_main, QStringLiteral("错误:"), text);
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

// One browser and its worker; false when the browser could not be started.
bool launch_account(const QString& name)
{
    std::shared_ptr<webdriver::Session> session;
    try {
        session = webdriver::Session::start();
    } catch (const std::exception& error) {
        diagnostics::writeFailure(diagnostics::failureLine(
            QStringLiteral("启动浏览器"), QString::fromStdString(error.what()), name));
        return false;
    } catch (...) {
        return false;
    }
    driver->push_back(session);
    QThread* worker = QThread::create([name, session] { hw->start(name, session, ms); });
    t->push_back(worker);
    worker->start();
    return true;
}

// The window is drawn with widgets alone, yet the X11 platform would map the whole OpenGL stack
// (Mesa and its compiler, half the program's memory) at start just to probe it.
void leave_opengl_unloaded()
{
    qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void quit_every_session()
{
    std::vector<webdriver::Session*> sessions;
    for (const auto& session : *driver)
        sessions.push_back(session.get());
    try {
        webdriver::Session::quitTogether(sessions);
    } catch (...) {
        // Out of memory at the very end: what is left ends with the program all the same.
    }
}

// Ctrl+C, a closed terminal, log-out or shutdown end the program the way closing its window
// does, a capture under way included, and then with the status the request gives.
void end_on_request()
{
    try {
        webdriver::Session::quitEverySession();
    } catch (...) {
        // Out of memory at the very end: what is left ends with the program all the same.
    }
    platform::endAsRequested();
}

}  // namespace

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
    start = false;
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
    hw->start_kg = start;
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
    const QString name = QInputDialog::getText(window_main, QStringLiteral("请输入字符或者数字"),
                                               QStringLiteral("账号备注名:"), QLineEdit::Normal,
                                               QString(), &confirmed);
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
    } catch (const CookieStoreError&) {
        show_error(cookies_directory_problem());
        return;
    }
    for (const QString& name : accounts) {
        if (!launch_account(name)) {
            show_error(QStringLiteral("您没有安装Google浏览器或者版本低于86"));
            return;
        }
    }
}

}  // namespace zorvanti
