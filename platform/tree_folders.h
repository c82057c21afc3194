// The private folders of the process trees, each with a record of the process that made it, so
// that a folder left by a run nothing could clean up after (the program and its guardian or
// watcher killed at once, a power cut) is removed by a later start, and nothing else is.
#pragma once

#include <QString>

namespace platform {

// Creates a tree's folder (files.h: createPrivateFolder) with the record of this process in it.
// Its absolute path, or empty with `error` set.
QString newTreeFolder(QString& error);

// Ends what is left of the trees whose makers are surely gone, then deletes their folders; a
// folder whose record cannot be judged, or whose maker still runs, is left alone. Returns how many
// of those folders are still there (a file in them still in use).
int removeLeftoverTreeFolders();

}  // namespace platform
