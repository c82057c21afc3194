// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/failure_log.h"

#include <cstdio>
#include <mutex>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "diagnostics/log_place.h"

namespace diagnostics {

namespace {

std::mutex writing;
QString lastWritten;  // under `writing`

bool appendToFile(const QString& path, const QByteArray& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (file.size() == 0)
        file.write(logFileStart());
    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    const QByteArray written = stamp + ' ' + line + logLineEnd();
    return file.write(written) == written.size() && file.flush();
}

// The working directory's file, else the per-user one; empty when neither takes the line.
QString appendToLog(const QByteArray& line)
{
    const QString beside = QDir::current().absoluteFilePath(kFileName);
    if (appendToFile(beside, line))
        return beside;
    const QString folder = perUserLogFolder();
    if (folder.isEmpty() || !makeLogFolder(folder))
        return QString();
    const QString own = QDir(folder).absoluteFilePath(kFileName);
    return appendToFile(own, line) ? own : QString();
}

// Control characters and line breaks, with blanks around them, become one " | ".
QString asOneLine(const QString& line)
{
    QString joined;
    bool broken = false;
    for (const QChar c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator) {
            broken = true;
        } else if (!(broken && c == QLatin1Char(' '))) {
            if (broken && !joined.isEmpty()) {
                while (joined.endsWith(QLatin1Char(' ')))
                    joined.chop(1);
                joined += QStringLiteral(" | ");
            }
            broken = false;
            joined += c;
        }
    }
    return joined;
}

QString causeOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

void writeLine(const QString& line)
{
    try {
        const QByteArray text = asOneLine(line).toUtf8();
        std::lock_guard<std::mutex> lock(writing);
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
        lastWritten = QDir::toNativeSeparators(appendToLog(text));
    } catch (...) {
        // Out of memory: the line is lost, the program goes on.
    }
}

}  // namespace

QString logFilePath()
{
    std::lock_guard<std::mutex> lock(writing);
    return lastWritten;
}

void writeFailure(const QString& what, std::exception_ptr failure, const QString& account)
{
    writeFailure(what, causeOf(failure), account);
}

void writeFailure(const QString& what, const QString& cause, const QString& account)
{
    const QString line = QStringLiteral("%1: %2").arg(what, cause);
    writeLine(account.isNull() ? line : QStringLiteral("账号:%1 %2").arg(account, line));
}

}  // namespace diagnostics
