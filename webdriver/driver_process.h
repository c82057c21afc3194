// The chromedriver process behind one session: found on PATH, started on a free loopback port,
// and stopped so that neither it nor any browser process it started stays running.
#pragma once

#include <cstdint>
#include <memory>

class QProcess;

namespace webdriver {

// Owned and operated by one thread (the one that started it).
class DriverProcess {
public:
    // Finds chromedriver on PATH, starts it and waits until it answers /status as ready.
    // Throws the driver start failure when it is missing, exits, or never gets ready.
    static std::unique_ptr<DriverProcess> start();

    ~DriverProcess();  // stops
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    std::uint16_t port() const { return port_; }

    enum class Stop {
        Asking,   // ask the driver to shut down first
        AtOnce,   // the driver is stuck: it would not answer the request to shut down
    };

    // Asks the driver to shut down, then terminates it, then kills it, each after a short wait,
    // reaps it, and then ends whatever is left of its process group (the browser it started).
    // Quiet when everything has gone already.
    void stop(Stop how = Stop::Asking);

private:
    DriverProcess(std::unique_ptr<QProcess> process, std::uint16_t port);

    bool waitUntilReady();
    bool askToShutDown();
    void endDriver(bool shutdownAccepted);
    void endProcessGroup();

    std::unique_ptr<QProcess> process_;
    std::uint16_t port_;
    std::int64_t processGroup_;
};

}  // namespace webdriver
