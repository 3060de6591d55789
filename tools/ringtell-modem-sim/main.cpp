/**
 * ringtell-modem-sim: a caller-ID modem on a pseudo-terminal, or with --mode fritzbox or
 * --mode ncid a Fritz!Box call monitor or an NCID server on 127.0.0.1 (--port, default a
 * free one).
 *
 * The first line on stdout is the path of the pty, or the URL of the network source.
 * Commands on stdin, one per line:
 *   call NUMBER [NAME...]   ring, report the caller, ring on until hangup or the ring limit
 *                           (NUMBER "P" withheld, "O" out of area); on a Fritz!Box a call
 *                           while others ring is another connection
 *   ring | hangup | quit    (network sources: hangup [ID], and answer [ID]; an NCID
 *                           source tells each ring, a Fritz!Box none)
 *   send TEXT               write TEXT to the line (\r \n \t \\ \xHH escapes)
 *   noise N                 write N random bytes to the line
 * End of input ends the program. The modem goes off hook on ATA and back on ATH (see
 * ModemSimulator); --log FILE records the commands and hook changes for tests.
 */
#include "ModemSimulator.h"
#include "NetworkPeerSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

char linkPath[4096];
char ptyPath[256];

/** Removes the link unless a newer simulator has taken it over; signal-safe. */
void removeLink()
{
    if (!linkPath[0])
        return;
    char target[sizeof ptyPath];
    const ssize_t n = ::readlink(linkPath, target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    if (std::strcmp(target, ptyPath) == 0)
        ::unlink(linkPath);
}

/** Signal-safe: only unlink and _exit. */
void onSignal(int)
{
    removeLink();
    _exit(0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ringtell-modem-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated caller-ID modem on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption linkOption(
        QStringLiteral("link"), QStringLiteral("Also make PATH a symbolic link to the pty."),
        QStringLiteral("PATH"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("Caller-ID format: formatted, mdmf, sdmf or clip."),
        QStringLiteral("FORMAT"), QStringLiteral("formatted"));
    const QCommandLineOption commandOption(
        QStringLiteral("cid-command"),
        QStringLiteral("The caller-ID command accepted: vcid (AT+VCID), cid (AT#CID), ccid "
                       "(AT%CCID) or clip (AT+CLIP); default clip for --format clip, else vcid."),
        QStringLiteral("NAME"));
    const QCommandLineOption charsetOption(
        QStringLiteral("charset"),
        QStringLiteral("How names are written: utf8 or latin1; default latin1 for mdmf and "
                       "sdmf, else utf8."),
        QStringLiteral("CHARSET"));
    const QCommandLineOption intervalOption(QStringLiteral("ring-interval"),
                                            QStringLiteral("Milliseconds between rings."),
                                            QStringLiteral("MS"), QStringLiteral("6000"));
    const QCommandLineOption ringsOption(QStringLiteral("rings"),
                                         QStringLiteral("Rings of one call at most."),
                                         QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append every command line the modem receives (\"> ATA\") and every "
                       "change of hook (\"off hook\", \"on hook\") to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption voiceOption(
        QStringLiteral("voice"),
        QStringLiteral("Answer ATA as a voice modem (VCON) whatever AT+FCLASS says."));
    const QCommandLineOption carrierOption(
        QStringLiteral("carrier"),
        QStringLiteral("Answer ATA with a data carrier (CONNECT), online until \"+++\"."));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("What to simulate: modem, fritzbox (a Fritz!Box call monitor) or ncid "
                       "(an NCID server)."),
        QStringLiteral("MODE"), QStringLiteral("modem"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("The TCP port of a network source on 127.0.0.1; default a free one."),
        QStringLiteral("PORT"), QStringLiteral("0"));
    parser.addOptions({linkOption, formatOption, commandOption, charsetOption, intervalOption,
                       ringsOption, logOption, voiceOption, carrierOption, modeOption, portOption});
    parser.process(app);

    const auto fail = [](const QString& text) {
        std::fprintf(stderr, "ringtell-modem-sim: %s\n", qPrintable(text));
        return 2;
    };

    const QString mode = parser.value(modeOption);
    if (mode == QLatin1String("fritzbox") || mode == QLatin1String("ncid")) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535)
            return fail(QStringLiteral("--port needs a port number"));
        NetworkPeerSimulator peer(mode == QLatin1String("ncid")
                                      ? NetworkPeerSimulator::Protocol::Ncid
                                      : NetworkPeerSimulator::Protocol::FritzBox);
        const QString error = peer.listen(quint16(port));
        if (!error.isEmpty())
            return fail(error);
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("%s\n", qPrintable(peer.url()));
        std::fflush(stdout);
        QObject::connect(&peer, &NetworkPeerSimulator::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        return app.exec();
    }
    if (mode != QLatin1String("modem"))
        return fail(QStringLiteral("unknown mode %1").arg(mode));

    ModemSimulator::Options options;
    const QString format = parser.value(formatOption);
    if (format == QLatin1String("formatted"))
        options.format = ModemSimulator::Format::Formatted;
    else if (format == QLatin1String("mdmf"))
        options.format = ModemSimulator::Format::Mdmf;
    else if (format == QLatin1String("sdmf"))
        options.format = ModemSimulator::Format::Sdmf;
    else if (format == QLatin1String("clip"))
        options.format = ModemSimulator::Format::Clip;
    else
        return fail(QStringLiteral("unknown format %1").arg(format));

    QString command = parser.value(commandOption);
    if (command.isEmpty())
        command = options.format == ModemSimulator::Format::Clip ? QStringLiteral("clip")
                                                                 : QStringLiteral("vcid");
    if (command == QLatin1String("vcid"))
        options.cidCommand = "+VCID";
    else if (command == QLatin1String("cid"))
        options.cidCommand = "#CID";
    else if (command == QLatin1String("ccid"))
        options.cidCommand = "%CCID";
    else if (command == QLatin1String("clip"))
        options.cidCommand = "+CLIP";
    else if (command == QLatin1String("none"))
        options.cidCommand = "-";
    else
        return fail(QStringLiteral("unknown caller-ID command %1").arg(command));

    QString charset = parser.value(charsetOption);
    if (charset.isEmpty())
        charset = options.format == ModemSimulator::Format::Mdmf ||
                          options.format == ModemSimulator::Format::Sdmf
                      ? QStringLiteral("latin1")
                      : QStringLiteral("utf8");
    if (charset == QLatin1String("latin1"))
        options.latin1Names = true;
    else if (charset != QLatin1String("utf8"))
        return fail(QStringLiteral("unknown charset %1").arg(charset));

    bool ok = false;
    options.ringIntervalMs = parser.value(intervalOption).toInt(&ok);
    if (!ok || options.ringIntervalMs < 1)
        return fail(QStringLiteral("--ring-interval needs a positive number"));
    options.ringLimit = parser.value(ringsOption).toInt(&ok);
    if (!ok || options.ringLimit < 1)
        return fail(QStringLiteral("--rings needs a positive number"));

    options.logPath = parser.value(logOption);
    options.voiceAnswer = parser.isSet(voiceOption);
    options.carrier = parser.isSet(carrierOption);

    ModemSimulator sim(options);
    const QString error = sim.openPty();
    if (!error.isEmpty())
        return fail(error);

    if (parser.isSet(linkOption)) {
        const QByteArray link = QFile::encodeName(parser.value(linkOption));
        if (link.isEmpty() || size_t(link.size()) >= sizeof linkPath - 8)
            return fail(QStringLiteral("--link needs a shorter path"));
        // A new link replaces a stale one in one step, so a program watching the path
        // never sees it missing while it moves to the new pty.
        const QByteArray temp = link + ".tmp" + QByteArray::number(getpid());
        ::unlink(temp.constData());
        if (::symlink(QFile::encodeName(sim.slavePath()).constData(), temp.constData()) != 0 ||
            ::rename(temp.constData(), link.constData()) != 0) {
            ::unlink(temp.constData());
            return fail(
                QStringLiteral("cannot make the link %1: %2")
                    .arg(parser.value(linkOption), QString::fromLocal8Bit(strerror(errno))));
        }
        const QByteArray pty = QFile::encodeName(sim.slavePath()).left(sizeof ptyPath - 1);
        std::memcpy(ptyPath, pty.constData(), size_t(pty.size()) + 1);
        std::memcpy(linkPath, link.constData(), size_t(link.size()) + 1);
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", qPrintable(sim.slavePath()));
    std::fflush(stdout);

    QObject::connect(&sim, &ModemSimulator::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const int rc = app.exec();
    removeLink();
    return rc;
}
