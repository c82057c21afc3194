// Whether the program's end has begun: set once, read by whatever would wait or start
// something (dialogs, browser steps, the driver fetch, version probes).
#pragma once

namespace platform {

void beginProgramEnd();
bool programEnding();

}  // namespace platform
