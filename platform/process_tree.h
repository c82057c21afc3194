// A program and all it starts, ended as one, with a private temporary folder.
// No call here touches a process outside the tree, even after id reuse.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QString>

class QProcess;

namespace platform {

// A process whose program forms a tree, the tree's folder its temporary directory.
// On Linux the program also ends with the thread that starts it.
// Null with `error` set when the folder cannot be made.
std::unique_ptr<QProcess> newProcessTree(QString& error);

// The tree's id: a process id, or under Wine a made-up negative number.
std::int64_t treeId(const QProcess& process);

// Whether the started program itself still runs.
bool programRunning(std::int64_t tree);

// Waits up to `bound` for the started program to end; true once it has.
bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound);

// Asks the started program to end (Windows: kills it), kills it after `grace`,
// then waits up to `grace` again. The rest of the tree is left.
void endProgram(std::int64_t tree, std::chrono::milliseconds grace);

// Whether any process of the tree still runs.
bool treeRunning(std::int64_t tree);

// Asks the tree to end (Windows: kills it), kills what is left after `grace`,
// then waits up to `grace` again.
void endTree(std::int64_t tree, std::chrono::milliseconds grace);

// Kills the whole tree and waits up to `bound` for it to be gone.
void killTree(std::int64_t tree, std::chrono::milliseconds bound);

// After the tree has ended: deletes its folder and forgets it.
void releaseTree(std::int64_t tree);

// Waits up to `bound` until `process` knows its program ended,
// also without a handle to see it (a Linux program under Wine).
void reap(QProcess& process, std::chrono::milliseconds bound);

}  // namespace platform
