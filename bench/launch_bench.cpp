// SPDX-License-Identifier: GPL-3.0-or-later
// N browsers launched through the real window against the tests' store: the press cycle, the
// GUI thread's lateness and the tool's memory; or the close, the GUI gap, or each ending.
//
//   launch_bench [--press-seconds S] N...   one run per N, each in a process of its own
//   launch_bench --close N...               one idle and one busy run per N
//   launch_bench --gui-gap [--press-seconds S] N...
//   launch_bench --endings [--unmarked-members M] N...
//                 with M, each driver starts M children of an empty environment in its group
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "codes/cookie_store.h"
#include "main.h"
#include "platform/end_requests.h"
#include "tests/support/modal_script.h"
#include "tests/support/private_display.h"
#include "tests/support/process_table.h"
#include "tests/support/store_fixture.h"

using namespace zorvanti;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

long memoryFigureKilobytes(const std::string& file, const std::string& field, pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return 0;
}

long rssKilobytes(pid_t pid)
{
    return memoryFigureKilobytes("status", "VmRSS:", pid);
}

// Proportional set size, so that pages the browser's processes share are counted once.
long browsersPssKilobytes()
{
    long total = 0;
    for (const auto& entry : ownDescendantsNamed("chrom"))
        total += memoryFigureKilobytes("smaps_rollup", "Pss:", entry.pid);
    return total;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

constexpr int kSetUpWaitMs = 120000;

// Whether every account's browser has loaded the store's page logged in.
bool everyAccountLoggedIn(const StoreFixture& store, const std::vector<std::string>& accounts)
{
    return std::all_of(accounts.begin(), accounts.end(), [&](const std::string& account) {
        return store.loggedInLoads(account) >= 1;
    });
}

// How late a 20 ms timer fires on the GUI thread, in milliseconds.
class LatenessProbe {
public:
    LatenessProbe()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double late =
                std::chrono::duration<double, std::milli>(Clock::now() - due_).count();
            lateness_.push_back(std::max(0.0, late));
            due_ = Clock::now() + std::chrono::milliseconds(20);
        });
        due_ = Clock::now() + std::chrono::milliseconds(20);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(20);
    }
    std::vector<double> lateness() const { return lateness_; }

private:
    QTimer timer_;
    Clock::time_point due_;
    std::vector<double> lateness_;
};

// The longest gap between two ticks of a 2 ms timer on the GUI thread, less the 2 ms, and how
// much of it the thread spent running (the rest it waited for a core or a system call).
class GapProbe {
public:
    GapProbe()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count() - 2;
            if (gap > longest_) {
                longest_ = gap;
                longestRunning_ = cpu - lastCpu_;
            }
            last_ = now;
            lastCpu_ = cpu;
        });
        timer_.setTimerType(Qt::PreciseTimer);
    }
    void begin()
    {
        longest_ = 0;
        longestRunning_ = 0;
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        timer_.start(2);
    }
    // "G ms (R ms running)"
    std::string longest()
    {
        timer_.stop();
        char text[64];
        std::snprintf(text, sizeof text, "%.1f ms (%.1f ms running)", longest_, longestRunning_);
        return text;
    }

private:
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    }

    QTimer timer_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    double longest_ = 0;
    double longestRunning_ = 0;
};

struct PressFigures {
    std::vector<double> pressesPerSecond;  // one per session
    std::vector<double> roundTripMs;       // cycle length less the 0.2 s sleep, every press
};

PressFigures pressFigures(const StoreFixture& store, const std::vector<std::string>& accounts,
                          Clock::time_point from, Clock::time_point to)
{
    PressFigures figures;
    const double seconds = std::chrono::duration<double>(to - from).count();
    for (const auto& account : accounts) {
        for (const auto& [tab, times] : store.pressTimesOf(account)) {
            std::vector<Clock::time_point> inWindow;
            std::copy_if(times.begin(), times.end(), std::back_inserter(inWindow),
                         [&](Clock::time_point time) { return time >= from && time <= to; });
            figures.pressesPerSecond.push_back(inWindow.size() / seconds);
            for (size_t i = 1; i < inWindow.size(); ++i)
                figures.roundTripMs.push_back(
                    std::chrono::duration<double, std::milli>(inWindow[i] - inWindow[i - 1]).count()
                    - 200);
        }
    }
    return figures;
}

