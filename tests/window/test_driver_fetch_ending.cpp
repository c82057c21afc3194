// SPDX-License-Identifier: GPL-3.0-or-later
// The program ended while it waits for a driver (the zip held back, a --version that never
// answers): a close or SIGTERM ends it within seconds, and within a second from a probe (which
// gives up at once), SIGKILL at once, and no probe or staging folder survives. The test adopts the
// program's orphans, so what it leaves shows.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/directory_entries.h"
#include "tests/support/process_table.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "tests/support/x11_windows.h"
#include "tests/support/zip_maker.h"

using Json = nlohmann::ordered_json;

namespace {

const QByteArray kBrowser = "131.0.6778.85";
const std::string kDriver = "131.0.6778.108";
constexpr int kStartWait = 30000;
constexpr int kHoldWait = 20000;
// What the program may take to end; every wait it is ended in lasts far longer.
constexpr int kEndWait = 6000;
// A probe gives up within a tenth of a second; this leaves room for a loaded machine.
constexpr qint64 kEndFromProbeMs = 1000;
constexpr int kHeldMs = 60000;
// The guardian's whole round: ask, wait, kill, wait, delete.
constexpr int kCleanUpWait = 10000;

QStringList leftFetches(const QString& cache)
{
    return QDir(cache).entryList({".fetch-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QStringList describe(const std::vector<ProcessEntry>& processes)
{
    QStringList described;
    for (const ProcessEntry& process : processes)
        described << QString::fromStdString(std::to_string(process.pid) + " " + process.name);
    return described;
}

void writeProgram(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeFile(path, content);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace

class DriverFetchEndingTest : public QObject {
    Q_OBJECT

    TestHttpServer server_;
    std::atomic<bool> released_{false};
    std::atomic<int> zipRequests_{0};
    std::string zip_;

    // The program in `home`, with a stand-in google-chrome of kBrowser on PATH (and the
    // directory `extraPath`, when given), its cache and temporary directory there too.
    void startProgram(QProcess& program, const QTemporaryDir& home, const QString& path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", path);
        environment.insert("XDG_CACHE_HOME", home.filePath("cache-home"));
        environment.insert("TMPDIR", home.filePath("tmp"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("ZORVANTI_STAND_IN_SOURCES", QString::fromStdString(server_.url("")));
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.filePath("work"));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ZORVANTI_STAND_IN_FETCH), QStringList());
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kStartWait);
        QCOMPARE(program.readLine(), QByteArray("event loop running\n"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        server_.route("/per-build.json", [this](const HttpRequest&) {
            const Json answer = {
                {"builds",
                 {{"131.0.6778",
                   {{"version", kDriver},
                    {"downloads",
                     {{"chromedriver", Json::array({{{"platform", "linux64"},
                                                     {"url", server_.url("/driver.zip")}}})}}}}}}}};
            HttpResponse response;
            response.contentType = "application/json";
            response.body = answer.dump();
            return response;
        });
        server_.route("/driver.zip", [this](const HttpRequest&) {
            ++zipRequests_;
            const QDeadlineTimer deadline(kHeldMs);
            while (!released_ && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            HttpResponse response;
            response.contentType = "application/zip";
            response.body = zip_;
            return response;
        });
    }

    void endDuringAWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("ending");
        for (const char* wait : {"zip held back", "a driver on PATH that never answers",
                                 "a fetched driver that never answers"})
            for (const char* ending : {"close", "SIGTERM", "SIGKILL"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(wait, ending)))
                    << wait << ending;
    }
    void endDuringAWait()
    {
        QFETCH(QString, wait);
        QFETCH(QString, ending);
        QTemporaryDir home;
        for (const char* folder : {"work/cookies", "tmp", "runtime", "browsers", "bin"})
            QVERIFY(QDir(home.path()).mkpath(folder));
        QVERIFY(QFile::setPermissions(home.filePath("runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        cookie_store::saveAccount("alice", Json::array(), home.filePath("work/cookies"));
        writeProgram(home.filePath("browsers/google-chrome"),
                     "#!/bin/sh\necho 'Google Chrome " + kBrowser + " '\n");
        const QString mark = home.filePath("asked");
        // PATH holds no system folder.
        const QByteArray silent = "#!/bin/sh\n/usr/bin/touch '" + QFile::encodeName(mark)
                                  + "'\nexec /usr/bin/sleep 600\n";
        QString path = home.filePath("browsers");
        if (wait == "a driver on PATH that never answers") {
            writeProgram(home.filePath("bin/chromedriver"), silent);
            path += ":" + home.filePath("bin");
        }
        zip_ = zipHolding(home.path(), {{"chromedriver-linux64/chromedriver", silent}});
        released_ = wait != "zip held back";
        zipRequests_ = 0;
        const QString cache = home.filePath("cache-home/zorvanti/chromedriver");

        QProcess program;
        startProgram(program, home, path);
        program.write("launch\n");
        if (wait == "zip held back") {
            QTRY_VERIFY_WITH_TIMEOUT(zipRequests_ > 0 && !leftFetches(cache).isEmpty(), kHoldWait);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), kHoldWait);
            QVERIFY(!ownDescendantsNamed("sleep").empty());
        }

        QElapsedTimer ended;
        ended.start();
        const auto pid = static_cast<pid_t>(program.processId());
        // The main window alone: the fetch dialog, closed, would cancel the fetch itself.
        if (ending == "close")
            QCOMPARE(closeWindowsOf(pid, "Zorvanti"), 1);
        else
            QCOMPARE(::kill(pid, ending == "SIGTERM" ? SIGTERM : SIGKILL), 0);
        QVERIFY(program.waitForFinished(kEndWait));
        const qint64 took = ended.elapsed();
        qInfo("%s: ended %lld ms after the request", qPrintable(ending), took);
        if (wait != "zip held back")
            QVERIFY2(took < kEndFromProbeMs, qPrintable(QString::number(took)));
        QTRY_VERIFY2_WITH_TIMEOUT(descendantsOf(::getpid()).empty(),
                                  qPrintable(describe(descendantsOf(::getpid())).join(", ")),
                                  kCleanUpWait);
        QTRY_VERIFY2_WITH_TIMEOUT(entriesIn(home.filePath("tmp")).isEmpty(),
                                  qPrintable(entriesBelow(home.filePath("tmp")).join(", ")),
                                  kCleanUpWait);
        // A cancelled fetch cleans up before the program goes.
        if (wait == "zip held back" && ending != "SIGKILL")
            QVERIFY2(leftFetches(cache).isEmpty(), qPrintable(leftFetches(cache).join(", ")));
        released_ = true;

        // The next start, asked for a driver, removes what is left; no Chrome is found there.
        QProcess next;
        startProgram(next, home, home.filePath("bin-none"));
        next.write("launch\n");
        QTRY_VERIFY2_WITH_TIMEOUT(leftFetches(cache).isEmpty(),
                                  qPrintable(leftFetches(cache).join(", ")), kHoldWait);
        QCOMPARE(::kill(static_cast<pid_t>(next.processId()), SIGTERM), 0);
        QVERIFY(next.waitForFinished(kEndWait));
        QTRY_VERIFY2_WITH_TIMEOUT(descendantsOf(::getpid()).empty(),
                                  qPrintable(describe(descendantsOf(::getpid())).join(", ")),
                                  kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(DriverFetchEndingTest)
#include "test_driver_fetch_ending.moc"
