// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP requests this process has sent, from any thread, in the order they went out.
#pragma once

#include <string>
#include <vector>

// The request line of each, e.g. "DELETE /session/abc HTTP/1.1".
std::vector<std::string> sentRequestLines();