// A working directory holding one saved login per session; it becomes the current directory.
std::vector<std::string> saveAccounts(const StoreFixture& store, const QTemporaryDir& workDir,
                                      int sessions)
{
    QDir(workDir.path()).mkdir("cookies");
    QDir::setCurrent(workDir.path());
    std::vector<std::string> accounts;
    for (int i = 0; i < sessions; ++i) {
        accounts.push_back("account" + std::to_string(i));
        cookie_store::saveAccount(QString::fromStdString(accounts.back()),
                                  store.cookiesOf(accounts.back()));
    }
    return accounts;
}

int runOnce(int sessions, int pressSeconds)
{
    StoreFixture store;
    QTemporaryDir workDir;
    const std::vector<std::string> accounts = saveAccounts(store, workDir, sessions);
    store.setSaleOpen(false);
    ui_main->ed_url->setText(QString::fromStdString(store.productUrl()));

    const auto clicked = Clock::now();
    QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
    const auto handlerReturned = Clock::now();
    const bool setUp =
        waitUntil([&] { return everyAccountLoggedIn(store, accounts); }, kSetUpWaitMs);
    const auto allSetUp = Clock::now();
    if (!setUp || driver->size() != static_cast<size_t>(sessions)) {
        std::cerr << "launch failed: " << driver->size() << " sessions\n";
        return 1;
    }

    const long toolRssAtStart = rssKilobytes(::getpid());
    QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
    waitUntil([&] { return store.buyClicks(accounts.back()) >= 2; }, 30000);
    LatenessProbe probe;
    const auto pressFrom = Clock::now();
    QTest::qWait(pressSeconds * 1000);
    const auto pressTo = Clock::now();
    const auto figures = pressFigures(store, accounts, pressFrom, pressTo);
    const long toolRssAtEnd = rssKilobytes(::getpid());
    const long browsersPss = browsersPssKilobytes();

    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("N=%d  launch click -> every set-up done %.2f s (handler returned after %.2f s)\n",
                sessions, seconds(allSetUp - clicked), seconds(handlerReturned - clicked));
    std::printf("N=%d  presses/s per session over %d s: min %.2f  median %.2f  max %.2f\n",
                sessions, pressSeconds, percentile(figures.pressesPerSecond, 0),
                percentile(figures.pressesPerSecond, 0.5), percentile(figures.pressesPerSecond, 1));
    std::printf(
        "N=%d  press round trip (cycle - 0.2 s): median %.1f ms  p95 %.1f ms  (%zu presses)\n",
        sessions, percentile(figures.roundTripMs, 0.5), percentile(figures.roundTripMs, 0.95),
        figures.roundTripMs.size());
    std::printf(
        "N=%d  GUI thread lateness while pressing: median %.1f ms  p99 %.1f ms  max %.1f ms\n",
        sessions, percentile(probe.lateness(), 0.5), percentile(probe.lateness(), 0.99),
        percentile(probe.lateness(), 1));
    std::printf(
        "N=%d  memory: tool (with the store) RSS %.1f MiB at start, %.1f MiB after pressing;"
        " browsers and drivers PSS %.0f MiB\n",
        sessions, toolRssAtStart / 1024.0, toolRssAtEnd / 1024.0, browsersPss / 1024.0);
    std::fflush(stdout);

    window_main->close();
    waitUntil([] { return ownDescendantsNamed("chrom").empty(); }, 30000);
    return 0;
}

// Measured from outside: the program runs alone, driven through its standard input.
struct ToolMemory {
    long rssKilobytes = 0;
    long pssKilobytes = 0;  // shared pages count by their share
};

ToolMemory memoryOf(pid_t pid)
{
    return {rssKilobytes(pid), memoryFigureKilobytes("smaps_rollup", "Pss:", pid)};
}

ToolMemory larger(const ToolMemory& a, const ToolMemory& b)
{
    return {std::max(a.rssKilobytes, b.rssKilobytes), std::max(a.pssKilobytes, b.pssKilobytes)};
}

