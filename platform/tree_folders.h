// The private folders of the process trees, and the one record that makes each provably
// Zorvanti's: a file in it naming the process that made it by more than its process id (which
// the system hands out again), so that a folder left by a run that nothing could clean up after
// (the program and its guardian or watcher killed at once, a power cut) is found and removed by
// the next start, and nothing else is.
#pragma once

#include <QString>

namespace platform {

// Creates a tree's folder directly inside the temporary directory, readable by this process's
// user only, with the record of this process in it. Its absolute path, or empty with `error` set.
QString newTreeFolder(QString& error);

// Ends what is left of the trees whose folders were made by a process that is gone (only
// processes that carry such a tree's mark), then deletes those folders. Directories without the
// record, and the folders of a Zorvanti that still runs, are left alone. Returns how many of
// those folders are still there (a file in them still in use).
int removeLeftoverTreeFolders();

}  // namespace platform
