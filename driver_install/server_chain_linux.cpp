// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/server_chain.h"

namespace driver_install {

void askForServerChain(CURL*) {}

bool serverChainTrusted(CURL*, const QString&, QString&)
{
    return true;
}

}  // namespace driver_install
