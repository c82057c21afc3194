// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: what the program tells its guardian, one datagram per message, over the socket the
// guardian finds as descriptor kGuardianSocket.
#pragma once

#include <string>

#include <sys/types.h>

namespace platform {

constexpr int kGuardianSocket = 3;
// Enough for a folder of the longest path with the rest of its message.
constexpr std::size_t kLongestGuardianMessage = 8192;

struct GuardianMessage {
    bool guard = false;  // else forget
    pid_t group = 0;
    unsigned long long leaderStarted = 0;
    std::string folder;
};

// Guard the tree its program leads, with its folder: "T{group} {leader's start} {folder}".
std::string guardMessage(pid_t group, unsigned long long leaderStarted, const std::string& folder);

// Forget the tree: "F{group}".
std::string forgetMessage(pid_t group);

// False for anything else.
bool readGuardianMessage(const std::string& text, GuardianMessage& message);

}  // namespace platform
