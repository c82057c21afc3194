// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the server's certificate chain where the TLS library may not: on Windows, against the
// system's store (Wine's Schannel checks nothing). On Linux OpenSSL has checked it.
#pragma once

#include <string>

#include <curl/curl.h>

namespace driver_install {

// Sets up a transfer so that its server's chain can be checked.
void askForServerChain(CURL* curl);

// Why the chain of the connection's server is not to be trusted for `host`; empty when it is.
std::string serverChainRefusal(CURL* curl, const std::string& host);

}  // namespace driver_install
