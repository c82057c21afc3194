// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/curl_library.h"

#include <mutex>

#include <curl/curl.h>

namespace driver_install {

// curl_global_init is not thread-safe on older libcurl: one call, the others wait for it.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace driver_install
