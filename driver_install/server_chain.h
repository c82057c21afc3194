// The server's certificate chain, checked by the program itself where the TLS library of the
// system does not show that it checks it: on Windows (Schannel, which Wine leaves unchecked) the
// chain libcurl reports is built and verified with the system's store, for the host's name. On
// Linux, OpenSSL has verified chain and name before any answer arrives.
#pragma once

#include <string>

#include <curl/curl.h>

namespace driver_install {

// Sets up a transfer so that its server's chain can be checked.
void askForServerChain(CURL* curl);

// Why the chain of the connection's server is not to be trusted for `host`; empty when it is.
std::string serverChainRefusal(CURL* curl, const std::string& host);

}  // namespace driver_install
