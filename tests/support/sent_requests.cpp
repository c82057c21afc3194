// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in front of the C library's send(), which libcurl sends every request with, and writes
// down the request line of each request that goes out. Linked into one test program only, not
// into the support library, so that no other test's sending goes through it.
#include "tests/support/sent_requests.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

std::mutex recordMutex;
std::vector<std::string> record;

bool startsRequest(const char* data, size_t size)
{
    for (const char* method : {"GET /", "POST /", "DELETE /"})
        if (size >= std::strlen(method) && std::memcmp(data, method, std::strlen(method)) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" ssize_t send(int socket, const void* data, size_t size, int flags)
{
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto systemSend = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = systemSend(socket, data, size, flags);
    const auto* text = static_cast<const char*>(data);
    if (sent > 0 && startsRequest(text, size)) {
        std::lock_guard<std::mutex> lock(recordMutex);
        record.emplace_back(text, std::find(text, text + size, '\r'));
    }
    return sent;
}

std::vector<std::string> sentRequestLines()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    return record;
}
