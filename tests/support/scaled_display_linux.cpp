// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scaled_display.h"

#include "tests/support/private_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The resource desktops set for the font DPI, which Qt takes for the screen's scale.
bool setFontDpi(const QString& display, int dpi)
{
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return false;
    const QByteArray resources = "Xft.dpi:\t" + QByteArray::number(dpi) + "\n";
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.constData()),
                    resources.size());
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

}  // namespace

ScaledDisplay::ScaledDisplay(int dpi)
    // Big enough for the window at 200 %.
    : server_(std::make_unique<PrivateDisplay>(QStringLiteral("2880x1800x24")))
{
    if (!server_->start())
        problem_ = QStringLiteral("Xvfb did not start");
    else if (!setFontDpi(server_->name(), dpi))
        problem_ = QStringLiteral("cannot reach the display %1").arg(server_->name());
}

ScaledDisplay::~ScaledDisplay() = default;

QProcessEnvironment ScaledDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server_->name());
    for (const char* name : {"QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

QSize nativeClientSize(WId window)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return {};
    XWindowAttributes attributes = {};
    const bool read = XGetWindowAttributes(x, Window(window), &attributes);
    XCloseDisplay(x);
    return read ? QSize(attributes.width, attributes.height) : QSize();
}
