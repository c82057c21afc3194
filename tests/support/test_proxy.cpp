// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/test_proxy.h"

#include <future>
#include <mutex>
#include <stdexcept>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

using Noted = std::function<void(const std::string& target, const std::string& authorization)>;

std::string headerOf(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed().toStdString();
    }
    return {};
}

// One client's connection: its CONNECT request, then bytes both ways.
class Tunnel : public QObject {
public:
    Tunnel(QTcpSocket* client, Noted noted, QObject* parent)
        : QObject(parent), client_(client), noted_(std::move(noted))
    {
        client_->setParent(this);
        upstream_ = new QTcpSocket(this);
        connect(client_, &QTcpSocket::readyRead, this, &Tunnel::fromClient);
        connect(upstream_, &QTcpSocket::readyRead, this,
                [this] { client_->write(upstream_->readAll()); });
        connect(upstream_, &QTcpSocket::connected, this, [this] {
            client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream_->write(pending_);
            pending_.clear();
        });
        for (QTcpSocket* end : {client_, upstream_})
            connect(end, &QTcpSocket::disconnected, this, &Tunnel::end);
        connect(upstream_, &QAbstractSocket::errorOccurred, this, &Tunnel::end);
    }

private:
    void fromClient()
    {
        pending_ += client_->readAll();
        if (upstream_->state() == QAbstractSocket::ConnectedState) {
            upstream_->write(pending_);
            pending_.clear();
            return;
        }
        if (asked_)
            return;
        const int headEnd = pending_.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        asked_ = true;
        const QList<QByteArray> request = pending_.left(pending_.indexOf("\r\n")).split(' ');
        const std::string authorization = headerOf(pending_.left(headEnd), "Proxy-Authorization");
        pending_.remove(0, headEnd + 4);
        const QByteArray target = request.value(1);
        const int colon = target.lastIndexOf(':');
        const QByteArray host = target.left(colon);
        noted_(target.toStdString(), authorization);
        if (request.value(0) != "CONNECT" || colon < 0
            || (host != "127.0.0.1" && host != "localhost")) {
            client_->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client_->disconnectFromHost();
            return;
        }
        upstream_->connectToHost(QHostAddress::LocalHost, target.mid(colon + 1).toUShort());
    }

    void end()
    {
        client_->disconnectFromHost();
        upstream_->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket* client_;
    QTcpSocket* upstream_;
    Noted noted_;
    QByteArray pending_;
    bool asked_ = false;
};

class ProxyThread : public QThread {
public:
    explicit ProxyThread(Noted noted) : noted_(std::move(noted)) {}
    std::promise<std::uint16_t> listening;

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            listening.set_value(0);
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* client = server.nextPendingConnection())
                new Tunnel(client, noted_, &server);
        });
        listening.set_value(server.serverPort());
        exec();
    }

private:
    Noted noted_;
};

}  // namespace

struct TestProxy::State {
    mutable std::mutex mutex;
    std::vector<std::string> tunnels;
    std::vector<std::string> authorizations;
    std::unique_ptr<ProxyThread> thread;
    std::uint16_t port = 0;
};

TestProxy::TestProxy() : state_(std::make_unique<State>())
{
    State* state = state_.get();
    state->thread = std::make_unique<ProxyThread>(
        [state](const std::string& target, const std::string& authorization) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->tunnels.push_back(target);
            state->authorizations.push_back(authorization);
        });
    std::future<std::uint16_t> port = state->thread->listening.get_future();
    state->thread->start();
    state->port = port.get();
    if (state->port == 0) {
        state->thread->wait();
        throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
    }
}

TestProxy::~TestProxy()
{
    state_->thread->quit();
    state_->thread->wait();
}

std::uint16_t TestProxy::port() const
{
    return state_->port;
}

std::string TestProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> TestProxy::tunnels() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->tunnels;
}

std::vector<std::string> TestProxy::authorizations() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->authorizations;
}
