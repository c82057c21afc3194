#include "tests/support/scaled_display.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Starts Xvfb on a display number it picks itself; its process id, or 0.
pid_t startServer(QString& display)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return 0;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(pipeEnds[0]);
        const std::string fd = std::to_string(pipeEnds[1]);
        // Big enough for the window at 200 %; kept as it is when its last client leaves.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2880x1800x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // Read up to the line's end: the server writes the number and the newline apart, and dies
    // if the pipe is closed in between.
    std::string number;
    char chunk[16];
    ssize_t got = 0;
    while (server > 0 && number.find('\n') == std::string::npos
           && (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        number.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    if (number.find('\n') == std::string::npos) {
        if (server > 0) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
        }
        return 0;
    }
    display = QStringLiteral(":") + QString::fromStdString(number).trimmed();
    return server;
}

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
{
    const pid_t server = startServer(display_);
    server_ = server;
    if (!server)
        problem_ = QStringLiteral("Xvfb did not start");
    else if (!setFontDpi(display_, dpi))
        problem_ = QStringLiteral("cannot reach the display %1").arg(display_);
}

ScaledDisplay::~ScaledDisplay()
{
    if (server_) {
        ::kill(pid_t(server_), SIGTERM);
        ::waitpid(pid_t(server_), nullptr, 0);
    }
}

QProcessEnvironment ScaledDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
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
