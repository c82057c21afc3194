#include "driver_install/server_chain.h"

namespace webdriver {

void askForServerChain(CURL*) {}

std::string serverChainRefusal(CURL*, const std::string&)
{
    return {};
}

}  // namespace webdriver
