// Linux: the places where the private folders of the process trees are made, and where what a run
// left of them is looked for.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The temporary directory (TMPDIR, else /tmp), then /tmp and $XDG_RUNTIME_DIR, each once, as
// absolute paths: a private folder goes into the first of them where it fits and can be made.
std::vector<std::string> temporaryPlaces();

// Whether the path names an entry directly inside one of the places.
bool directlyInATemporaryPlace(const std::string& path);

}  // namespace platform
