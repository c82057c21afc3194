// What browsers leave in a directory: their profiles and the directories of their sockets.
#pragma once

#include <QString>
#include <QStringList>

// The entries of the directory that hold anything; an empty directory holds nothing and does
// not count.
QStringList browserDataIn(const QString& directory);
