// SPDX-License-Identifier: GPL-3.0-or-later
// The saved logins: one JSON cookie file per account in `cookies`.
#pragma once

#include <stdexcept>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace cookie_store {

class CookieStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString kDirectory = QStringLiteral("cookies");

// "{directory}/{name}.json"
QString cookieFilePath(const QString& name, const QString& directory = kDirectory);

// Replaces the account's file whole, written first beside it as "{name}.~XYZ"; a failed save
// leaves the earlier file untouched. Such files of the account's saves cut short go first.
// Any name the file system takes works. Throws CookieStoreError.
void saveAccount(const QString& name, const nlohmann::ordered_json& cookies,
                 const QString& directory = kDirectory);

// Deletes the files of saves cut short, of any account, that no copy of the program is
// writing. Quiet; for the start.
void removeUnfinishedSaves(const QString& directory = kDirectory);

// One name per entry, in listing order: "{name}.json" gives {name}, another entry its name
// up to the first dot; unfinished saves are skipped. Throws CookieStoreError.
QStringList listAccounts(const QString& directory = kDirectory);

// Throws CookieStoreError unless the file is an array of cookies, each with "domain",
// "name", "path" and "value".
nlohmann::ordered_json loadAccount(const QString& name, const QString& directory = kDirectory);

}  // namespace cookie_store
