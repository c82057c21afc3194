// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy the system's settings name for a host where libcurl does not read them: on Windows
// the user's Internet options. On Linux libcurl reads the environment itself.
#pragma once

#include <QString>

namespace driver_install {

// "http://host:port", or empty for a direct connection.
QString systemProxy(const QString& scheme, const QString& host);

}  // namespace driver_install
