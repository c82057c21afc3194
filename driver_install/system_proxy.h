// The proxy that the system's own settings name for a host, where libcurl does not read them
// itself: on Windows the current user's manual proxy of the Internet options, unless its bypass
// list names the host; on Linux the environment's variables are the settings, and libcurl reads
// those.
#pragma once

#include <string>

namespace driver_install {

// "http://host:port", or empty for a direct connection.
std::string systemProxy(const std::string& scheme, const std::string& host);

}  // namespace driver_install