// Idle: set up, the workers asleep for 2 s. Pressing: the highest figures sampled meanwhile.
int measureToolMemory(int sessions, int pressSeconds)
{
    StoreFixture store;
    store.setSaleOpen(false);
    QTemporaryDir workDir;
    const std::vector<std::string> accounts = saveAccounts(store, workDir, sessions);

    QProcess tool;
    tool.setWorkingDirectory(workDir.path());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QStringList());
    QByteArray output;
    auto printed = [&](const QByteArray& line) {
        output += tool.readAllStandardOutput();
        return output.contains(line);
    };
    if (!waitUntil([&] { return printed("event loop running\n"); }, 30000)) {
        std::cerr << "the tool did not start\n";
        return 1;
    }
    tool.write("url " + QByteArray::fromStdString(store.productUrl()) + "\nlaunch\n");
    const bool setUp =
        waitUntil([&] { return everyAccountLoggedIn(store, accounts); }, kSetUpWaitMs);
    if (!setUp) {
        std::cerr << "the tool's launch failed\n";
        tool.kill();
        tool.waitForFinished();
        return 1;
    }
    QTest::qWait(2000);
    const ToolMemory idle = memoryOf(tool.processId());

    tool.write("start\n");
    ToolMemory pressing;
    const auto pressUntil = Clock::now() + std::chrono::seconds(pressSeconds);
    waitUntil(
        [&] {
            pressing = larger(pressing, memoryOf(tool.processId()));
            return Clock::now() >= pressUntil;
        },
        pressSeconds * 1000 + 5000);
    const int presses = store.buyClicks(accounts.back());

    tool.write("close\n");
    tool.waitForFinished(60000);
    waitUntil([] { return ownDescendantsNamed("chrom").empty(); }, 30000);

    auto mib = [](long kilobytes) { return kilobytes / 1024.0; };
    std::printf(
        "N=%d  the tool alone: idle RSS %.1f MiB  PSS %.1f MiB;  pressing (peak over %d s, %d"
        " presses of the last account) RSS %.1f MiB  PSS %.1f MiB\n",
        sessions, mib(idle.rssKilobytes), mib(idle.pssKilobytes), pressSeconds, presses,
        mib(pressing.rssKilobytes), mib(pressing.pssKilobytes));
    std::fflush(stdout);
    return presses > 0 ? 0 : 1;
}

// N sessions idle, or busy loading a page that never answers, then the window closed.
int runCloseOnce(int sessions, bool busy)
{
    StoreFixture store;
    QTemporaryDir workDir;
    const std::vector<std::string> accounts = saveAccounts(store, workDir, sessions);
    ui_main->ed_url->setText(
        QString::fromStdString(busy ? store.hangingUrl() : store.productUrl()));
    QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
    const bool setUp = waitUntil(
        [&] {
            if (busy)
                return store.hangingLoads() == sessions;
            return everyAccountLoggedIn(store, accounts);
        },
        kSetUpWaitMs);
    if (!setUp || driver->size() != static_cast<size_t>(sessions)) {
        std::cerr << "launch failed: " << driver->size() << " sessions\n";
        return 1;
    }
    QTest::qWait(500);  // for the last set-up's navigation to return

    const auto closing = Clock::now();
    window_main->close();
    const double closeSeconds = std::chrono::duration<double>(Clock::now() - closing).count();
    const size_t left = ownDescendantsNamed("chrom").size();
    std::printf("N=%-2d %s: close %.2f s; browser processes left when it returned: %zu\n", sessions,
                busy ? "busy" : "idle", closeSeconds, left);
    std::fflush(stdout);
    return left == 0 ? 0 : 1;
}

