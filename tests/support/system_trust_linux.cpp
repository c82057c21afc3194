// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/system_trust.h"

TrustedRoot::TrustedRoot(const QString& caFile) : caFile_(caFile) {}

TrustedRoot::~TrustedRoot() = default;

std::string TrustedRoot::extraTrustedFile() const
{
    return caFile_.toStdString();
}

bool SystemProxySetting::available()
{
    return false;
}

SystemProxySetting::SystemProxySetting(const std::string&, const std::string&) {}

SystemProxySetting::~SystemProxySetting() = default;
