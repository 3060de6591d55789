#pragma once
/**
 * A caller-ID modem on the master side of a pseudo-terminal. It answers AT commands
 * like a real modem and, on the commands read from stdin, rings and reports callers in
 * one of the formats real modems use.
 *
 * ATA takes the line off hook. In data mode (the default) the modem then waits for a
 * carrier that never comes, as with a caller on the telephone: the next character it
 * receives breaks that off with NO CARRIER and puts it back on hook, as does the carrier
 * timeout. In voice mode (AT+FCLASS=8, or always with --voice) it answers VCON and stays
 * off hook. With --carrier it connects (CONNECT) and passes what it receives as data
 * until the escape "+++" framed by a second of silence, which it answers OK. ATH puts it
 * on hook. With a log file every command line received and every change of hook goes
 * there, one a line: "> ATA", "off hook", "on hook".
 */
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>

class QSocketNotifier;

class ModemSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Format
    {
        Formatted,
        Mdmf,
        Sdmf,
        Clip
    };

    struct Options
    {
        Format format = Format::Formatted;
        /** Name of the one caller-ID command accepted: "+VCID", "#CID", "%CCID" or "+CLIP". */
        QByteArray cidCommand = "+VCID";
        /** Names go on the line in Latin-1 rather than UTF-8. */
        bool latin1Names = false;
        int ringIntervalMs = 6000;
        int ringLimit = 5;
        /** Where commands and hook changes are logged; empty for no log. */
        QString logPath;
        /** ATA answers as in voice mode, whatever AT+FCLASS says. */
        bool voiceAnswer = false;
        /** ATA finds a data carrier (CONNECT): online until the escape "+++". */
        bool carrier = false;
        /** How long an answer in data mode waits for a carrier. */
        int carrierWaitMs = 30000;
    };

    explicit ModemSimulator(const Options& options, QObject* parent = nullptr);
    ~ModemSimulator() override;

    /** Creates the pseudo-terminal; returns an error text or nothing. */
    QString openPty();
    QString slavePath() const { return m_slavePath; }

    /** Runs one stdin command; false for a command that is not known. */
    bool runCommand(const QString& line);

Q_SIGNALS:
    void quitRequested();

private:
    void onMasterReadable();
    void onStdinReadable();
    void runAt(const QByteArray& line);
    bool runExtended(const QByteArray& command);
    void reset();
    void result(bool ok);
    void send(const QByteArray& bytes);
    void flushOutput();
    void sendRing();
    void sendCallerId();
    QByteArray dataMessage(bool multipleData) const;
    QByteArray nameBytes() const;
    void answer();
    void setOffHook(bool offHook);
    void endAnswer();
    void onlineInput(char c);
    void log(const QByteArray& line);

    Options m_options;
    int m_master = -1;
    int m_slaveKeeper = -1;
    QString m_slavePath;
    QSocketNotifier* m_masterNotifier = nullptr;
    QSocketNotifier* m_stdinNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_pending;
    QByteArray m_commandLine;
    QByteArray m_stdinLine;

    bool m_echo = true;
    bool m_verbose = true;
    bool m_quiet = false;
    int m_cidMode = 0;
    int m_fclass = 0;
    bool m_offHook = false;
    /** ATA in data mode waits for a carrier; any character received ends the wait. */
    bool m_answering = false;
    /** Online with a carrier: what comes is data, but for the escape. */
    bool m_online = false;
    int m_escapePluses = 0;
    QElapsedTimer m_sinceInput;
    QTimer m_escapeTimer;
    QTimer m_carrierTimer;
    FILE* m_log = nullptr;

    QString m_callerNumber;
    QString m_callerName;
    int m_ringsLeft = 0;
    bool m_callerIdSent = false;
    QTimer m_ringTimer;
};
