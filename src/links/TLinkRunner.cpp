/*
 * Runs one application link for a call. A D-Bus link is opened, may get one property set, has its
 * command lines called in turn and is closed, with a pause and a step after each action. A script
 * is filled in, written to a unique temporary file and started detached through a wrapper that
 * removes the file when the shell ends. Each written file is listed with its stamp, and the
 * destructor removes those that are unchanged.
 */
#include "links/TLinkRunner.h"

#include "common/Rt_common.h"
#include "links/BusLink.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <stdexcept>

namespace {

/** Blanks and control characters at both ends go. */
QString trimControls(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    // Code points up to 0x20 are space and the C0 controls: "\t ab \r" gives "ab".
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

/** The lines of a text with CR LF, LF or CR line ends; a last line end opens no line. */
QStringList linesOf(const QString& text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineEnd);
    // "a\nb\n" splits into a, b and an empty string, which goes; "a\n\n" keeps one empty line, and
    // an empty text gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/**
 * Runs the script, then removes its file: the file is needed exactly as long as the shell
 * runs. The file is held open meanwhile, so that it is removed only when the name still
 * belongs to it (the program's end may have removed it, and a new file may have the name).
 */
const QString scriptWrapper = QStringLiteral("exec 3< \"$1\" || exit; \"$0\" \"$1\" 3<&-; [ \"$1\" "
                                             "-ef /proc/self/fd/3 ] && rm -f -- \"$1\"");

} // namespace

TLinkRunner::TLinkRunner() = default;

TLinkRunner::~TLinkRunner()
{
    // Scripts still running have their file open; a file of the same name made since by
    // somebody else is left alone.
    for (const ScriptFile& script : std::as_const(m_scripts)) {
        // A matching stamp means the file is still the one this runner wrote.
        if (ProfileFileStamp(script.path) == script.stamp)
            QFile::remove(script.path);
    }
}

QString TLinkRunner::SafeForCommand(const QString& value)
{
    QString out;
    // Example: ab"c becomes ab""c.
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('"'))
            out += c;
        out += c;
    }
    return out;
}

QString TLinkRunner::SafeForShell(const QString& value)
{
    QString out;
    // Example: a$b"c becomes a\$b\"c.
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

void TLinkRunner::RunApplicationLink(const TLink& link, const QString& number, const QString& name)
{
    // Only DDELink decides which path runs; VBSScript plays no part.
    if (link.DDELink)
        runDBusLink(link, number, name);
    else
        runScript(link, number, name);
}

void TLinkRunner::runDBusLink(const TLink& link, const QString& number, const QString& name)
{
    const QString bar = QStringLiteral("|");
    const QString service = TextBefore(link.Topic, bar);
    const QString topic = TextAfter(link.Topic, bar);
    QString unavailable;
    const std::unique_ptr<BusLink> bus = BusLink::onSessionBus(unavailable);
    if (!bus) {
        WriteLog(LogPriority::Error,
                 QStringLiteral("The D-Bus link to %1 is not run: %2").arg(service, unavailable));
        return;
    }
    // A failed Open ends the run with no step and no Close.
    if (!bus->Open(service, topic))
        return;
    step(QStringLiteral("open ") + service + QLatin1Char(' ') + topic);

    const QString data = trimControls(ExpandPlaceholders(link.PokeData, number, name));
    // The property is set only when both the trimmed data and the location are non-empty; Poke's
    // result is not checked.
    if (!data.isEmpty() && !link.PokeLocation.isEmpty()) {
        bus->Poke(link.PokeLocation, data);
        step(QStringLiteral("poke ") + link.PokeLocation + QLatin1Char(' ') + data);
        wait(300);
    }

    const QString safeNumber = SafeForCommand(number);
    const QString safeName = SafeForCommand(name);
    const QStringList lines = linesOf(link.Commands);
    for (const QString& line : lines) {
        const QString command = trimControls(ExpandPlaceholders(line, safeNumber, safeName));
        // Blank lines and lines starting with ";" are skipped, and every line that is sent gets
        // its pause whatever Execute returns.
        if (command.isEmpty() || command.startsWith(QLatin1Char(';')))
            continue;
        bus->Execute(command);
        step(QStringLiteral("call ") + command);
        wait(300);
    }
    bus->Close();
    step(QStringLiteral("close"));
}

void TLinkRunner::runScript(const TLink& link, const QString& number, const QString& name)
{
    forgetEndedScripts();
    const QString crlf = QStringLiteral("\r\n");
    // The commands are joined with CR LF, filled in and split again, so the file gets one LF per
    // line whatever line ends the template had.
    const QString text = ExpandPlaceholders(linesOf(link.Commands).join(crlf) + crlf,
                                            SafeForShell(number), SafeForShell(name));
    const QStringList lines = linesOf(text);

    const QString fileName = UniqueTempFileName(QStringLiteral(".sh"));
    {
        QFile file(fileName);
        QByteArray bytes;
        for (const QString& line : lines)
            bytes += line.toUtf8() + '\n';
        // After a failed write the partial file is removed and the error reaches the caller as
        // std::runtime_error.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size() || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            QFile::remove(fileName);
            throw std::runtime_error(QStringLiteral("Cannot write the script file %1: %2")
                                         .arg(fileName, error)
                                         .toStdString());
        }
    }
    // The file is there once written; a file taken away meanwhile is not waited for long.
    for (int tries = 0; !QFile::exists(fileName) && tries < 50; ++tries)
        wait(100);
    m_scripts << ScriptFile{fileName, ProfileFileStamp(fileName)};
    step(QStringLiteral("script ") + fileName);

    QProcess shell;
    shell.setProgram(m_shell);
    // Inside the wrapper the shell is $0 and the file is $1.
    shell.setArguments({QStringLiteral("-c"), scriptWrapper, m_shell, fileName});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script's environment carries number and name exactly as received.
    environment.insert(QStringLiteral("RINGTELL_CID"), number);
    environment.insert(QStringLiteral("RINGTELL_CIN"), name);
    environment.insert(QStringLiteral("RINGTELL_PORT"),
                       ExpandPlaceholders(QStringLiteral("@PORT"), QString(), QString()));
    shell.setProcessEnvironment(environment);
    shell.setStandardInputFile(QProcess::nullDevice());
    const bool started = shell.startDetached();
    if (!started)
        ShowNotice(nullptr, QStringLiteral("Error"), false,
                   QStringLiteral("Can not start ") + m_shell);
    // This pause also comes after a failed start.
    wait(1000);
    if (!started) {
        // The removed file's stamp no longer matches, so forgetEndedScripts drops its entry.
        QFile::remove(fileName);
        forgetEndedScripts();
    }
}

void TLinkRunner::forgetEndedScripts()
{
    // An entry goes once its stamp differs: the wrapper removed the file, or another file now has
    // the name.
    m_scripts.removeIf(
        [](const ScriptFile& script) { return ProfileFileStamp(script.path) != script.stamp; });
}

void TLinkRunner::wait(int ms)
{
    step(QStringLiteral("wait ") + QString::number(ms));
    WaitWithMessages(ms);
}

void TLinkRunner::step(const QString& text)
{
    if (StepObserver)
        StepObserver(text);
}
