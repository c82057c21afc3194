// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/driver_record.h"

#include <algorithm>
#include <map>
#include <regex>

#include <QFile>
#include <QStringList>

namespace {

const char* const kRecordVariable = "ZORVANTI_DRIVER_RECORD";
const char* const kDelayVariable = "ZORVANTI_DRIVER_DELAY";

struct CommandPattern {
    const char* method;
    std::regex path;
    const char* name;
};

const std::vector<CommandPattern>& commandPatterns()
{
    static const std::string session = "/session/[^/]+";
    static const std::string element = session + "/element/[^/]+";
    static const std::vector<CommandPattern> patterns{
        {"POST", std::regex("/session"), "New Session"},
        {"DELETE", std::regex(session), "Delete Session"},
        {"POST", std::regex(session + "/url"), "Navigate To"},
        {"POST", std::regex(session + "/timeouts"), "Set Timeouts"},
        {"DELETE", std::regex(session + "/cookie"), "Delete All Cookies"},
        {"POST", std::regex(session + "/cookie"), "Add Cookie"},
        {"GET", std::regex(session + "/cookie"), "Get All Cookies"},
        {"POST", std::regex(session + "/element"), "Find Element"},
        {"GET", std::regex(element + "/text"), "Get Element Text"},
        {"POST", std::regex(element + "/click"), "Element Click"},
        {"DELETE", std::regex(session + "/window"), "Close Window"},
        {"GET", std::regex("/status"), "Status"},
        {"GET", std::regex("/shutdown"), "Shutdown"},
    };
    return patterns;
}

void setOrUnset(const char* name, const QByteArray& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

QByteArray environmentOrNull(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
}

}  // namespace

std::string DriverRequest::command() const
{
    for (const auto& pattern : commandPatterns())
        if (method == pattern.method && std::regex_match(path, pattern.path))
            return pattern.name;
    return method + " " + path;
}

QString DriverRequest::shown() const
{
    QString line = QString::fromStdString(command());
    if (!body.is_null())
        line += QLatin1Char(' ') + QString::fromStdString(body.dump());
    return line;
}

RecordingDriverOnPath::RecordingDriverOnPath(const QByteArray& delays)
    : savedPath_(environmentOrNull("PATH")),
      savedDelays_(environmentOrNull(kDelayVariable)),
      savedRecord_(environmentOrNull(kRecordVariable))
{
    QFile::link(QStringLiteral(ZORVANTI_RECORDING_DRIVER), directory_.filePath("chromedriver"));
    qputenv("PATH", QFile::encodeName(directory_.path()) + ":" + savedPath_);
    qputenv(kRecordVariable, QFile::encodeName(directory_.filePath("record.jsonl")));
    setOrUnset(kDelayVariable, delays.isEmpty() ? QByteArray() : delays);
}

RecordingDriverOnPath::~RecordingDriverOnPath()
{
    setOrUnset("PATH", savedPath_);
    setOrUnset(kDelayVariable, savedDelays_);
    setOrUnset(kRecordVariable, savedRecord_);
}

std::vector<DriverRequest> RecordingDriverOnPath::sessionCommands() const
{
    std::vector<DriverRequest> requests;
    std::map<std::pair<pid_t, long long>, std::size_t> indexOf;  // (driver, request) -> index
    QFile file(directory_.filePath("record.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const auto record = nlohmann::ordered_json::parse(line.constData(), nullptr, false);
        if (!record.is_object())
            continue;
        const std::pair<pid_t, long long> key{record.value("driver", 0),
                                              record.value("request", 0LL)};
        if (record.contains("at_ns")) {
            DriverRequest request;
            request.driver = key.first;
            request.at = std::chrono::steady_clock::time_point(
                std::chrono::nanoseconds(record.value("at_ns", 0LL)));
            request.method = record.value("method", "");
            request.path = record.value("path", "");
            request.body = record.value("body", nlohmann::ordered_json());
            indexOf[key] = requests.size();
            requests.push_back(request);
        } else if (const auto found = indexOf.find(key); found != indexOf.end()) {
            DriverRequest& request = requests[found->second];
            request.answered = std::chrono::steady_clock::time_point(
                std::chrono::nanoseconds(record.value("answered_ns", 0LL)));
            request.status = record.value("status", 0);
        }
    }
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [](const DriverRequest& request) {
                                      const std::string command = request.command();
                                      return command == "Status" || command == "Shutdown";
                                  }),
                   requests.end());
    std::stable_sort(requests.begin(), requests.end(),
                     [](const DriverRequest& a, const DriverRequest& b) { return a.at < b.at; });
    return requests;
}

std::vector<DriverRequest> requestsOf(const std::vector<DriverRequest>& requests, pid_t driver)
{
    std::vector<DriverRequest> own;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(own),
                 [driver](const DriverRequest& request) { return request.driver == driver; });
    return own;
}

std::vector<pid_t> driversInStartOrder(const std::vector<DriverRequest>& requests)
{
    std::vector<pid_t> drivers;
    for (const auto& request : requests)
        if (request.command() == "New Session")
            drivers.push_back(request.driver);
    return drivers;
}

QStringList shownAll(const std::vector<DriverRequest>& requests)
{
    QStringList table;
    for (const auto& request : requests)
        table << request.shown();
    return table;
}
