// SPDX-License-Identifier: GPL-3.0-or-later
// Zips made with minizip, as drivers are published, for the stand-ins of the download host.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

// Each entry's name in the archive, as it is written there, and its content.
using ZipEntries = std::vector<std::pair<std::string, QByteArray>>;

// The bytes of a zip holding the entries in order, made through a file in `directory`.
std::string zipHolding(const QString& directory, const ZipEntries& entries);
