// The HTTP requests this process has sent, in the order they went out: linked into a test, it
// sees every request the program makes, whichever thread and connection make it, at the one
// place where their order is decided.
#pragma once

#include <string>
#include <vector>

// The request line of each, e.g. "DELETE /session/abc HTTP/1.1".
std::vector<std::string> sentRequestLines();
