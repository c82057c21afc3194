// SPDX-License-Identifier: GPL-3.0-or-later
// The program's end, once begun, is seen by the layers below the window without a word from it:
// the --version probe under way is given up and no other is asked, a fetch begun afterwards is
// cancelled from its start, and no session starts.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "driver_install/driver_resolver.h"
#include "driver_install/program_version.h"
#include "platform/program_end.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_files.h"
#include "tests/support/test_main.h"
#include "webdriver/session.h"
#include "webdriver/webdriver_error.h"

namespace {

using driver_install::DriverInstallError;
using driver_install::Version;

// A program that notes it runs and then never answers.
QString silentProgram(const QTemporaryDir& home, const QString& name)
{
    const QString path = home.filePath(name);
    writeFile(path, "#!/bin/sh\n: > \"$0.started\"\nexec sleep 30\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

std::uint16_t closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

class EndingStateTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    // First: it begins the end, which lasts for the rest of the process.
    void probeUnderWayIsGivenUpAtTheEnd()
    {
        const QString program = silentProgram(home_, "silent");
        std::optional<Version> version;
        QString problem;
        std::thread probe([&] { version = driver_install::programVersion(program, problem); });
        QTRY_VERIFY(QFileInfo::exists(program + ".started"));
        QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        platform::beginProgramEnd();
        probe.join();
        // Without a look at the end it would wait out its 3 s.
        QVERIFY2(sinceTheEnd.elapsed() < 1500, QByteArray::number(sinceTheEnd.elapsed()));
        QVERIFY(!version);
        QVERIFY2(problem.contains("did not answer"), qPrintable(problem));
    }

    void noProbeIsAskedAfterTheEnd()
    {
        const QString program = silentProgram(home_, "never-asked");
        QString problem;
        QVERIFY(!driver_install::programVersion(program, problem));
        QVERIFY2(problem.contains("was not asked: the program is ending"), qPrintable(problem));
        QVERIFY(!QFileInfo::exists(program + ".started"));
    }

    void fetchBegunAfterTheEndIsCancelled()
    {
        driver_install::ResolverSettings settings;
        settings.sources = standInSources("http://127.0.0.1:" + std::to_string(closedPort()));
        settings.cacheDirectory = home_.filePath("cache");
        QVERIFY(QDir().mkpath(home_.filePath("bin")));
        settings.searchDirectories = QStringList{home_.filePath("bin")};
        settings.browserVersion = [](QString&) -> std::optional<Version> {
            return Version{{131, 0, 6778, 85}};
        };
        try {
            driver_install::DriverResolver(settings).resolve();
            QFAIL("a driver was given");
        } catch (const DriverInstallError& error) {
            QVERIFY2(error.cause() == DriverInstallError::Cause::Cancelled, error.what());
        }
    }

    void noSessionStartsAfterTheEnd()
    {
        try {
            webdriver::Session::start();
            QFAIL("a session started");
        } catch (const webdriver::WebDriverError& error) {
            QCOMPARE(QByteArray(error.what()).contains("the program is ending"), true);
        }
    }
};

ZORVANTI_TEST_MAIN(EndingStateTest)
#include "test_ending_state.moc"
