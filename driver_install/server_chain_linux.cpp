// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/server_chain.h"

namespace driver_install {

void askForServerChain(CURL*) {}

std::string serverChainRefusal(CURL*, const std::string&)
{
    return {};
}

}  // namespace driver_install
