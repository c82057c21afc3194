// The saved logins. A save goes through a private temporary file beside the target, so that an
// interrupted or failed write never costs the login saved before it. Messages name files and
// accounts, never a cookie's content.
#include "codes/cookie_store.h"

#include <cerrno>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "codes/json_written_form.h"
#include "platform/platform.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const QString& message)
{
    throw CookieStoreError(message.toStdString());
}

// A name that would put the file anywhere but directly in the directory.
bool leavesDirectory(const QString& name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)) || name == QLatin1String(".") || name == QLatin1String("..");
}

std::string writtenFormOf(const QString& name, const Json& cookies)
{
    try {
        return toWrittenForm(cookies);
    } catch (const std::exception&) {
        fail(QStringLiteral("the cookies of account %1 cannot be written as JSON").arg(name));
    }
}

void writeWhole(QTemporaryFile& file, const QString& target, const std::string& content)
{
    const auto size = static_cast<qint64>(content.size());
    const qint64 written = file.write(content.data(), size);
    if (written < 0 || !file.flush())
        fail(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
    if (written != size)
        fail(QStringLiteral("cannot write %1: only %2 of %3 bytes were written")
                 .arg(target)
                 .arg(written)
                 .arg(size));
    if (!platform::syncToDisk(file.handle()))
        fail(QStringLiteral("cannot write %1 to the disk: %2").arg(target, qt_error_string(errno)));
}

QStringList allEntriesInListingOrder(const QString& directory)
{
    if (!QDir(directory).exists())
        fail(QStringLiteral("the directory %1 does not exist").arg(directory));
    // Every readable directory lists "." and ".."; a listing without them has failed.
    bool listedItself = false;
    QStringList entries;
    QDirIterator iterator(directory, QDir::AllEntries | QDir::Hidden | QDir::System);
    while (iterator.hasNext()) {
        iterator.next();
        const QString entry = iterator.fileName();
        if (entry == QLatin1String(".") || entry == QLatin1String(".."))
            listedItself = true;
        else
            entries << entry;
    }
    if (!listedItself)
        fail(QStringLiteral("the directory %1 cannot be read").arg(directory));
    return entries;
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
        // The parser's own messages quote the text it read, which may be a cookie value.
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
    return directory + QLatin1Char('/') + name + QStringLiteral(".json");
}

void saveAccount(const QString& name, const nlohmann::ordered_json& cookies, const QString& directory)
{
    if (leavesDirectory(name))
        fail(QStringLiteral("the account name \"%1\" cannot be a file name in %2").arg(name, directory));
    if (!QFileInfo(directory).isDir())
        fail(QStringLiteral("the directory %1 does not exist").arg(directory));
    const std::string content = writtenFormOf(name, cookies);
    const QString target = cookieFilePath(name, directory);

    // Created readable and writable by the owner only; on Linux it may have no name until it is
    // asked for one, so a failed write never shows in the directory. Removed again unless it
    // became the account's file.
    QString temporaryName;
    {
        QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
        if (!temporary.open())
            fail(QStringLiteral("cannot create a file for %1: %2").arg(target, temporary.errorString()));
        writeWhole(temporary, target, content);
        temporaryName = temporary.fileName();
        if (temporaryName.isEmpty())
            fail(QStringLiteral("cannot create a file for %1: %2").arg(target, temporary.errorString()));
        temporary.setAutoRemove(false);
    }  // A temporary file's close() keeps it open; Windows replaces no file that is still open.
    if (!platform::replaceFile(temporaryName, target)) {
        const int replaceError = errno;
        QFile::remove(temporaryName);
        fail(QStringLiteral("cannot replace %1: %2").arg(target, qt_error_string(replaceError)));
    }
}

QStringList listAccounts(const QString& directory)
{
    QStringList accounts;
    for (const QString& entry : allEntriesInListingOrder(directory))
        accounts << entry.section(QLatin1Char('.'), 0, 0);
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
