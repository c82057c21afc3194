// SPDX-License-Identifier: GPL-3.0-or-later
// For a test's span: a CA the system trusts (Windows: the user's roots; Linux: a file beside the
// system bundle), and the Windows user's manual proxy setting.
#pragma once

#include <string>

#include <QString>

class TrustedRoot {
public:
    explicit TrustedRoot(const QString& caFile);
    ~TrustedRoot();
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

    // The file the fetch must be told to trust besides the system's; empty where the system
    // trusts it itself.
    std::string extraTrustedFile() const;

private:
    QString caFile_;
};

class SystemProxySetting {
public:
    // Only where the system has such a setting.
    static bool available();

    SystemProxySetting(const std::string& proxy, const std::string& bypass = "");
    ~SystemProxySetting();
    SystemProxySetting(const SystemProxySetting&) = delete;
    SystemProxySetting& operator=(const SystemProxySetting&) = delete;
};
