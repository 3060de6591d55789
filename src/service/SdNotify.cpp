/*
 * Sends systemd notification assignments as one datagram to the Unix socket that NOTIFY_SOCKET
 * names. The Notify helpers build the assignment text, with StatusAssignment keeping the status to
 * one line. All of them pass through SdNotify to SendNotifyDatagram, which builds the address and
 * opens a datagram socket for each message.
 */
#include "service/SdNotify.h"

#include "common/FileDescriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool SdNotify(const QByteArray& assignments)
{
    return SendNotifyDatagram(assignments);
}

bool SendNotifyDatagram(const QByteArray& assignments)
{
    const QByteArray target = qgetenv("NOTIFY_SOCKET");
    // Only a filesystem path (leading '/') or an abstract name (leading '@') is taken. Anything
    // else, an unset variable included, returns false without sending.
    if (target.isEmpty() || (target[0] != '/' && target[0] != '@'))
        return false;
    sockaddr_un address{};
    // A name as long as sun_path is refused too, so a path keeps a terminating zero from the
    // zero-initialised address.
    if (size_t(target.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target.constData(), size_t(target.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = 0; // abstract socket namespace
    // The length counts the name's bytes and no terminator. For "@x" it is the offset of sun_path
    // plus 2, so the kernel reads exactly the zero byte and 'x'.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(target.size()));
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    ssize_t sent;
    do {
        // The send is retried only when a signal interrupted it. MSG_NOSIGNAL keeps a failed send
        // from raising SIGPIPE.
        sent = ::sendto(fd.get(), assignments.constData(), size_t(assignments.size()), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    // Success means the whole datagram went out. -1 or a short count gives false.
    return sent == assignments.size();
}

QByteArray StatusAssignment(const QString& status)
{
    QString text = status;
    // NUL is flattened as well as CR and LF. "a\nREADY=1" becomes "a READY=1" inside STATUS.
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c.unicode() == 0)
            c = QLatin1Char(' ');
    }
    return "STATUS=" + text.toUtf8();
}

bool NotifyReady(const QString& status)
{
    // One datagram carries both assignments, separated by the newline between them.
    return SdNotify("READY=1\n" + StatusAssignment(status));
}

bool NotifyStatus(const QString& status)
{
    return SdNotify(StatusAssignment(status));
}

bool NotifyWatchdog()
{
    return SdNotify("WATCHDOG=1");
}

bool NotifyStopping()
{
    return SdNotify("STOPPING=1");
}
