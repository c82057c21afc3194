// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/system_proxy.h"

namespace driver_install {

QString systemProxy(const QString&, const QString&)
{
    return {};
}

}  // namespace driver_install
