// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/server_chain.h"

#include <cstring>
#include <memory>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include <QString>

namespace driver_install {

namespace {

struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const
    {
        CertFreeCertificateContext(certificate);
    }
};
struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

// The DER bytes of a "Cert:-----BEGIN CERTIFICATE-----..." line of libcurl's certificate list.
std::vector<BYTE> derOf(const char* pem)
{
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr))
        return {};
    der.resize(size);
    return der;
}

QString whyNotTrusted(DWORD error, const QString& host)
{
    switch (error) {
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
            return "its root is in no store of this system";
        case static_cast<DWORD>(CERT_E_CHAINING):
            return "its issuer is not known";
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
            return "it is not made out to " + host;
        case static_cast<DWORD>(CERT_E_EXPIRED):
            return "it has expired or is not valid yet";
        case static_cast<DWORD>(CERT_E_WRONG_USAGE):
            return "it is not made for a server";
        case static_cast<DWORD>(CERT_E_REVOKED):
            return "it has been revoked";
        default:
            return "error 0x" + QString::number(error, 16);
    }
}

// Why the chain of the connection's server is not to be trusted for `host`; empty when it is.
QString whyChainRefused(CURL* curl, const QString& host)
{
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain
        || chain->num_of_certs <= 0)
        return "the server showed none";
    std::unique_ptr<void, StoreCloser> presented(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!presented)
        return "cannot hold it to check it";
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> leaf;
    for (int i = 0; i < chain->num_of_certs; ++i) {
        for (curl_slist* field = chain->certinfo[i]; field; field = field->next) {
            if (std::strncmp(field->data, "Cert:", 5) != 0)
                continue;
            const std::vector<BYTE> der = derOf(field->data + 5);
            const CERT_CONTEXT* added = nullptr;
            if (der.empty()
                || !CertAddEncodedCertificateToStore(presented.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_ALWAYS, &added))
                return "it cannot be read";
            if (i == 0)
                leaf.reset(added);
            else
                CertFreeCertificateContext(added);
        }
    }
    if (!leaf)
        return "the server showed none";

    char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuthentication};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, presented.get(), &chainPara, 0,
                                 nullptr, &built))
        return "no chain can be built for it";
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> builtChain(built);

    std::wstring name = host.toStdWString();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status))
        return "its chain cannot be checked";
    if (status.dwError != 0)
        return whyNotTrusted(status.dwError, host);
    return {};
}

}  // namespace

void askForServerChain(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    // A connection kept for the next request would report no chain of its own.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
}

bool serverChainTrusted(CURL* curl, const QString& host, QString& problem)
{
    const QString why = whyChainRefused(curl, host);
    if (why.isEmpty())
        return true;
    problem = "the server's certificate is not trusted: " + why;
    return false;
}

}  // namespace driver_install
