// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/system_trust.h"

#include <stdexcept>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include <QByteArray>
#include <QFile>

namespace {

const wchar_t* const kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

std::vector<BYTE> certificateIn(const QString& pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + pemFile.toStdString());
    const QByteArray pem = file.readAll();
    DWORD size = 0;
    CryptStringToBinaryA(pem.constData(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                         nullptr);
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.constData(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        throw std::runtime_error("no certificate in " + pemFile.toStdString());
    der.resize(size);
    return der;
}

}  // namespace

// Added as the certificate manager adds one, to the current user's trusted roots in the
// registry, which the chain engine reads (under Wine too); a store written to is saved as it
// closes.
TrustedRoot::TrustedRoot(const QString& caFile) : caFile_(caFile)
{
    const std::vector<BYTE> der = certificateIn(caFile);
    HCERTSTORE roots =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    const bool added = roots
                       && CertAddEncodedCertificateToStore(
                           roots, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (roots)
        CertCloseStore(roots, 0);
    if (!added)
        throw std::runtime_error("cannot trust " + caFile.toStdString());
}

// Removed from the registry store itself: one removed through the system store's collection
// stays in the registry.
TrustedRoot::~TrustedRoot()
{
    const std::vector<BYTE> der = certificateIn(caFile_);
    const CERT_CONTEXT* mine =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (mine && roots) {
        while (const CERT_CONTEXT* found = CertFindCertificateInStore(
                   roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr))
            CertDeleteCertificateFromStore(found);
    }
    if (roots)
        CertCloseStore(roots, 0);
    if (mine)
        CertFreeCertificateContext(mine);
}

std::string TrustedRoot::extraTrustedFile() const
{
    return {};
}

bool SystemProxySetting::available()
{
    return true;
}

// DefaultConnectionSettings, as the Internet options keep the manual proxy.
SystemProxySetting::SystemProxySetting(const std::string& proxy, const std::string& bypass)
{
    QByteArray settings;
    const auto word = [&settings](quint32 value) {
        settings.append(reinterpret_cast<const char*>(&value), 4);
    };
    word(0x46);                   // the layout's version
    word(1);                      // the count of changes
    word(proxy.empty() ? 1 : 3);  // direct, and through the manual proxy
    word(static_cast<quint32>(proxy.size()));
    settings.append(proxy.data(), static_cast<int>(proxy.size()));
    word(static_cast<quint32>(bypass.size()));
    settings.append(bypass.data(), static_cast<int>(bypass.size()));
    word(0);  // no automatic configuration script
    settings.append(QByteArray(28, '\0'));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr)
        != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the system proxy");
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                   reinterpret_cast<const BYTE*>(settings.constData()),
                   static_cast<DWORD>(settings.size()));
    RegCloseKey(key);
}

SystemProxySetting::~SystemProxySetting()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"DefaultConnectionSettings");
        RegCloseKey(key);
    }
}
