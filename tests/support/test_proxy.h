// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in HTTP proxy on 127.0.0.1, on a thread of its own: it tunnels each CONNECT to a port
// of this machine (and refuses any other place), and notes where each tunnel went.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TestProxy {
public:
    TestProxy();   // listens at once
    ~TestProxy();  // ends every tunnel

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:{port}"
    // "host:port" of each CONNECT so far, in order.
    std::vector<std::string> tunnels() const;
    // The Proxy-Authorization header of each CONNECT so far, in order; empty where none.
    std::vector<std::string> authorizations() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
