// Whether the program's end has begun. Set once; read by whatever would
// wait or start something (dialogs, browser steps, the driver fetch, probes).
#pragma once

namespace platform {

void beginProgramEnd();
bool programEnding();

}  // namespace platform
