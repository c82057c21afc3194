// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_identity_windows.h"

#include <QList>

namespace platform {

unsigned long long creationTimeOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

QByteArray identityOfThisProcess()
{
    return QByteArray::number(qulonglong(::GetCurrentProcessId())) + ' '
           + QByteArray::number(creationTimeOf(::GetCurrentProcess()));
}

bool readIdentity(const QByteArray& text, unsigned long& id, unsigned long long& created)
{
    const QList<QByteArray> fields = text.trimmed().split(' ');
    bool numbers = fields.size() == 2;
    id = numbers ? fields[0].toULong(&numbers) : 0;
    created = numbers ? fields[1].toULongLong(&numbers) : 0;
    return numbers && created != 0;
}

HANDLE openIdentified(unsigned long id, unsigned long long created)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return nullptr;
    if (creationTimeOf(process) != created || ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
        ::CloseHandle(process);
        return nullptr;
    }
    return process;
}

}  // namespace platform
