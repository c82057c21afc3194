// SPDX-License-Identifier: GPL-3.0-or-later
// HTTPS for the stand-ins: test certificates, and a TLS server on 127.0.0.1 that hands each
// connection to a TestHttpServer. The one Linux program serves the tests of both systems.
#pragma once

#include <cstdint>
#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>

// A CA of the test's own and a server certificate from it for `names` and 127.0.0.1, made in the
// new directory `directory`: directory/ca.pem is the CA to trust.
void makeTestCertificates(const QString& directory, const QStringList& names);

class TlsFront {
public:
    // Serves the certificate made in `certificates` in front of 127.0.0.1:`backendPort`.
    TlsFront(const QString& certificates, std::uint16_t backendPort);
    ~TlsFront();  // ends the server and every connection

    std::uint16_t port() const { return port_; }

private:
    QProcess process_;  // on Linux; Wine gives no handle of a Linux program it starts
    QString portFile_;
    std::uint16_t port_ = 0;
};
