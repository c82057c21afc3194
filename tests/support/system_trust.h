// What the system trusts and which proxy its settings name, changed for a test's span and put
// back after: a CA trusted as the system's own (on Windows in the current user's trusted roots;
// on Linux, where the fetch reads the system's bundle, a file trusted besides it), and the
// Windows user's manual proxy of the Internet options.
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
