// SPDX-License-Identifier: GPL-3.0-or-later
// Browser sessions against the real Chromium and chromedriver, on pages served from 127.0.0.1:
// the commands, the error codes as the driver reports them, quitting (also from another thread
// while a page load hangs), and start failures; after each test nothing of its browser runs.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/directory_entries.h"
#include "tests/support/process_table.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "webdriver/session.h"

using webdriver::Session;
using webdriver::WebDriverError;
using Json = nlohmann::ordered_json;

namespace {

const char* const kFixturePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>fixture</title></head>
<body>
<p id="greeting">Hello, 世界</p>
<button id="press" onclick="pressed()">Press</button>
<p id="status">waiting</p>
<p id="doomed">soon gone</p>
<button id="remove" onclick="document.getElementById('doomed').remove()">Remove</button>
<p><a id="popup" href="/popup" target="_blank">Open another window</a></p>
<div style="position:relative;width:200px;height:40px">
  <button id="covered" style="width:200px;height:40px">Covered</button>
  <div id="shield" style="position:absolute;left:0;top:0;width:200px;height:40px;
                          z-index:5;background:#ccc"></div>
</div>
<script>
let presses = 0;
function pressed() {
  presses++;
  document.getElementById('status').textContent = 'pressed ' + presses;
  fetch('/clicked?n=' + presses);
}
</script>
</body></html>)html";

// Live (not zombie) processes of the driver's process group, or the driver itself.
std::vector<pid_t> liveProcessesOf(pid_t driver)
{
    std::vector<pid_t> live;
    for (const auto& entry : liveProcessesInGroup(driver))
        live.push_back(entry.pid);
    return live;
}

// The browser's profile directory, read off the command line of one of its processes.
QString profileDirectoryOf(pid_t driver)
{
    const std::string option = "--user-data-dir=";
    for (pid_t pid : liveProcessesOf(driver)) {
        const std::string commandLine = commandLineOf(pid);
        const auto at = commandLine.find(option);
        if (at != std::string::npos) {
            const auto end = commandLine.find(' ', at);
            return QString::fromStdString(
                commandLine.substr(at + option.size(), end - at - option.size()));
        }
    }
    return {};
}

QString codeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const WebDriverError& error) {
        return QString::fromStdString(error.code());
    }
    return QStringLiteral("(no error)");
}

