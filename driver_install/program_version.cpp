#include "driver_install/program_version.h"

#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <tuple>

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

namespace webdriver {

namespace {

constexpr auto kAnswerBound = std::chrono::seconds(10);
constexpr int kPollMilliseconds = 20;

// A program file as it is now: another file at the same path is another program.
using FileIdentity = std::tuple<QString, qint64, qint64>;

FileIdentity identityOf(const QString& program)
{
    const QFileInfo file(program);
    return {file.canonicalFilePath(), file.size(), file.lastModified().toMSecsSinceEpoch()};
}

std::mutex knownMutex;
std::map<FileIdentity, Version> known;

// The program prints its version and ends; a program whose end the system does not show (Wine
// running a Linux program for a Windows one) counts as answered once a whole line has come.
std::optional<Version> askVersion(const QString& program, std::string& problem)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--version")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerBound).count()))) {
        problem =
            "cannot run " + program.toStdString() + ": " + process.errorString().toStdString();
        return std::nullopt;
    }
    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    for (;;) {
        const bool ended = process.waitForFinished(kPollMilliseconds);
        output += process.readAllStandardOutput();
        if (ended || process.state() == QProcess::NotRunning || output.contains('\n'))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    const std::string text = output.left(1000).trimmed().toStdString();
    std::optional<Version> version = versionIn(text);
    if (!version)
        problem = program.toStdString() + " --version printed no version: \"" + text + "\"";
    return version;
}

}  // namespace

std::string Version::text() const
{
    return buildText() + '.' + std::to_string(parts[3]);
}

std::string Version::buildText() const
{
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.'
           + std::to_string(parts[2]);
}

std::optional<Version> versionIn(const std::string& text)
{
    static const std::regex number(
        R"((?:^|[^0-9.])([0-9]{1,6})\.([0-9]{1,6})\.([0-9]{1,6})\.([0-9]{1,6})(?![0-9.]))");
    std::smatch match;
    if (!std::regex_search(text, match, number))
        return std::nullopt;
    Version version;
    for (int part = 0; part < 4; ++part)
        version.parts[part] = std::stoi(match[part + 1].str());
    return version;
}

std::optional<Version> programVersion(const QString& program, std::string& problem)
{
    const FileIdentity identity = identityOf(program);
    {
        std::lock_guard<std::mutex> lock(knownMutex);
        const auto found = known.find(identity);
        if (found != known.end())
            return found->second;
    }
    std::optional<Version> version = askVersion(program, problem);
    if (version) {
        std::lock_guard<std::mutex> lock(knownMutex);
        known[identity] = *version;
    }
    return version;
}

}  // namespace webdriver
