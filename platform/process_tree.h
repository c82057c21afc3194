// SPDX-License-Identifier: GPL-3.0-or-later
// A program and all it starts, ended as one, with a private temporary folder.
// No call signals a process outside the tree, even after id reuse.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QString>

class QProcess;

namespace platform {

// Its program forms a tree, with the tree's folder as temporary directory.
// On Linux the program also ends with the thread that starts it.
// Null with `error` set.
std::unique_ptr<QProcess> newProcessTree(QString& error);

// The tree's id: a process id, or under Wine a made-up negative number.
std::int64_t treeId(const QProcess& process);

// Whether the started program still runs.
bool programRunning(std::int64_t tree);

// True once the started program has ended, within `bound`.
bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound);

// Ends the started program only: asked (Windows: killed), killed after `grace`.
// Returns once it is gone, or after at most twice `grace`.
void endProgram(std::int64_t tree, std::chrono::milliseconds grace);

// Notes who belongs to the tree. Called while the program still leads it, before the
// program is asked to end, so that members without the tree's mark end with the tree.
void noteTreeMembers(std::int64_t tree);

// Whether any process of the tree still runs.
bool treeRunning(std::int64_t tree);

// Ends the tree: asked (Windows: killed), what is left killed after `grace`.
// Returns once it is gone, or after at most twice `grace`.
void endTree(std::int64_t tree, std::chrono::milliseconds grace);

// Kills the tree and waits up to `bound` for it to go.
void killTree(std::int64_t tree, std::chrono::milliseconds bound);

// After the tree has ended: deletes its folder and forgets it.
void releaseTree(std::int64_t tree);

// Up to `bound`, lets `process` see its program end, also without a handle
// to it (a Linux program under Wine).
void reap(QProcess& process, std::chrono::milliseconds bound);

}  // namespace platform
