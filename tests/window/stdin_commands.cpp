// SPDX-License-Identifier: GPL-3.0-or-later
// Built with the program's own main function into a test helper. Once the event loop runs it logs
// "event loop running", then takes one command a line on standard input: "close", "exit N",
// "url TEXT", "launch", "start", "capture NAME", "echo TEXT" (logged once the GUI thread gets to
// it).
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>

#include <unistd.h>

#include "main.h"

namespace {

void runCommand(const QByteArray& command)
{
    if (command == "close")
        zorvanti::window_main->close();
    else if (command.startsWith("exit "))
        QCoreApplication::exit(command.mid(5).toInt());
    else if (command.startsWith("url "))
        zorvanti::ui_main->ed_url->setText(QString::fromUtf8(command.mid(4)));
    else if (command == "launch")
        zorvanti::ui_main->bt_openWeb->click();
    else if (command.startsWith("echo "))
        emit zorvanti::ms->log_add(QString::fromUtf8(command.mid(5)));
    else if (command == "start")
        zorvanti::ui_main->bt_start->click();
    else if (command.startsWith("capture "))
        // Queued, so that commands are read on while the capture waits in its message box.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [name = QString::fromUtf8(command.mid(8))] {
                zorvanti::hw->setting(zorvanti::ui_main->ed_url->text(),
                                      zorvanti::ui_main->ed_css->text());
                zorvanti::hw->addLogin(name, zorvanti::window_main, zorvanti::ms);
            },
            Qt::QueuedConnection);
}

void readCommands(QSocketNotifier* notifier)
{
    static QByteArray pending;
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        notifier->setEnabled(false);
        return;
    }
    pending.append(buffer, static_cast<int>(count));
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QByteArray command = pending.left(end);
        pending.remove(0, end + 1);
        runCommand(command);
    }
}

void takeCommandsOnceRunning()
{
    emit zorvanti::ms->log_add(QStringLiteral("event loop running"));
    auto* notifier =
        new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier] { readCommands(notifier); });
}

void scheduleCommands()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &takeCommandsOnceRunning,
                              Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleCommands)
