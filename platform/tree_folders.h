// The trees' private folders, each recording its maker, so that a later start removes
// those of a run that nothing cleaned up after, and nothing else.
#pragma once

#include <QString>

namespace platform {

// A new private folder with this process's record; its path, or empty with `error` set.
QString newTreeFolder(QString& error);

// Ends what is left of trees whose maker is surely gone and deletes their folders; others
// are left alone. Returns how many of those folders remain (a file still in use).
int removeLeftoverTreeFolders();

}  // namespace platform
