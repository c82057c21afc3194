// SPDX-License-Identifier: GPL-3.0-or-later
// The recording driver on PATH in front of the real one, and the conversation it wrote down.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

struct DriverRequest {
    pid_t driver = 0;  // one recording driver, and so one driver process, per session
    std::chrono::steady_clock::time_point at;        // when it reached the driver
    std::chrono::steady_clock::time_point answered;  // when its answer went back, if it did
    std::string method;
    std::string path;
    nlohmann::ordered_json body;  // null without a body
    int status = 0;               // of the driver's answer; 0 while there is none

    // The WebDriver command's name, e.g. "Find Element"; for anything else method and path.
    std::string command() const;
    // The command and its body, e.g. "Set Timeouts {"pageLoad":5000000}", as a table shows it.
    QString shown() const;
};

// While it exists, "chromedriver" on PATH is the recording driver in front of /usr/bin's.
class RecordingDriverOnPath {
public:
    // `delays`: "METHOD PATH-ENDING MS;..." delays matching requests that long; the ending
    // "{session}" stands for "/session/{id}" alone.
    explicit RecordingDriverOnPath(const QByteArray& delays = QByteArray());
    ~RecordingDriverOnPath();
    RecordingDriverOnPath(const RecordingDriverOnPath&) = delete;
    RecordingDriverOnPath& operator=(const RecordingDriverOnPath&) = delete;

    // Every session command so far, in order of arrival, without status and shutdown requests.
    std::vector<DriverRequest> sessionCommands() const;

private:
    QTemporaryDir directory_;
    QByteArray savedPath_;
    QByteArray savedDelays_;
    QByteArray savedRecord_;
};

// The requests of one session's driver, in order.
std::vector<DriverRequest> requestsOf(const std::vector<DriverRequest>& requests, pid_t driver);
// The drivers in the order their New Session arrived, which is the order the sessions started.
std::vector<pid_t> driversInStartOrder(const std::vector<DriverRequest>& requests);
// The table of a list of requests: one shown() line each.
QStringList shownAll(const std::vector<DriverRequest>& requests);
