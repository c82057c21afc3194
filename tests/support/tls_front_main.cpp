// SPDX-License-Identifier: GPL-3.0-or-later
// HTTPS in front of a test's plain HTTP server, a Linux program also for the Windows tests. Wine
// gives no handle of a Linux program it starts, so test and program speak through files.
//   tls_front certificates DIRECTORY NAME...
//     makes ca.pem, server.pem (with the CA after it) and server-key.pem for the names and
//     127.0.0.1, then the file "made".
//   tls_front serve DIRECTORY BACKEND_PORT PORT_FILE
//     serves on 127.0.0.1, each connection handed to BACKEND_PORT, and writes its port to
//     PORT_FILE; once that is removed (or its parent, or after ten minutes) it writes
//     PORT_FILE.ended and ends.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "tls_front: %s\n", message.c_str());
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

void addExtension(X509* certificate, X509* issuer, int id, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value.c_str());
    if (!extension || !X509_add_ext(certificate, extension, -1))
        die("cannot add extension " + value);
    X509_EXTENSION_free(extension);
}

void write(const std::string& path, const std::vector<X509*>& certificates, EVP_PKEY* key)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file)
        die("cannot write " + path);
    for (X509* certificate : certificates)
        PEM_write_X509(file.get(), certificate);
    if (key)
        PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
}

int makeCertificates(const std::string& directory, const std::vector<std::string>& names)
{
    Key caKey(EVP_RSA_gen(2048));
    Key serverKey(EVP_RSA_gen(2048));
    if (!caKey || !serverKey)
        die("cannot make keys");

    // The CA's extensions are added before it signs itself.
    Certificate ca(X509_new());
    X509_set_version(ca.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(ca.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(ca.get()), 2 * 24 * 3600);
    X509_set_pubkey(ca.get(), caKey.get());
    const std::string caName = "Zorvanti test CA " + std::to_string(getpid());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(caName.c_str()), -1, -1, 0);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(ca.get(), caKey.get(), EVP_sha256()))
        die("cannot sign the CA");

    Certificate server(X509_new());
    X509_set_version(server.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(server.get()), 2);
    X509_gmtime_adj(X509_getm_notBefore(server.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(server.get()), 24 * 3600);
    X509_set_pubkey(server.get(), serverKey.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(server.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(names.front().c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string alternatives = "IP:127.0.0.1";
    for (const std::string& name : names)
        alternatives += ",DNS:" + name;
    addExtension(server.get(), ca.get(), NID_subject_alt_name, alternatives);
    addExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage,
                 "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(server.get(), caKey.get(), EVP_sha256()))
        die("cannot sign the server's certificate");

    write(directory + "/ca.pem", {ca.get()}, nullptr);
    write(directory + "/server.pem", {server.get(), ca.get()}, nullptr);
    write(directory + "/server-key.pem", {}, serverKey.get());
    write(directory + "/made", {}, nullptr);
    return 0;
}

int connectTo(int port)
{
    const int backend = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(backend);
        return -1;
    }
    return backend;
}

// Hands bytes both ways until either side ends.
void relay(SSL_CTX* context, int client, int backendPort)
{
    std::unique_ptr<SSL, Freer<SSL, SSL_free>> tls(SSL_new(context));
    SSL_set_fd(tls.get(), client);
    const int backend = SSL_accept(tls.get()) == 1 ? connectTo(backendPort) : -1;
    if (backend >= 0) {
        char buffer[64 * 1024];
        for (;;) {
            pollfd ends[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
            if (SSL_pending(tls.get()) == 0 && ::poll(ends, 2, -1) < 0)
                break;
            if (SSL_pending(tls.get()) > 0 || (ends[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const int read = SSL_read(tls.get(), buffer, sizeof buffer);
                if (read <= 0 || ::send(backend, buffer, read, MSG_NOSIGNAL) != read)
                    break;
            }
            if (ends[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t read = ::recv(backend, buffer, sizeof buffer, 0);
                if (read <= 0 || SSL_write(tls.get(), buffer, static_cast<int>(read)) <= 0)
                    break;
            }
        }
        SSL_shutdown(tls.get());
        ::close(backend);
    }
    ::close(client);
}

int serve(const std::string& directory, int backendPort, const std::string& portFile)
{
    std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>> context(
        SSL_CTX_new(TLS_server_method()));
    if (!context
        || SSL_CTX_use_certificate_chain_file(context.get(), (directory + "/server.pem").c_str())
               != 1
        || SSL_CTX_use_PrivateKey_file(context.get(), (directory + "/server-key.pem").c_str(),
                                       SSL_FILETYPE_PEM)
               != 1)
        die("cannot load the certificate of " + directory);
    // Every handshake a whole one: Wine's Schannel fails a connection whose resumption an
    // earlier front's session was offered for.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 64) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("cannot listen on 127.0.0.1");
    {
        const std::string written = portFile + ".new";
        std::ofstream(written) << ntohs(address.sin_port) << "\n";
        std::rename(written.c_str(), portFile.c_str());
    }

    const pid_t parent = getppid();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        pollfd waits[1] = {{listener, POLLIN, 0}};
        ::poll(waits, 1, 100);
        if (getppid() != parent || ::access(portFile.c_str(), F_OK) != 0
            || std::chrono::steady_clock::now() > end)
            break;
        if (waits[0].revents & POLLIN) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0)
                std::thread(relay, context.get(), client, backendPort).detach();
        }
    }
    std::ofstream(portFile + ".ended") << "ended\n";
    // Connections still open end with the process.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // A client that hangs up in the handshake must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "certificates" && argc >= 4)
        return makeCertificates(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "serve" && argc == 5)
        return serve(argv[2], std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr,
                 "usage: tls_front certificates DIRECTORY NAME... | "
                 "serve DIRECTORY BACKEND_PORT PORT_FILE\n");
    return 2;
}