// A capture, a launch of N (it and N - 1 saved accounts), pressing and the close.
int runGuiGapOnce(int sessions, int pressSeconds)
{
    StoreFixture store;
    QTemporaryDir workDir;
    std::vector<std::string> accounts = saveAccounts(store, workDir, sessions - 1);
    store.setSaleOpen(false);
    GapProbe probe;

    ui_main->ed_url->setText(QString::fromStdString(store.loginUrl("captured")));
    probe.begin();
    {
        ModalScript script;
        script.then(ModalScript::enterText("captured"));
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
    }
    const std::string capture = probe.longest();
    if (!QFile::exists("cookies/captured.json")) {
        std::cerr << "the capture failed\n";
        return 1;
    }
    accounts.push_back("captured");

    ui_main->ed_url->setText(QString::fromStdString(store.productUrl()));
    probe.begin();
    const auto clicked = Clock::now();
    QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
    const auto handlerReturned = Clock::now();
    const bool setUp =
        waitUntil([&] { return everyAccountLoggedIn(store, accounts); }, kSetUpWaitMs);
    const std::string launch = probe.longest();
    if (!setUp || driver->size() != static_cast<size_t>(sessions)) {
        std::cerr << "launch failed: " << driver->size() << " sessions\n";
        return 1;
    }

    probe.begin();
    QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
    QTest::qWait(pressSeconds * 1000);
    const std::string pressing = probe.longest();

    probe.begin();
    const auto closing = Clock::now();
    window_main->close();
    const auto closed = Clock::now();
    const std::string close = probe.longest();
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf(
        "N=%d  longest GUI gap: capture %s; launch %s, handler %.2f s; pressing %s, %d s;"
        " close %s, %.2f s\n",
        sessions, capture.c_str(), launch.c_str(), seconds(handlerReturned - clicked),
        pressing.c_str(), pressSeconds, close.c_str(), seconds(closed - closing));
    std::fflush(stdout);
    waitUntil([] { return ownDescendantsNamed("chrom").empty(); }, 30000);
    return 0;
}

