// The chromedriver process behind one session: chosen by the driver resolver, started on a free
// loopback port with a private folder of its own as its temporary directory, and stopped so that
// neither it nor any browser process it started stays running, nor that folder, which holds the
// browser's profile. Should the program end first, in whatever way, the platform layer ends them.
#pragma once

#include <cstdint>
#include <memory>

#include <QString>

class QProcess;

namespace webdriver {

// Started on a thread with an event loop that lives as long as the driver (on Linux the driver
// ends with the thread that started it); it may be stopped and destroyed on any thread.
class DriverProcess {
public:
    // Chooses the driver (see driver_resolver.h), starts it and waits until it answers /status
    // as ready. Throws the driver start failure, with its reason, when there is none (with the
    // resolver's DriverInstallError nested in it), or it exits, or never gets ready.
    static std::unique_ptr<DriverProcess> start();
    // The same with the given driver program.
    static std::unique_ptr<DriverProcess> start(const QString& program);

    ~DriverProcess();  // stops
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::int64_t treeId() const { return treeId_; }

    enum class Stop {
        Asking,  // ask the driver to shut down first
        Asked,   // the caller has asked it to shut down already
        AtOnce,  // the driver is stuck: it and its browser are ended without a word
    };

    // Unless stuck: lets the driver shut down, or terminates it, then kills it, each after a
    // short wait, and then ends whatever is left of its process tree (the browser it started).
    // Stuck: kills the whole tree. Then deletes the tree's folder and reaps the driver. Quiet
    // when everything has gone already.
    void stop(Stop how = Stop::Asking);

private:
    DriverProcess(std::unique_ptr<QProcess> process, std::uint16_t port);

    bool waitUntilReady();
    bool askToShutDown();
    void endDriver(bool shutdownAccepted);
    void reapOnOwnThread();

    // Only the thread that started the driver touches the QProcess; stopping goes by the id of
    // the driver's process tree.
    std::unique_ptr<QProcess> process_;
    std::uint16_t port_;
    std::int64_t treeId_;
};

}  // namespace webdriver
