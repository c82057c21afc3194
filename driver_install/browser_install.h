// What differs between the systems in finding the browser and keeping drivers for it: which
// browser a driver starts and its version, the driver's file name, the name the driver downloads
// give this system, the per-user directory where fetched drivers are kept, and keeping them there
// safe from other users and from a power cut.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "driver_install/program_version.h"

namespace driver_install {

// A browser as found on this system.
struct Browser {
    std::string name;  // for the cause line: "Google Chrome at /usr/bin/google-chrome"
    Version version;
};

// The browser that `driver` starts when it is given no capability of the program's own; for an
// empty `driver`, the one that a driver of Chrome for Testing, as fetched, starts. Nothing, with
// `problem` saying where it was looked for, when there is none.
std::optional<Browser> browserStartedBy(const QString& driver, std::string& problem);

// "chromedriver", or "chromedriver.exe" where programs are named so.
QString driverFileName();

// The platform name of Chrome for Testing's downloads for this system ("linux64", "win64").
std::string driverDownloadPlatform();
// The same in the older per-milestone release files ("linux64", "win32").
std::string legacyDriverDownloadPlatform();

// The per-user directory that holds one directory of fetched drivers per browser version. Empty,
// with `problem` saying why, when the user has none.
QString driverCacheDirectory(std::string& problem);
QString driverCacheDirectory();

// Creates the folder and any missing one above it, each readable by its owner only, and makes
// the folder itself so if it is not. False with `problem` set when that fails or when the folder
// belongs to another user.
bool makeOwnerOnlyFolder(const QString& path, std::string& problem);

// Whether another user than this process's could have changed the file or folder.
bool changeableByOthers(const QString& path);

// Makes the user's file or folder readable, writable and (a folder, or a program) usable by its
// owner only.
void keepToOwner(const QString& path);

// Writes what the system holds of the file to the disk, so that a rename that follows never
// leaves an empty or partial file after a power cut. False when it cannot.
bool syncFile(const QString& path);
// The same for the entries of a folder: a rename into it is kept.
void syncFolder(const QString& path);

}  // namespace driver_install
