// SPDX-License-Identifier: GPL-3.0-or-later
// The saved logins. A save writes beside the target, then replaces it in one step;
// messages never quote a cookie.
#include "codes/cookie_store.h"

#include <cerrno>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "codes/json_written_form.h"
#include "platform/files.h"

namespace {

using Json = nlohmann::ordered_json;

const QString kFileEnding = QStringLiteral(".json");
// "{name}.~XYZ" is as long as "{name}.json": a name that can be saved fits.
const QString kSaveInProgressMark = QStringLiteral(".~");
constexpr int kSaveInProgressRandomLength = 3;
constexpr int kSaveInProgressAttempts = 100;

// One changed this recently may be another copy's save between its steps: made and not yet
// held, or written and not yet moved over the account's file.
constexpr qint64 kUnfinishedSaveQuietSeconds = 5;

[[noreturn]] void fail(const QString& message)
{
    throw cookie_store::CookieStoreError(message.toStdString());
}

bool isSaveInProgressName(const QString& entry)
{
    const int markAt = entry.size() - kSaveInProgressMark.size() - kSaveInProgressRandomLength;
    if (markAt < 0 || entry.mid(markAt, kSaveInProgressMark.size()) != kSaveInProgressMark)
        return false;
    for (const QChar c : entry.right(kSaveInProgressRandomLength))
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    return true;
}

QString saveInProgressPath(const QString& target)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString path = target.left(target.size() - kFileEnding.size()) + kSaveInProgressMark;
    for (int i = 0; i < kSaveInProgressRandomLength; ++i)
        path +=
            QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return path;
}

bool isSaveInProgressOf(const QString& name, const QString& entry)
{
    return entry.size() == name.size() + kSaveInProgressMark.size() + kSaveInProgressRandomLength
           && entry.startsWith(name + kSaveInProgressMark) && isSaveInProgressName(entry);
}

// A save cut short leaves its file, a login, beside the account's.
template <typename Chosen>
void removeUnfinishedSavesWhere(const QString& directory, Chosen chosen)
{
    QStringList entries;
    QString ignored;
    platform::listDirectory(directory, entries, ignored);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& entry : entries) {
        if (!isSaveInProgressName(entry) || !chosen(entry))
            continue;
        const QString path = directory + QLatin1Char('/') + entry;
        const QDateTime changed = QFileInfo(path).lastModified();
        if (changed.isValid() && changed.secsTo(now) >= kUnfinishedSaveQuietSeconds)
            platform::removeFileNobodyWrites(path);
    }
}

QString accountNameOf(const QString& entry)
{
    if (entry.endsWith(kFileEnding))
        return entry.left(entry.size() - kFileEnding.size());
    return entry.section(QLatin1Char('.'), 0, 0);
}

std::string writtenFormOf(const QString& name, const Json& cookies)
{
    try {
        return toWrittenForm(cookies);
    } catch (const std::exception&) {
        fail(QStringLiteral("the cookies of account %1 cannot be written as JSON").arg(name));
    }
}

// Returns the new file's name.
QString writeBeside(const QString& target, const QByteArray& content)
{
    QString error;
    for (int attempt = 0; attempt < kSaveInProgressAttempts; ++attempt) {
        const QString path = saveInProgressPath(target);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            continue;
        if (platform::writeNewPrivateFile(path, content, error))
            return path;
        if (QFileInfo::exists(path))
            continue;  // created meanwhile by someone else
        fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    }
    fail(QStringLiteral("cannot write %1: no free name beside it").arg(target));
}

QByteArray readWhole(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        fail(QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        fail(QStringLiteral("%1 is not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return content;
}

Json parseJson(const QString& path, const QByteArray& content)
{
    try {
        return Json::parse(content.cbegin(), content.cend());
    } catch (const Json::parse_error& error) {
        // The parser's message may quote a cookie value.
        fail(QStringLiteral("%1 is not valid JSON (at byte %2)").arg(path).arg(error.byte));
    } catch (const Json::exception&) {
        fail(QStringLiteral("%1 holds a number too large to read").arg(path));
    }
}

void checkCookies(const QString& path, const Json& cookies)
{
    if (!cookies.is_array())
        fail(QStringLiteral("%1 does not hold a JSON array").arg(path));
    int index = 0;
    for (const Json& cookie : cookies) {
        if (!cookie.is_object())
            fail(QStringLiteral("cookie %1 in %2 is not a JSON object").arg(index).arg(path));
        for (const char* member : {"domain", "name", "path", "value"}) {
            const auto found = cookie.find(member);
            if (found == cookie.end() || !found->is_string())
                fail(QStringLiteral("cookie %1 in %2 has no text \"%3\"")
                         .arg(index)
                         .arg(path, QLatin1String(member)));
        }
        ++index;
    }
}

}  // namespace

namespace cookie_store {

QString cookieFilePath(const QString& name, const QString& directory)
{
    return directory + QLatin1Char('/') + name + kFileEnding;
}

void saveAccount(const QString& name, const nlohmann::ordered_json& cookies,
                 const QString& directory)
{
    if (!QFileInfo(directory).isDir())
        fail(QStringLiteral("the directory %1 does not exist").arg(directory));
    if (!platform::fileNameAllowed(directory, name + kFileEnding))
        fail(QStringLiteral("the account name \"%1\" cannot be a file name in %2")
                 .arg(name, directory));
    const QByteArray content = QByteArray::fromStdString(writtenFormOf(name, cookies));
    removeUnfinishedSavesWhere(
        directory, [&name](const QString& entry) { return isSaveInProgressOf(name, entry); });
    const QString target = cookieFilePath(name, directory);
    const QString written = writeBeside(target, content);
    if (!platform::replaceFile(written, target)) {
        const QString error = qt_error_string(errno);
        QFile::remove(written);
        fail(QStringLiteral("cannot replace %1: %2").arg(target, error));
    }
}

void removeUnfinishedSaves(const QString& directory)
{
    removeUnfinishedSavesWhere(directory, [](const QString&) { return true; });
}

QStringList listAccounts(const QString& directory)
{
    if (!QFileInfo(directory).isDir())
        fail(QStringLiteral("the directory %1 does not exist").arg(directory));
    QStringList entries;
    QString error;
    if (!platform::listDirectory(directory, entries, error))
        fail(error);
    QStringList accounts;
    for (const QString& entry : entries)
        if (!isSaveInProgressName(entry))
            accounts << accountNameOf(entry);
    return accounts;
}

nlohmann::ordered_json loadAccount(const QString& name, const QString& directory)
{
    const QString path = cookieFilePath(name, directory);
    Json cookies = parseJson(path, readWhole(path));
    checkCookies(path, cookies);
    return cookies;
}

}  // namespace cookie_store
