// SPDX-License-Identifier: GPL-3.0-or-later
// What a directory holds, for checking that nothing is left in a temporary directory.
#pragma once

#include <QString>
#include <QStringList>

// Every entry of the directory, hidden ones too, but "." and "..".
QStringList entriesIn(const QString& directory);

// Everything below the directory, hidden entries too, as paths relative to it, sorted.
QStringList entriesBelow(const QString& directory);
