// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/system_proxy.h"

namespace driver_install {

std::string systemProxy(const std::string&, const std::string&)
{
    return {};
}

}  // namespace driver_install
