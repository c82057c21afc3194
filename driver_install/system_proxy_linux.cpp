#include "driver_install/system_proxy.h"

namespace webdriver {

std::string systemProxy(const std::string&, const std::string&)
{
    return {};
}

}  // namespace webdriver
