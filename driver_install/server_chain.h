// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the server's certificate chain where the TLS library may not: on Windows, against the
// system's store (Wine's Schannel checks nothing). On Linux OpenSSL has checked it.
#pragma once

#include <curl/curl.h>

#include <QString>

namespace driver_install {

// Sets up a transfer so that its server's chain can be checked.
void askForServerChain(CURL* curl);

// Whether the chain of the connection's server is to be trusted for `host`; false, with
// `problem` saying why, when it is not.
bool serverChainTrusted(CURL* curl, const QString& host, QString& problem);

}  // namespace driver_install
