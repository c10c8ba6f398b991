/*
 * Tells before a window is opened whether a display can be reached, and if not, returns one line
 * of text that says why. The platforms to try come from the command line, then the environment,
 * then a default order; each X11 or Wayland entry is probed with a real connection that is closed
 * again at once. Throughout, an empty string means no objection, so the first platform that
 * answers, or one that has no probe here, ends the search. Nothing is kept between calls.
 */
#include "app/displaycheck.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The value after "-name value" or "--name value" on the command line, as
// Qt reads its own options; null when absent.
QByteArray optionValue(int argc, char **argv, const char *name)
{
    // Stops one short of the end, since a match needs a value after it: a trailing "-display"
    // counts as absent. The first match wins.
    for (int i = 1; i + 1 < argc && argv[i]; ++i) {
        const char *argument = argv[i];
        if (argument[0] != '-')
            continue;
        if (argument[1] == '-')
            ++argument;
        if (std::strcmp(argument + 1, name) == 0)
            return QByteArray(argv[i + 1]);
    }
    // Null, not merely empty: callers use isNull() to tell an absent option from one given an
    // empty value.
    return QByteArray();
}

// A prefix match, so that variants such as "wayland-egl" get the same probe.
bool isWayland(const QString &platform)
{
    return platform.startsWith(QLatin1String("wayland"));
}

// Empty when the X server answers, as the xcb plugin connects to it.
QString whyNoX11(int argc, char **argv)
{
    QByteArray display = optionValue(argc, argv, "display");
    const bool fromOption = !display.isNull();
    if (!fromOption)
        display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no X display (DISPLAY is not set)");
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool answers = connection && xcb_connection_has_error(connection) == 0;
    // Needed after a failed attempt too: xcb_connect returns a connection object even then, and it
    // has to be freed.
    xcb_disconnect(connection);
    if (answers)
        return QString();
    return QStringLiteral("the X display \"%1\" (%2) does not answer")
        .arg(QString::fromLocal8Bit(display),
             fromOption ? QStringLiteral("-display") : QStringLiteral("DISPLAY"));
}

// Empty when the compositor's socket takes a connection, found as the
// Wayland client library finds it.
QString whyNoWayland()
{
    // A compositor that started this program may have handed it the
    // connection itself.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return QString();
    const bool named = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    const QByteArray name = named ? qgetenv("WAYLAND_DISPLAY") : QByteArray("wayland-0");
    QByteArray path = name;
    // A relative name lies in the runtime directory: with XDG_RUNTIME_DIR=/run/user/1000 and no
    // WAYLAND_DISPLAY the path is /run/user/1000/wayland-0. An absolute name needs no runtime
    // directory.
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("no Wayland display (XDG_RUNTIME_DIR is not set)");
        path = runtime + '/' + name;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    bool answers = false;
    // Strictly less, so that the zeroed structure keeps a terminating null after the copy. A
    // longer path is never tried and counts as not answering.
    if (size_t(path.size()) < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        answers = socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr *>(&address),
                                           sizeof(address)) == 0;
        if (socket >= 0)
            ::close(socket);
    }
    if (answers)
        return QString();
    const QString where = QFile::decodeName(path);
    return named
               ? QStringLiteral("the Wayland display \"%1\" (WAYLAND_DISPLAY) does not answer")
                     .arg(where)
               : QStringLiteral("no Wayland display at %1 (WAYLAND_DISPLAY is not set)").arg(where);
}

} // namespace

QStringList DisplayCheck::platformsToTry(int argc, char **argv)
{
    QByteArray chosen = optionValue(argc, argv, "platform");
    if (chosen.isNull())
        chosen = qgetenv("QT_QPA_PLATFORM");
    QStringList platforms;
    if (!chosen.isEmpty()) {
        // Keeps the user's order: "wayland;xcb:a=b" gives wayland, then xcb. Empty entries are
        // dropped, so ";" alone gives an empty list.
        for (const QByteArray &entry : chosen.split(';')) {
            // "xcb:option=value": the plugin's own arguments follow a colon.
            const QString name = QString::fromLocal8Bit(entry.split(':').first()).trimmed();
            if (!name.isEmpty())
                platforms << name;
        }
        return platforms;
    }
    // Qt's default on Linux: X11, with Wayland tried first in a Wayland
    // session.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        platforms << QStringLiteral("wayland");
    platforms << QStringLiteral("xcb");
    return platforms;
}

QString DisplayCheck::whyNoWindow(int argc, char **argv)
{
    QStringList reasons;
    for (const QString &platform : platformsToTry(argc, argv)) {
        QString reason;
        if (platform == QLatin1String("xcb"))
            reason = whyNoX11(argc, argv);
        else if (isWayland(platform))
            reason = whyNoWayland();
        else
            return QString();
        if (reason.isEmpty())
            return QString();
        // "wayland;wayland-egl" fails twice for the same reason, which is told once.
        if (!reasons.contains(reason))
            reasons << reason;
    }
    if (reasons.isEmpty())
        return QString();
    QString chosen;
    if (!optionValue(argc, argv, "platform").isNull())
        chosen = QStringLiteral(" (Qt platform \"%1\" from -platform)")
                     .arg(QString::fromLocal8Bit(optionValue(argc, argv, "platform")));
    else if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        chosen = QStringLiteral(" (Qt platform \"%1\" from QT_QPA_PLATFORM)")
                     .arg(qEnvironmentVariable("QT_QPA_PLATFORM"));
    // Both values go in with one arg call, so a "%2" inside a display name stays plain text.
    return QStringLiteral("sorvane-player: cannot show the window: %1%2. Sorvane Player needs a "
                          "graphical session (X11 or Wayland).")
        .arg(reasons.join(QStringLiteral(", and ")), chosen);
}
