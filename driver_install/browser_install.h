// SPDX-License-Identifier: GPL-3.0-or-later
// The browser and the driver cache as each system has them.
#pragma once

#include <optional>

#include <QString>

#include "driver_install/program_version.h"

namespace driver_install {

struct Browser {
    QString name;  // for the cause line: "Google Chrome at /usr/bin/google-chrome"
    Version version;
    QString product =
        QStringLiteral("Google Chrome");  // for the user: "Google Chrome" or "Chromium"
};

// The browser `driver` starts by default; for an empty `driver`, the one a fetched driver
// starts. Nothing, with `problem` saying where it looked, when there is none.
std::optional<Browser> browserStartedBy(const QString& driver, QString& problem);

// "chromedriver" or "chromedriver.exe".
QString driverFileName();

// This system in Chrome for Testing's downloads ("linux64", "win64").
QString driverDownloadPlatform();
// This system in the older release files ("linux64", "win32").
QString legacyDriverDownloadPlatform();

// The per-user folder of fetched drivers, one folder per browser version. Empty, with
// `problem` saying why, when the user has none.
QString driverCacheDirectory(QString& problem);
QString driverCacheDirectory();

// Creates the folder and those missing above it, for their owner only. False, with `problem`
// set, when that fails or the folder belongs to another user.
bool makeOwnerOnlyFolder(const QString& path, QString& problem);

// Whether another user could have changed the file or folder.
bool changeableByOthers(const QString& path);

// Makes the user's own file or folder usable by its owner only.
void keepToOwner(const QString& path);

// Writes the file to the disk, so that a rename after it survives a power cut.
bool syncFile(const QString& path);
// The same for a folder's entries.
void syncFolder(const QString& path);

}  // namespace driver_install
