// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scaled_display.h"

#include "tests/support/private_display.h"

#include <windows.h>

namespace {

bool setLogPixels(DWORD dpi)
{
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD,
                             &dpi, sizeof dpi)
           == ERROR_SUCCESS;
}

}  // namespace

ScaledDisplay::ScaledDisplay(int dpi)
{
    if (!setLogPixels(DWORD(dpi)))
        problem_ = QStringLiteral("cannot set LogPixels");
}

ScaledDisplay::~ScaledDisplay()
{
    setLogPixels(96);
}

QProcessEnvironment ScaledDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

QSize nativeClientSize(WId window)
{
    RECT inside = {};
    if (!::GetClientRect(reinterpret_cast<HWND>(window), &inside))
        return {};
    return QSize(inside.right - inside.left, inside.bottom - inside.top);
}
