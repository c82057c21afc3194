// The few operating-system calls that Qt does not offer, one implementation per system: the
// *_posix.cpp files, and platform_windows.cpp for Windows; the build picks the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;
class QProcessEnvironment;

namespace platform {

// Whether this process runs with the administrator's rights (root).
bool runningAsRoot();

// Called in a freshly forked child before it execs: puts it in a process group of its own, so
// that it and everything it starts can be signalled together, and ends it if this process dies.
// Where children are not forked, keepTogetherWhenStarted() does the same.
void prepareChildProcess();

// Called before `process` is started: its child and everything the child starts become one group
// (led by the child's process id) that ends when this process ends, however it ends. Nothing to
// do where prepareChildProcess() runs in the child.
void keepTogetherWhenStarted(QProcess& process);

// The id under which the calls below know the child started by `process`: its process id, or,
// where the system gives the child none of its own, an id made up for it.
std::int64_t childProcessId(const QProcess& process);

// The program the tool starts by this name (without ".exe"): on PATH, and on Windows first beside
// the tool's own executable, where Windows itself looks first. Empty when there is none.
QString findProgram(const QString& name);

enum class Signal { Terminate, Kill };

// Sends the signal to every process in the group led by `groupLeader`. Quiet if none is left.
void signalProcessGroup(std::int64_t groupLeader, Signal signal);

// Sends the signal to one process. Quiet if it is gone.
void signalProcess(std::int64_t processId, Signal signal);

// Whether the process exists and is not a zombie.
bool processRunning(std::int64_t processId);

// Whether any process of the group led by `groupLeader` is still alive (zombies do not count).
bool processGroupAlive(std::int64_t groupLeader);

// Waits up to `bound` for the process to end, without polling where the system allows; true
// once it has ended (a zombie has ended) or when it does not exist.
bool waitForProcessEnd(std::int64_t processId, std::chrono::milliseconds bound);

// Waits up to `bound` until no process of the group led by `groupLeader` is alive (zombies do
// not count); true once none is.
bool waitForProcessGroupEnd(std::int64_t groupLeader, std::chrono::milliseconds bound);

// Ending what this process started, however this process ends.
//
// endChildrenWithThisProcess() is called once at start-up, before any thread is started. From
// then on, when this process ends in any way (returns, crashes, is killed outright, loses its
// display), every child handed to endWithThisProcess() that has not been forgotten is ended
// together with everything it started, and then every directory handed to
// removeWhenThisProcessEnds() for it is deleted, all within a few seconds. Without that call
// the other three do nothing. They may be called from any thread.
void endChildrenWithThisProcess();
// `child` was started through prepareChildProcess(); its whole tree is taken care of.
void endWithThisProcess(std::int64_t child);
// A folder of the child's tree that holds data nobody may find afterwards (see
// createPrivateFolder()). Only a directory directly inside the temporary directory is ever
// deleted, and never through a link.
void removeWhenThisProcessEnds(std::int64_t child, const QString& directory);
// The child's tree has been ended and its directories removed: nothing is left to do for it.
void forgetChild(std::int64_t child);

// When the user's session asks this process to end (Ctrl+C, the terminal closed, log-out, system
// shutdown), `handler` runs on the calling thread's event loop instead of the process ending at
// once; it ends the process with endAsRequested(). Called once, on the GUI thread, after the
// application object exists.
void onEndRequested(std::function<void()> handler);
// Ends the process at once with the status that the request to end gives it by default.
[[noreturn]] void endAsRequested();

// Flushes standard output and ends the process at once with the status: no static destructor
// runs, so threads that were never joined cannot meet destroyed objects.
[[noreturn]] void endProcessNow(int status);

// Makes the temporary directory an absolute path for this process and all it starts, so that a
// relative one names the same place from any working directory. Called once at start-up, before
// any thread is started.
void useAbsoluteTemporaryDirectory();

// Creates a new directory directly inside the temporary directory, named `prefix` and a random
// ending, that only this process's user can enter. Its absolute path, or empty with `error` set.
QString createPrivateFolder(const QString& prefix, QString& error);

// Deletes the directory and everything in it. A link inside is deleted itself, never what it
// points to. Quiet when it is gone already.
void removeFolder(const QString& path);

// Has a child started with this environment, and whatever it starts, make every temporary file
// and directory of theirs inside `folder`.
void setTemporaryDirectory(QProcessEnvironment& environment, const QString& folder);

// Whether a file of this name can stand directly inside the directory: no path separator, no NUL,
// and not longer than the directory's file system allows.
bool fileNameAllowed(const QString& directory, const QString& fileName);

// Creates the file, which must not exist yet, readable and writable by its owner only from the
// moment it exists, writes the content whole and flushes it to the disk. False with `error` set
// when any step fails; a file it created is then removed again.
bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error);

// Moves `from` over `to` in one step, replacing `to` if it exists; both in the same directory.
bool replaceFile(const QString& from, const QString& to);

// Every entry of the directory but "." and "..", in the order the system lists them; a name that
// is not valid text is listed too, with replacement characters where it cannot be read. False
// with `error` set when the directory cannot be read.
bool listDirectory(const QString& directory, QStringList& entries, QString& error);

}  // namespace platform
