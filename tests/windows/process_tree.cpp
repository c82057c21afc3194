// SPDX-License-Identifier: GPL-3.0-or-later
// A small tree of Windows processes for the process tree test.
//   process_tree sleep    runs until it is ended
//   process_tree middle   starts a "sleep" grandchild, prints its id, then runs until it is ended
//   process_tree holder   starts a "middle" child as a process tree, prints
//                         "{child id} {grandchild id}", and ends itself when its input closes
//   process_tree program  sets itself up as Zorvanti does, starts two "sleep" trees, writes a
//                         file into each tree's folder, prints "{tree id} {folder}" for each,
//                         and runs until it is ended
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "platform/end_requests.h"
#include "platform/files.h"
#include "platform/guardian.h"
#include "platform/process_tree.h"

namespace {

[[noreturn]] void runUntilEnded()
{
    for (;;)
        ::Sleep(INFINITE);
}

// Started with CreateProcess itself, so that nothing of Qt's in this process looks after it.
unsigned long startGrandchild()
{
    std::wstring commandLine =
        L"\"" + QCoreApplication::applicationFilePath().toStdWString() + L"\" sleep";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &created))
        return 0;
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return created.dwProcessId;
}

int holder()
{
    QString error;
    const auto middle = platform::newProcessTree(error);
    middle->start(QCoreApplication::applicationFilePath(), {QStringLiteral("middle")});
    if (!middle->waitForStarted() || !middle->waitForReadyRead(10000))
        return 1;
    const QByteArray grandchild = middle->readLine().trimmed();
    std::cout << middle->processId() << ' ' << grandchild.constData() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {}
    platform::endProcessNow(0);
}

[[noreturn]] void program()
{
    std::vector<std::unique_ptr<QProcess>> trees;
    for (int tree = 0; tree < 2; ++tree) {
        QString error;
        auto started = platform::newProcessTree(error);
        if (!started)
            platform::endProcessNow(1);
        started->start(QCoreApplication::applicationFilePath(), {QStringLiteral("sleep")});
        if (!started->waitForStarted())
            platform::endProcessNow(1);
        const QString folder = started->processEnvironment().value(QStringLiteral("TMP"));
        QFile login(folder + QStringLiteral("\\Cookies"));
        if (!login.open(QIODevice::WriteOnly) || login.write("live login") < 0)
            platform::endProcessNow(1);
        login.close();
        std::cout << platform::treeId(*started) << ' ' << folder.toStdString() << std::endl;
        trees.push_back(std::move(started));
    }
    runUntilEnded();
}

}  // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Before anything else, as Zorvanti does; its watcher, the same program, stops in there.
    if (mode == QLatin1String("program")) {
        platform::useAbsoluteTemporaryDirectory();
        QString error;
        platform::startGuardian(error);
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("sleep"))
        runUntilEnded();
    if (mode == QLatin1String("middle")) {
        std::cout << startGrandchild() << std::endl;
        runUntilEnded();
    }
    if (mode == QLatin1String("holder"))
        return holder();
    if (mode == QLatin1String("program"))
        program();
    std::cerr << "usage: process_tree sleep|middle|holder|program" << std::endl;
    return 2;
}
