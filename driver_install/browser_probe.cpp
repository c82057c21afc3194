// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/browser_probe.h"

#include <QString>

#include "driver_install/browser_install.h"

namespace driver_install {

void probeBrowserAhead()
{
    try {
        QString ignored;
        browserStartedBy(QString(), ignored);
    } catch (...) {
        // asked again by the launch
    }
}

}  // namespace driver_install
