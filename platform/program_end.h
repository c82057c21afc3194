// Whether the program's end has begun. Set once, by the end; read by everything that would
// otherwise wait or start something: no dialog opens, no browser step is waited for, no driver
// fetch or version probe goes on.
#pragma once

namespace platform {

void beginProgramEnd();
bool programEnding();

}  // namespace platform
