// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: the guardian's messages, written and read.
#include "platform/guardian_messages_linux.h"

#include <climits>
#include <cstdlib>

namespace platform {

std::string guardMessage(pid_t group, unsigned long long leaderStarted, const std::string& folder)
{
    return "T" + std::to_string(group) + " " + std::to_string(leaderStarted) + " " + folder;
}

std::string forgetMessage(pid_t group)
{
    return "F" + std::to_string(group);
}

bool readGuardianMessage(const std::string& text, GuardianMessage& message)
{
    if (text.size() < 2 || (text[0] != 'T' && text[0] != 'F'))
        return false;
    char* end = nullptr;
    const long group = std::strtol(text.c_str() + 1, &end, 10);
    if (group <= 0 || group > INT_MAX)
        return false;
    message = GuardianMessage{};
    message.group = static_cast<pid_t>(group);
    if (text[0] == 'F')
        return *end == '\0';
    if (*end != ' ')
        return false;
    message.guard = true;
    message.leaderStarted = std::strtoull(end + 1, &end, 10);
    if (*end != ' ' || end[1] == '\0')
        return false;
    message.folder.assign(end + 1);
    return true;
}

}  // namespace platform
