// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/program_end.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> ending{false};

}  // namespace

void beginProgramEnd()
{
    ending = true;
}

bool programEnding()
{
    return ending.load();
}

}  // namespace platform
