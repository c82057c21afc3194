// The saved logins: one JSON file of cookies per store account in the `cookies` directory.
#pragma once

#include <stdexcept>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class CookieStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace cookie_store {

inline const QString kDirectory = QStringLiteral("cookies");

// "{directory}/{name}.json"
QString cookieFilePath(const QString& name, const QString& directory = kDirectory);

// Writes the cookies as the account's file, replacing an earlier file of that name whole. Any
// name works that the file system takes as a file name with ".json" added. Throws
// CookieStoreError; a failed save leaves any earlier file untouched.
void saveAccount(const QString& name, const nlohmann::ordered_json& cookies,
                 const QString& directory = kDirectory);

// One account name per directory entry, in listing order: "{name}.json" gives {name}, any other
// entry its name up to the first dot. A save's own unfinished file is no account. Throws
// CookieStoreError when the directory is missing or cannot be read.
QStringList listAccounts(const QString& directory = kDirectory);

// The account's cookie array. Throws CookieStoreError when the file is missing, unreadable, not
// a JSON array of objects, or a cookie lacks "domain", "name", "path" or "value".
nlohmann::ordered_json loadAccount(const QString& name, const QString& directory = kDirectory);

}  // namespace cookie_store
