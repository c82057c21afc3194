// Programs started as process trees: a program and everything it starts, ended as one, with a
// private folder for their temporary files. Should this process end first, the trees end too and
// their folders go (guardian.h). The calls below never signal a process that is not the tree's,
// also once the tree has ended and its id belongs to another process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QString>

class QProcess;

namespace platform {

// A process object whose program, once started, forms a tree with everything it starts, their
// temporary files in a new private folder of the tree's (tree_folders.h). On Linux the program
// also ends when the thread that started it ends. Null with `error` set when the folder cannot
// be made.
std::unique_ptr<QProcess> newProcessTree(QString& error);

// The id under which the calls below know the tree that `process` started.
std::int64_t treeId(const QProcess& process);

// Whether the tree's own program, the one that was started, still runs.
bool programRunning(std::int64_t tree);

// Waits up to `bound` for the tree's own program to end; true once it has ended.
bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound);

// Asks the tree's own program to end, kills it if it has not ended within `grace`, and then
// waits up to `grace` again for it to be gone. The rest of the tree is left as it is.
void endProgram(std::int64_t tree, std::chrono::milliseconds grace);

// Whether any process of the tree still runs.
bool treeRunning(std::int64_t tree);

// Asks every process of the tree to end, kills whatever is left of it after `grace`, and then
// waits up to `grace` again for the tree to be gone. Quiet when nothing of it runs.
void endTree(std::int64_t tree, std::chrono::milliseconds grace);

// Kills the whole tree at once and waits up to `bound` for it to be gone.
void killTree(std::int64_t tree, std::chrono::milliseconds bound);

// Once the tree has ended: deletes its folder and forgets it; nothing is done for it any more.
void releaseTree(std::int64_t tree);

// Lets the process object see that its program has ended, waiting up to `bound` for that, also
// where the system gave no handle to see it go (Wine running a Linux program for a Windows one).
void reap(QProcess& process, std::chrono::milliseconds bound);

}  // namespace platform
