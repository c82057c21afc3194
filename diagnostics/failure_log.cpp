#include "diagnostics/failure_log.h"

#include <cstdio>
#include <mutex>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace diagnostics {

namespace {

std::mutex writing;

// A window program on Windows has no console: the file is where its user reads the causes.
constexpr bool kAlsoToFile =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif

// Older editors read a file without the mark in the system's own code page.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

void appendToFile(const QByteArray& line)
{
    QFile file(QDir::current().absoluteFilePath(kFileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (file.size() == 0)
        file.write(kByteOrderMark);
    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    file.write(stamp + ' ' + line + "\r\n");
}

// One cause, one line: line breaks and other control characters inside it (a driver's message
// has several lines), with the blanks around them, become " | "; none is left at either end.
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

}  // namespace

QString logFilePath()
{
    return kAlsoToFile ? QDir::toNativeSeparators(QDir::current().absoluteFilePath(kFileName))
                       : QString();
}

void writeFailure(const QString& line)
{
    try {
        const QByteArray text = asOneLine(line).toUtf8();
        std::lock_guard<std::mutex> lock(writing);
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
        if (kAlsoToFile)
            appendToFile(text);
    } catch (...) {
        // Out of memory: the cause is lost, the program goes on.
    }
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

QString failureLine(const QString& what, const QString& cause, const QString& account)
{
    const QString line = QStringLiteral("%1: %2").arg(what, cause);
    return account.isNull() ? line : QStringLiteral("账号:%1 %2").arg(account, line);
}

}  // namespace diagnostics