// Sets PATH for the duration of a test and puts it back afterwards.
class PathOverride {
public:
    explicit PathOverride(const QByteArray& path) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", path);
    }
    ~PathOverride() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(temporary_.isValid());
        qputenv("TMPDIR", QFile::encodeName(temporary_.path()));
        server_.route("/page", [](const HttpRequest&) {
            HttpResponse response;
            response.body = kFixturePage;
            return response;
        });
        server_.route("/clicked", [this](const HttpRequest&) {
            ++clicksSeen_;
            return HttpResponse{};
        });
        server_.route("/popup", [this](const HttpRequest&) {
            ++popupsOpened_;
            HttpResponse response;
            response.body = "<!doctype html><title>popup</title><p>another window</p>";
            return response;
        });
        server_.route("/cookies", [this](const HttpRequest& request) {
            cookieHeader_.set(request.headers.count("cookie") ? request.headers.at("cookie") : "");
            HttpResponse response;
            response.body = "<!doctype html><title>cookies</title>";
            return response;
        });
        server_.route("/hang", [this](const HttpRequest&) {
            ++hangingLoads_;
            HttpResponse response;
            response.neverAnswer = true;
            return response;
        });
    }

    void init()
    {
        clicksSeen_ = 0;
        popupsOpened_ = 0;
        hangingLoads_ = 0;
        QVERIFY(ownDescendantsNamed("chromedriver").empty());
    }

    // Also after a test that failed midway: its session is ended here and must leave nothing.
    void cleanup()
    {
        session_.reset();
        const pid_t driver = std::exchange(driver_, 0);
        if (driver <= 0)
            return;
        QVERIFY2(liveProcessesOf(driver).empty(), "processes of the driver's group remain");
        // Reaped too, also when it was ended from another thread: no zombie stays behind.
        QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(driver)));
    }

    void drivesPage()
    {
        startSession();
        session_->navigateTo(server_.url("/page"));
        QCOMPARE(text("#greeting"), QString("Hello, 世界"));
        QCOMPARE(text("#status"), QString("waiting"));

        session_->elementClick(session_->findElement("#press"));
        QCOMPARE(text("#status"), QString("pressed 1"));
        QTRY_COMPARE(clicksSeen_.load(), 1);
        session_->elementClick(session_->findElement("#press"));
        QTRY_COMPARE(clicksSeen_.load(), 2);
    }

    // Cookies are added with only the four members a saved login keeps. A page served from
    // 127.0.0.1 takes them with the bare address as domain.
    void addsCookiesAndReturnsThemWhole()
    {
        startSession();
        session_->navigateTo(server_.url("/cookies"));
        session_->deleteAllCookies();
        QCOMPARE(session_->getAllCookies(), Json::array());

        session_->addCookie(
            {{"domain", "127.0.0.1"}, {"name", "sid"}, {"path", "/"}, {"value", "abc123"}});
        session_->addCookie(
            {{"domain", "127.0.0.1"}, {"name", "nick"}, {"path", "/"}, {"value", "小明"}});
        const Json cookies = session_->getAllCookies();
        QCOMPARE(cookies.size(), std::size_t(2));
        for (const auto& cookie : cookies) {
            for (const char* member : {"domain", "name", "path", "value", "secure", "httpOnly"})
                QVERIFY2(cookie.contains(member), member);
            QCOMPARE(cookie["domain"].get<std::string>(), std::string("127.0.0.1"));
            QCOMPARE(cookie["path"].get<std::string>(), std::string("/"));
            QCOMPARE(cookie["secure"].get<bool>(), false);
            QCOMPARE(cookie["httpOnly"].get<bool>(), false);
        }
        QCOMPARE(valueOfCookie(cookies, "sid"), std::string("abc123"));
        QCOMPARE(valueOfCookie(cookies, "nick"), std::string("小明"));

        session_->navigateTo(server_.url("/cookies"));
        QVERIFY(cookieHeader_.get().find("sid=abc123") != std::string::npos);

        session_->deleteAllCookies();
        QCOMPARE(session_->getAllCookies(), Json::array());
    }

    void cookieDomainsOnAddressPage_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("code");
        QTest::newRow("bare address") << "127.0.0.1"
                                      << "(no error)";
        QTest::newRow("leading dot") << ".127.0.0.1"
                                     << "(no error)";
        QTest::newRow("host name of the same machine") << "localhost"
                                                       << "invalid cookie domain";
    }
    void cookieDomainsOnAddressPage()
    {
        QFETCH(QString, domain);
        QFETCH(QString, code);
        startSession();
        session_->navigateTo(server_.url("/cookies"));
        const Json cookie = {
            {"domain", domain.toStdString()}, {"name", "probe"}, {"path", "/"}, {"value", "1"}};
        QCOMPARE(codeOf([&] { session_->addCookie(cookie); }), code);
    }

    void reportsErrorCodes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing element") << "missing"
                                         << "no such element";
        QTest::newRow("removed element") << "removed"
                                         << "stale element reference";
        QTest::newRow("covered element") << "covered"
                                         << "element click intercepted";
        QTest::newRow("closed window") << "closed window"
                                       << "no such window";
        QTest::newRow("last window closed") << "last window"
                                            << "invalid session id";
        QTest::newRow("quit session") << "quit" << WebDriverError::kTransportFailure;
        QTest::newRow("selector not UTF-8") << "not utf-8"
                                            << "invalid argument";
    }
    void reportsErrorCodes()
    {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        startSession();
        session_->navigateTo(server_.url("/page"));
        std::function<void()> failing;
        if (situation == "missing") {
            failing = [this] { session_->findElement("#absent"); };
        } else if (situation == "removed") {
            const std::string doomed = session_->findElement("#doomed");
            session_->elementClick(session_->findElement("#remove"));
            failing = [this, doomed] { session_->getElementText(doomed); };
        } else if (situation == "covered") {
            const std::string covered = session_->findElement("#covered");
            failing = [this, covered] { session_->elementClick(covered); };
        } else if (situation == "closed window") {
            session_->elementClick(session_->findElement("#popup"));
            QTRY_COMPARE(popupsOpened_.load(), 1);
            session_->closeWindow();  // the other window keeps the session alive
            failing = [this] { session_->findElement("#greeting"); };
        } else if (situation == "last window") {
            session_->closeWindow();
            failing = [this] { session_->findElement("#greeting"); };
        } else if (situation == "not utf-8") {
            failing = [this] { session_->findElement("#\xff"); };
        } else if (situation == "quit") {
            session_->quit();
            failing = [this] { session_->findElement("#greeting"); };
        }
        QCOMPARE(codeOf(failing), code);
    }

    void quitLeavesNothingRunning_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("quit") << "quit";
        QTest::newRow("quit twice") << "quit twice";
        QTest::newRow("destroyed without quit") << "destroy";
        QTest::newRow("quit after the last window closed") << "close then quit";
        QTest::newRow("quit after the driver was killed") << "kill driver then quit";
        QTest::newRow("quit from another thread") << "quit elsewhere";
        QTest::newRow("destroyed on another thread") << "destroy elsewhere";
    }
    void quitLeavesNothingRunning()
    {
        QFETCH(QString, ending);
        startSession();
        session_->navigateTo(server_.url("/page"));
        const QString profile = profileDirectoryOf(driver_);
        QVERIFY(!profile.isEmpty());
        QVERIFY2(QDir(profile).exists(), qPrintable(profile));
        // Everything of the session's in one private folder of the temporary directory.
        const QStringList folders = entriesIn(temporary_.path());
        QCOMPARE(folders.size(), 1);
        const QString folder = QDir(temporary_.path()).filePath(folders.front());
        QVERIFY2(profile.startsWith(folder + '/'), qPrintable(profile));
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());

        if (ending == "quit") {
            session_->quit();
        } else if (ending == "quit twice") {
            session_->quit();
            session_->quit();
        } else if (ending == "destroy") {
            session_.reset();
        } else if (ending == "close then quit") {
            session_->closeWindow();
            session_->quit();
        } else if (ending == "kill driver then quit") {
            ::kill(driver_, SIGKILL);
            session_->quit();
        } else if (ending == "quit elsewhere") {
            std::thread([this] { session_->quit(); }).join();
        } else if (ending == "destroy elsewhere") {
            std::thread([this] { session_.reset(); }).join();
        }
        QVERIFY2(liveProcessesOf(driver_).empty(), "processes of the driver's group remain");
        QVERIFY(ownDescendantsNamed("chrom").empty());
        QVERIFY2(entriesIn(temporary_.path()).isEmpty(),
                 qPrintable(entriesIn(temporary_.path()).join(", ")));
    }

    // The close handler quits from the GUI thread while a worker waits on a page that never
    // finishes loading: the worker's call must end at once with the transport failure.
    void quitWhileAnotherThreadNavigates()
    {
        using Clock = std::chrono::steady_clock;
        startSession();
        std::promise<std::pair<std::string, Clock::time_point>> outcome;
        auto failure = outcome.get_future();
        std::thread worker([this, &outcome] {
            try {
                session_->navigateTo(server_.url("/hang"));
                outcome.set_value({"(no error)", Clock::now()});
            } catch (const WebDriverError& error) {
                outcome.set_value({error.code(), Clock::now()});
            }
        });
        QTRY_COMPARE(hangingLoads_.load(), 1);

        const auto quitStarted = Clock::now();
        session_->quit();
        const auto quitEnded = Clock::now();
        worker.join();
        const auto [code, failedAt] = failure.get();
        QCOMPARE(QString::fromStdString(code), QString(WebDriverError::kTransportFailure));
        const auto failedAfter = failedAt - quitStarted;
        const auto quitTook = quitEnded - quitStarted;
        QVERIFY2(failedAfter < std::chrono::milliseconds(500),
                 qPrintable(QString::number(failedAfter / std::chrono::milliseconds(1))));
        QVERIFY2(quitTook < std::chrono::seconds(4),
                 qPrintable(QString::number(quitTook / std::chrono::milliseconds(1))));
        QVERIFY2(liveProcessesOf(driver_).empty(), "processes of the driver's group remain");
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("driverScript");
        QTest::addColumn<QString>("message");
        QTest::newRow("no chromedriver, no browser on PATH") << ""
                                                             << "no Chrome found";
        QTest::newRow("driver exits at once") << "#!/bin/sh\nexit 3\n"
                                              << "exited before it was ready (exit code 3)";
    }
    void startFailures()
    {
        QFETCH(QString, driverScript);
        QFETCH(QString, message);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        if (!driverScript.isEmpty()) {
            QFile script(directory.filePath("chromedriver"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(driverScript.toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        PathOverride path(QFile::encodeName(directory.path()));
        try {
            Session::start();
            QFAIL("the session started");
        } catch (const WebDriverError& error) {
            QCOMPARE(QString::fromStdString(error.code()),
                     QString(WebDriverError::kDriverStartFailure));
            QVERIFY2(QString::fromStdString(error.what()).contains(message), error.what());
        }
        QVERIFY(descendantsOf(::getpid()).empty());
    }

private:
    // A text the server's thread writes and the test reads.
    class SharedText {
    public:
        void set(const std::string& text)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ = text;
        }
        std::string get() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return text_;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    void startSession()
    {
        session_ = Session::start();
        const auto drivers = ownDescendantsNamed("chromedriver");
        QCOMPARE(drivers.size(), std::size_t(1));
        driver_ = drivers.front().pid;
    }

    QString text(const std::string& selector)
    {
        return QString::fromStdString(session_->getElementText(session_->findElement(selector)));
    }

    static std::string valueOfCookie(const Json& cookies, const std::string& name)
    {
        for (const auto& cookie : cookies)
            if (cookie["name"] == name)
                return cookie["value"].get<std::string>();
        return {};
    }

    QTemporaryDir temporary_;
    TestHttpServer server_;
    std::unique_ptr<Session> session_;
    pid_t driver_ = 0;
    std::atomic<int> clicksSeen_{0};
    std::atomic<int> popupsOpened_{0};
    std::atomic<int> hangingLoads_{0};
    SharedText cookieHeader_;
};

ZORVANTI_TEST_MAIN(SessionTest)
#include "test_session.moc"
