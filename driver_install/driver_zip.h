// Takes the one driver entry out of a downloaded zip, by zlib's minizip: nothing else in the
// archive is written, and no path from it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

namespace driver_install {

// Writes the first entry named exactly one of `entryNames` to the new file `destination`, at most
// `sizeLimit` bytes. False with `problem` set when the zip cannot be read, holds no such entry,
// the entry is larger, encrypted or damaged; a file it began is then removed.
bool extractDriver(const QString& zipPath, const std::vector<std::string>& entryNames,
                   const QString& destination, std::int64_t sizeLimit, std::string& problem);

}  // namespace driver_install
