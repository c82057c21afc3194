// SPDX-License-Identifier: GPL-3.0-or-later
#include "webdriver/driver_process.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include "platform/process_tree.h"
#include "platform/system.h"
#include "driver_install/driver_resolver.h"
#include "webdriver/http_connection.h"
#include "webdriver/webdriver_error.h"

namespace webdriver {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kProcessStartBound = 5s;
constexpr auto kReadyBound = 20s;
constexpr auto kFirstPollDelay = 2ms;
constexpr auto kLongestPollDelay = 50ms;
constexpr auto kStatusBound = 1s;
// A driver that exits before it is ready may have lost its port to another process.
constexpr int kStartAttempts = 3;

constexpr auto kShutdownBound = 1s;
constexpr auto kShutdownWait = 2s;
constexpr auto kDriverGrace = 1s;
constexpr auto kKillWait = 1s;
constexpr auto kTreeGrace = 2s;
constexpr auto kTreeKillWait = 2s;

int milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

std::uint16_t freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw WebDriverError(WebDriverError::kDriverStartFailure,
                             "no free port on 127.0.0.1: " + probe.errorString().toStdString());
    }
    return probe.serverPort();
}

std::unique_ptr<QProcess> launch(const QString& program, std::uint16_t port)
{
    QString error;
    auto process = platform::newProcessTree(error);
    if (!process)
        throw WebDriverError(WebDriverError::kDriverStartFailure, error.toStdString());
    process->setProgram(program);
    process->setArguments({QStringLiteral("--port=%1").arg(port)});
    // Our standard output is the tool's log: the driver stays off it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(milliseconds(kProcessStartBound))) {
        throw WebDriverError(
            WebDriverError::kDriverStartFailure,
            "cannot start " + program.toStdString() + ": " + process->errorString().toStdString());
    }
    return process;
}

bool answersReady(HttpConnection& connection)
{
    try {
        const auto status = connection.call(Method::Get, "/status", {}, kStatusBound);
        if (!status.is_object())
            return false;
        const auto ready = status.find("ready");
        return ready != status.end() && ready->is_boolean() && ready->get<bool>();
    } catch (const WebDriverError&) {
        return false;  // not listening yet
    }
}

}  // namespace

// Nested: the user is told why there is no driver.
std::unique_ptr<DriverProcess> DriverProcess::start()
{
    driver_install::HeldDriver driver;
    try {
        driver = driver_install::resolveDriver();
    } catch (const driver_install::DriverInstallError& error) {
        std::throw_with_nested(WebDriverError(WebDriverError::kDriverStartFailure, error.what()));
    }
    std::unique_ptr<DriverProcess> process = start(driver.program);
    process->entryHold_ = std::move(driver.hold);
    return process;
}

std::unique_ptr<DriverProcess> DriverProcess::start(const QString& program)
{
    std::string failure;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t port = freeLoopbackPort();
        std::unique_ptr<DriverProcess> driver(new DriverProcess(launch(program, port), port));
        if (driver->waitUntilReady())
            return driver;
        if (driver->process_->state() != QProcess::NotRunning) {
            driver->stop();
            throw WebDriverError(WebDriverError::kDriverStartFailure,
                                 program.toStdString() + " did not get ready within "
                                     + std::to_string(kReadyBound.count()) + " s");
        }
        failure = program.toStdString() + " exited before it was ready (exit code "
                  + std::to_string(driver->process_->exitCode()) + ")";
        driver->stop();
    }
    throw WebDriverError(WebDriverError::kDriverStartFailure, failure);
}

DriverProcess::DriverProcess(std::unique_ptr<QProcess> process, std::uint16_t port)
    : process_(std::move(process)), port_(port), treeId_(platform::treeId(*process_))
{
}

DriverProcess::~DriverProcess()
{
    stop();
    if (process_->thread() != QThread::currentThread()) {
        QProcess* process = process_.release();
        QMetaObject::invokeMethod(
            process,
            [process] {
                platform::reap(*process, kKillWait);
                delete process;
            },
            Qt::QueuedConnection);
    }
}

// Polls start short: the driver is usually up in tens of milliseconds.
bool DriverProcess::waitUntilReady()
{
    HttpConnection connection(port_);
    const auto deadline = Clock::now() + kReadyBound;
    std::chrono::milliseconds delay = kFirstPollDelay;
    for (;;) {
        if (process_->state() == QProcess::NotRunning)
            return false;
        if (answersReady(connection))
            return true;
        if (Clock::now() >= deadline)
            return false;
        if (process_->waitForFinished(milliseconds(delay)))
            return false;
        delay = std::min(delay * 2, std::chrono::milliseconds(kLongestPollDelay));
    }
}

void DriverProcess::stop(Stop how)
{
    const bool atOnce = how == Stop::AtOnce;
    if (!atOnce && platform::programRunning(treeId_))
        endDriver(how == Stop::Asked || askToShutDown());
    // The browser's helpers may outlive the driver.
    if (atOnce)
        platform::killTree(treeId_, kTreeKillWait);
    else
        platform::endTree(treeId_, kTreeGrace);
    platform::releaseTree(treeId_);
    reapOnOwnThread();
}

void DriverProcess::noteTreeMembers() const
{
    platform::noteTreeMembers(treeId_);
}

bool DriverProcess::askToShutDown()
{
    noteTreeMembers();
    try {
        HttpConnection(port_).call(Method::Get, "/shutdown", {}, kShutdownBound);
        return true;
    } catch (const WebDriverError& error) {
        // Anything but silence means the request arrived.
        return error.code() != WebDriverError::kTransportFailure;
    }
}

void DriverProcess::endDriver(bool shutdownAccepted)
{
    if (shutdownAccepted && platform::waitForProgramEnd(treeId_, kShutdownWait))
        return;
    platform::endProgram(treeId_, kDriverGrace);
}

// Elsewhere the destructor has the QProcess's own thread reap it.
void DriverProcess::reapOnOwnThread()
{
    if (process_->thread() == QThread::currentThread())
        platform::reap(*process_, kKillWait);
}

}  // namespace webdriver
