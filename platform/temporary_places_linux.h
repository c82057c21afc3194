// Linux: where private folders are made and leftover tree folders looked for.
#pragma once

#include <string>
#include <vector>

namespace platform {

// TMPDIR (else /tmp), /tmp and $XDG_RUNTIME_DIR, absolute, each once, in that order.
std::vector<std::string> temporaryPlaces();

// Whether the path is an entry directly inside one of them.
bool directlyInATemporaryPlace(const std::string& path);

}  // namespace platform
