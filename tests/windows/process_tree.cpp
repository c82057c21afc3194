// A small tree of Windows processes for the process-group test.
//   process_tree sleep    runs until it is ended
//   process_tree middle   starts a "sleep" grandchild, prints its id, then runs until it is ended
//   process_tree holder   starts a "middle" child as a process tree, prints
//                         "{child id} {grandchild id}", and ends itself when its input closes
#include <iostream>
#include <string>

#include <windows.h>

#include <QCoreApplication>
#include <QProcess>

#include "platform/end_requests.h"
#include "platform/files.h"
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
    std::wstring commandLine = L"\"" + QCoreApplication::applicationFilePath().toStdWString() + L"\" sleep";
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
    const auto middle = platform::newProcessTree(platform::createPrivateFolder("process_tree-", error));
    middle->start(QCoreApplication::applicationFilePath(), {QStringLiteral("middle")});
    if (!middle->waitForStarted() || !middle->waitForReadyRead(10000))
        return 1;
    const QByteArray grandchild = middle->readLine().trimmed();
    std::cout << middle->processId() << ' ' << grandchild.constData() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    platform::endProcessNow(0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("sleep"))
        runUntilEnded();
    if (mode == QLatin1String("middle")) {
        std::cout << startGrandchild() << std::endl;
        runUntilEnded();
    }
    if (mode == QLatin1String("holder"))
        return holder();
    std::cerr << "usage: process_tree sleep|middle|holder" << std::endl;
    return 2;
}
