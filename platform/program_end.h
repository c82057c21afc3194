// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the program's end has begun. Set once; read by whatever
// would wait or start something (dialogs, steps, the fetch, probes).
#pragma once

namespace platform {

void beginProgramEnd();
bool programEnding();

}  // namespace platform
