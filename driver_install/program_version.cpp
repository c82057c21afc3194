// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/program_version.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "platform/process_tree.h"
#include "platform/program_end.h"

namespace driver_install {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOutputBound = 4096;
constexpr int kShownOutput = 200;
constexpr std::chrono::milliseconds kEndBound{2000};
constexpr int kEndingSeenMs = 100;

// Another file at the same path is another program.
using FileIdentity = std::tuple<QString, qint64, qint64>;

FileIdentity identityOf(const QString& program)
{
    const QFileInfo file(program);
    const QString canonical = file.canonicalFilePath();
    return {canonical.isEmpty() ? file.absoluteFilePath() : canonical, file.size(),
            file.lastModified().toMSecsSinceEpoch()};
}

struct Answer {
    std::optional<Version> version;
    QString problem;
};

std::mutex knownMutex;
std::map<FileIdentity, Answer> known;

QString describe(const QString& program)
{
    return QDir::toNativeSeparators(program);
}

QString shown(const QByteArray& output)
{
    QByteArray text = output.left(kShownOutput);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return QString::fromUtf8(text.simplified())
           + (output.size() > kShownOutput ? QStringLiteral("...") : QString());
}

int millisecondsUntil(Clock::time_point deadline)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// False when the time ran out or the program is ending. Under Wine a Linux program's end is not
// seen: a whole first line is the answer.
bool readFirstLine(QProcess& process, QByteArray& output)
{
    const auto deadline = Clock::now() + kVersionAnswerLimit;
    for (;;) {
        output += process.read(kOutputBound - output.size());
        if (output.contains('\n') || output.size() >= kOutputBound)
            return true;
        if (process.state() == QProcess::NotRunning) {
            output += process.read(kOutputBound - output.size());
            return true;
        }
        const int left = std::min(millisecondsUntil(deadline), kEndingSeenMs);
        if (left <= 0 || platform::programEnding())
            return false;
        // Back early without output: the output is closed, only the end can come.
        QElapsedTimer waited;
        waited.start();
        if (!process.waitForReadyRead(left) && process.state() != QProcess::NotRunning
            && waited.elapsed() < left)
            process.waitForFinished(left);
    }
}

void endProbe(QProcess& process, std::int64_t tree)
{
    platform::killTree(tree, kEndBound);
    platform::releaseTree(tree);
    platform::reap(process, kEndBound);
}

// `remember`: the answer is the program's own, not this system's trouble.
Answer askVersion(const QString& program, bool& remember)
{
    remember = false;
    QString error;
    std::unique_ptr<QProcess> process = platform::newProcessTree(error);
    if (!process)
        return {std::nullopt, "cannot run " + describe(program) + ": " + error};
    process->setProgram(program);
    process->setArguments({QStringLiteral("--version")});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    remember = true;
    if (!process->waitForStarted(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kVersionAnswerLimit).count())))
        return {std::nullopt, "cannot run " + describe(program) + ": " + process->errorString()};
    // Taken while it runs; the tree may outlive it.
    const std::int64_t tree = platform::treeId(*process);
    QByteArray output;
    const bool answered = readFirstLine(*process, output);
    endProbe(*process, tree);
    if (!answered)
        return {std::nullopt, describe(program) + " --version did not answer within "
                                  + QString::number(kVersionAnswerLimit.count()) + " s"};
    QString problem;
    std::optional<Version> version = versionPrinted(output, problem);
    if (!version)
        return {std::nullopt, describe(program) + " --version " + problem};
    return {version, {}};
}

}  // namespace

QString Version::text() const
{
    return buildText() + '.' + QString::number(parts[3]);
}

QString Version::buildText() const
{
    return QString::number(parts[0]) + '.' + QString::number(parts[1]) + '.'
           + QString::number(parts[2]);
}

std::optional<Version> versionIn(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(
        R"((?:^|[^0-9.])([0-9]{1,6})\.([0-9]{1,6})\.([0-9]{1,6})\.([0-9]{1,6})(?![0-9.]))"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Version version;
    for (int part = 0; part < 4; ++part)
        version.parts[part] = match.capturedRef(part + 1).toInt();
    return version;
}

std::optional<Version> versionOnly(const QString& text)
{
    if (text.size() > static_cast<int>(kLongestVersionText))
        return std::nullopt;
    std::optional<Version> version = versionIn(text);
    if (version && version->text() == text)
        return version;
    return std::nullopt;
}

std::optional<Version> versionPrinted(const QByteArray& output, QString& problem)
{
    // Byte for byte: of the line only its digits and dots count.
    std::optional<Version> version =
        versionIn(QString::fromLatin1(output.left(output.indexOf('\n'))));
    if (!version)
        problem = "printed no version: \"" + shown(output) + "\"";
    return version;
}

std::optional<Version> programVersion(const QString& program, QString& problem)
{
    if (platform::programEnding()) {
        problem = describe(program) + " was not asked: the program is ending";
        return std::nullopt;
    }
    const FileIdentity identity = identityOf(program);
    {
        std::lock_guard<std::mutex> lock(knownMutex);
        const auto found = known.find(identity);
        if (found != known.end()) {
            problem = found->second.problem;
            return found->second.version;
        }
    }
    bool remember = false;
    Answer answer = askVersion(program, remember);
    if (remember) {
        std::lock_guard<std::mutex> lock(knownMutex);
        known[identity] = answer;
    }
    problem = answer.problem;
    return answer.version;
}

void rememberProgramVersion(const QString& program, const Version& version)
{
    std::lock_guard<std::mutex> lock(knownMutex);
    known[identityOf(program)] = Answer{version, {}};
}

}  // namespace driver_install