// A chromedriver for PATH that first starts `members` sleepers of an empty environment in its
// process group, as a wrapper around the driver may, and then becomes the real driver.
bool writeWrapperDriver(const QString& directory, int members)
{
    const QString real = QStandardPaths::findExecutable("chromedriver");
    if (real.isEmpty())
        return false;
    QFile wrapper(QDir(directory).filePath("chromedriver"));
    if (!wrapper.open(QIODevice::WriteOnly))
        return false;
    wrapper.write(
        QStringLiteral("#!/bin/sh\n"
                       "case \"$1\" in --version) exec '%1' \"$@\";; esac\n"
                       "i=0\n"
                       "while [ $i -lt %2 ]; do env -i /bin/sleep 600 & i=$((i+1)); done\n"
                       "exec '%1' \"$@\"\n")
            .arg(real)
            .arg(members)
            .toUtf8());
    wrapper.close();
    return wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the program left after the wait gave up: ended, so that the next run starts clean.
void endWhatIsLeft()
{
    for (const auto& entry : descendantsOf(::getpid()))
        ::kill(entry.pid, SIGKILL);
    waitUntil([] { return descendantsOf(::getpid()).empty(); }, 10000);
}

bool nothingLeft(const QTemporaryDir& temporary)
{
    return descendantsOf(::getpid()).empty()
           && QDir(temporary.path())
                  .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// How long until the program has gone, and until nothing it started is left. This process
// adopts what the program leaves, so that it can be seen.
int timeOneEnding(int sessions, const std::string& ending, int unmarkedMembers)
{
    StoreFixture store;
    store.setSaleOpen(false);
    QTemporaryDir workDir;
    QTemporaryDir temporary;
    QTemporaryDir runtime;
    const std::vector<std::string> accounts = saveAccounts(store, workDir, sessions);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    QTemporaryDir wrapperDirectory;
    if (unmarkedMembers > 0) {
        if (!writeWrapperDriver(wrapperDirectory.path(), unmarkedMembers)) {
            std::cerr << "no chromedriver to wrap\n";
            return 1;
        }
        environment.insert("PATH", wrapperDirectory.path() + ':' + environment.value("PATH"));
    }
    PrivateDisplay display;
    if (ending == "display lost") {
        if (!display.start()) {
            std::cerr << "no display of its own\n";
            return 1;
        }
        environment.insert("DISPLAY", display.name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
    }
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(workDir.path());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QStringList());
    QByteArray output;
    if (!waitUntil(
            [&] {
                output += tool.readAllStandardOutput();
                return output.contains("event loop running\n");
            },
            30000)) {
        std::cerr << "the tool did not start\n";
        return 1;
    }
    tool.write("url " + QByteArray::fromStdString(store.productUrl()) + "\nlaunch\n");
    if (!waitUntil([&] { return everyAccountLoggedIn(store, accounts); }, kSetUpWaitMs)) {
        std::cerr << "the tool's launch failed\n";
        tool.kill();
        tool.waitForFinished();
        return 1;
    }
    QTest::qWait(500);  // for the last set-up's navigation to return

    const auto requested = Clock::now();
    const auto pid = static_cast<pid_t>(tool.processId());
    if (ending == "window closed")
        tool.write("close\n");
    else if (ending == "SIGTERM")
        ::kill(pid, SIGTERM);
    else if (ending == "SIGKILL")
        ::kill(pid, SIGKILL);
    else
        display.end();
    tool.waitForFinished(60000);
    const auto gone = Clock::now();
    const bool cleared = waitUntil([&] { return nothingLeft(temporary); }, 60000);

    const auto allGone = Clock::now();
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const std::string left = cleared ? ""
                                     : " (" + std::to_string(descendantsOf(::getpid()).size())
                                           + " processes still left after 60 s)";
    std::printf("N=%-2d %-13s program gone %.2f s, nothing left %.2f s%s\n", sessions,
                ending.c_str(), seconds(gone - requested), seconds(allGone - requested),
                left.c_str());
    std::fflush(stdout);
    if (!cleared)
        endWhatIsLeft();
    return cleared ? 0 : 1;
}

int timeEndings(int sessions, int unmarkedMembers)
{
    int status = 0;
    for (const char* ending : {"window closed", "SIGTERM", "SIGKILL", "display lost"})
        status |= timeOneEnding(sessions, ending, unmarkedMembers);
    return status;
}

int runChild(char** argv, const std::vector<std::string>& modes, int sessions, int pressSeconds)
{
    int qtArgc = 1;
    create_process_objects(qtArgc, argv);
    if (modes.empty())
        return runOnce(sessions, pressSeconds);
    if (modes.front() == "gui-gap")
        return runGuiGapOnce(sessions, pressSeconds);
    return runCloseOnce(sessions, modes.front() == "busy");
}

}  // namespace

int main(int argc, char** argv)
{
    int pressSeconds = 20;
    int unmarkedMembers = 0;
    std::vector<std::string> sessionCounts;
    std::vector<std::string> closeModes;  // empty: the press run
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--press-seconds" && i + 1 < argc)
            pressSeconds = std::stoi(argv[++i]);
        else if (argument == "--unmarked-members" && i + 1 < argc)
            unmarkedMembers = std::stoi(argv[++i]);
        else if (argument == "--one")
            child = true;
        else if (argument == "--close")
            closeModes = {"idle", "busy"};
        else if (argument == "--gui-gap")
            closeModes = {"gui-gap"};
        else if (argument == "--endings")
            closeModes = {"endings"};
        else if (argument == "--close-mode" && i + 1 < argc)
            closeModes = {argv[++i]};
        else
            sessionCounts.push_back(argument);
    }
    if (sessionCounts.empty())
        sessionCounts = closeModes.empty() ? std::vector<std::string>{"1", "4", "8"}
                                           : std::vector<std::string>{"1", "8", "16"};
    if (child)
        platform::endProcessNow(
            runChild(argv, closeModes, std::stoi(sessionCounts.front()), pressSeconds));
    QCoreApplication parent(argc, argv);
    int status = 0;
    if (closeModes == std::vector<std::string>{"endings"}) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const auto& count : sessionCounts)
            status |= timeEndings(std::stoi(count), unmarkedMembers);
        return status;
    }
    const std::vector<std::string> runs =
        closeModes.empty() ? std::vector<std::string>{""} : closeModes;
    for (const auto& count : sessionCounts) {
        for (const auto& mode : runs) {
            QStringList arguments = {"--one", "--press-seconds", QString::number(pressSeconds)};
            if (!mode.empty())
                arguments << "--close-mode" << QString::fromStdString(mode);
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QString::fromLocal8Bit(argv[0]), arguments << QString::fromStdString(count));
            run.waitForFinished(-1);
            status |= run.exitCode();
        }
    }
    if (closeModes.empty())  // the press run
        for (const auto& count : sessionCounts)
            status |= measureToolMemory(std::stoi(count), pressSeconds);
    return status;
}
