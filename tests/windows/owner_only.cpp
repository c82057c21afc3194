// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a file's DACL.
#include "tests/windows/owner_only.h"

#include <QDir>

#include <windows.h>
#include <aclapi.h>

namespace {

bool isSid(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return ::IsWellKnownSid(sid, type) != FALSE;
}

}  // namespace

// (Wine keeps no DACL of its own: it turns one into the file's mode bits and shows those back as
// the user and SYSTEM, so a DACL's protection from inheritance cannot be seen there.)
bool ownerOnly(const QString& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString native = QDir::toNativeSeparators(path);
    if (::GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &descriptor)
        != ERROR_SUCCESS)
        return false;
    HANDLE token = nullptr;
    char user[256];
    DWORD size = sizeof user;
    bool only = dacl && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)
                && ::GetTokenInformation(token, TokenUser, user, size, &size);
    bool userLetIn = false;
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        only = ::GetAce(dacl, i, &ace);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!only || allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;  // a denial keeps others out
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
            userLetIn = true;
        else if (!isSid(sid, WinLocalSystemSid))
            only = false;
    }
    if (token)
        ::CloseHandle(token);
    ::LocalFree(descriptor);
    return only && userLetIn;
}
