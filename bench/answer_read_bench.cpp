// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the driver store's JSON answer in odd shapes, each within the answer's size bound, from
// a stand-in on 127.0.0.1: the fetching thread's CPU seconds, the time, and how far the
// program's resident memory rose above what it held before the fetch. Each shape in a process
// of its own, so that a crash or a run past the time limit is a figure too. Linux only.
// Usage: answer_read_bench [seconds each may take, default 60]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver_install/driver_install_error.h"
#include "driver_install/driver_sources.h"
#include "tests/support/answer_shapes.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDriver = "131.0.6778.108";
const std::string kBuild = "131.0.6778";
constexpr std::size_t kBound = 32 * 1024 * 1024;

struct Shape {
    const char* name;
    std::function<std::string()> answer;
};

double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return cpuSeconds(usage);
}

// VmRSS or VmHWM of this process, in MiB.
double memoryMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    }
    return 0;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// In the child: one fetch of the answer; its figures on standard output.
int readOne(const Shape& shape)
{
    std::string answer = shape.answer();
    // What making it took is given back, so that it is not counted as the fetch's, nor lent to it.
    answer.shrink_to_fit();
    malloc_trim(0);
    TestHttpServer server;
    server.route("/per-build.json", [&answer](const HttpRequest&) {
        HttpResponse response;
        response.contentType = "application/json";
        response.streamLength = answer.size();
        response.stream = [&answer](std::size_t sent) { return answer.substr(sent, 64 * 1024); };
        return response;
    });
    const driver_install::DriverSources sources = standInSources(server.url(""));
    driver_install::FetchProgress progress;
    const double before = memoryMiB("VmRSS");
    resetPeakMemory();
    const double cpuBefore = threadCpuSeconds();
    const auto began = Clock::now();
    std::string outcome;
    try {
        outcome =
            "found "
            + driver_install::findRelease(
                  sources, *driver_install::versionIn(QString::fromStdString(kDriver)), progress)
                  .driver.text()
                  .toStdString();
    } catch (const std::exception& error) {
        outcome = error.what();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = threadCpuSeconds() - cpuBefore;
    if (outcome.size() > 110)
        outcome = outcome.substr(0, 107) + "...";
    std::printf("%-44s %5.1f MB %7.3f s CPU %7.3f s %7.1f MiB  %s\n", shape.name,
                answer.size() / 1e6, cpu, wall, memoryMiB("VmHWM") - before, outcome.c_str());
    std::fflush(stdout);
    return 0;
}

void measure(const Shape& shape, int limitSeconds)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(readOne(shape));
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    while ((ended = wait4(child, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool cut = false;
    if (ended == 0) {
        kill(child, SIGKILL);
        wait4(child, &status, 0, &usage);
        cut = true;
    }
    if (!cut && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    // The whole process's figures, set-up included.
    const std::string what = cut ? "cut after " + std::to_string(limitSeconds) + " s"
                             : WIFSIGNALED(status)
                                 ? "crashed, signal " + std::to_string(WTERMSIG(status))
                                 : "exited " + std::to_string(WEXITSTATUS(status));
    std::printf("%-44s %s: process CPU %.3f s, peak %.1f MiB\n", shape.name, what.c_str(),
                cpuSeconds(usage), usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int limitSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::vector<Shape> shapes = {
        {"builds up to the bound, the entry last",
         [] { return answerOfManyBuilds(kDriver, kBound - 1024); }},
        {"the entry nested 120,000 deep (240 KB)",
         [] { return deeplyNestedAnswer("builds", kBuild, 120000); }},
        {"the entry nested to the bound",
         [] { return deeplyNestedAnswer("builds", kBuild, kBound / 2 - 1024); }},
        {"the entry 40,000 members wide (430 KB)",
         [] { return wideAnswer("builds", kBuild, 40000); }},
        {"the entry 400,000 members wide (4.7 MB)",
         [] { return wideAnswer("builds", kBuild, 400000); }},
        {"the entry as wide as the bound", [] { return wideAnswer("builds", kBuild, 2660000); }},
    };
    std::printf("%-44s %8s %11s %9s %11s  %s\n", "answer per build", "size", "thread CPU", "time",
                "RSS rise", "outcome");
    std::fflush(stdout);
    for (const Shape& shape : shapes)
        measure(shape, limitSeconds);
    return 0;
}
