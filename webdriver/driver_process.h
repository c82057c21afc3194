// SPDX-License-Identifier: GPL-3.0-or-later
// The chromedriver behind one session, on a free loopback port, as a process tree.
#pragma once

#include <cstdint>
#include <memory>

#include <QString>

class QProcess;

namespace driver_install {
class FileLock;
}

namespace webdriver {

// Start it on a thread with an event loop that outlives the driver (on Linux the
// driver ends with that thread). Stop and destroy it on any thread.
class DriverProcess {
public:
    // Resolves, starts and waits until ready; a driver from the cache holds its entry for as
    // long as this lives. Throws the driver start failure, any DriverInstallError nested in it.
    static std::unique_ptr<DriverProcess> start();
    // The same with the given program.
    static std::unique_ptr<DriverProcess> start(const QString& program);

    ~DriverProcess();  // stops
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::int64_t treeId() const { return treeId_; }

    enum class Stop {
        Asking,  // ask the driver to shut down first
        Asked,   // the caller has asked already
        AtOnce,  // stuck: kill the driver and its browser
    };

    // Ends the whole tree, deletes its folder and reaps the driver. Quiet when gone.
    void stop(Stop how = Stop::Asking);

    // Before the driver is asked to shut down by the caller (Stop::Asked): notes the tree's
    // members while the driver leads them, so that those without the tree's mark end too.
    void noteTreeMembers() const;

private:
    DriverProcess(std::unique_ptr<QProcess> process, std::uint16_t port);

    bool waitUntilReady();
    bool askToShutDown();
    void endDriver(bool shutdownAccepted);
    void reapOnOwnThread();

    // Touched only on its own thread; stopping goes by the tree id.
    std::unique_ptr<QProcess> process_;
    std::uint16_t port_;
    std::int64_t treeId_;
    std::unique_ptr<driver_install::FileLock> entryHold_;
};

}  // namespace webdriver
