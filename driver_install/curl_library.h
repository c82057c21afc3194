// SPDX-License-Identifier: GPL-3.0-or-later
// The process's one set-up of libcurl, for the driver fetch and the WebDriver transport alike.
#pragma once

namespace driver_install {

// Sets libcurl up once for the whole process; later calls, from any thread, wait for that one
// and do nothing. Called before a thread makes its first handle.
void initialiseCurl();

}  // namespace driver_install
