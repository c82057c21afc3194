// SPDX-License-Identifier: GPL-3.0-or-later
// The driver out of a downloaded zip; no other entry and no path from it is used.
#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

namespace driver_install {

// Writes the first entry named one of `entryNames` to the new file `destination`. False, with
// `problem` set and nothing left behind, when it cannot.
bool extractDriver(const QString& zipPath, const QStringList& entryNames,
                   const QString& destination, std::int64_t sizeLimit, QString& problem);

}  // namespace driver_install
