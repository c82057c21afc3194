// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy the system's settings name for a host where libcurl does not read them: on Windows
// the user's Internet options. On Linux libcurl reads the environment itself.
#pragma once

#include <string>

namespace driver_install {

// "http://host:port", or empty for a direct connection.
std::string systemProxy(const std::string& scheme, const std::string& host);

}  // namespace driver_install
