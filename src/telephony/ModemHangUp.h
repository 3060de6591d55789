#pragma once
/**
 * Hangs up on the call ringing on a prepared modem: answers it (ATA), lets it stand for a
 * pause so that the caller's exchange sees the call answered, and puts the line back on
 * hook (ATH).
 *
 * A modem that is not set to voice answers as a data modem: it seizes the line, whistles
 * and waits for a carrier that a caller on the telephone never brings, and it breaks that
 * off on the next character it receives, with NO CARRIER. So when the pause is up and the
 * answer still waits, a CR ends it first, and ATH goes only after that; a modem that went
 * online (CONNECT) is brought back to commands with the escape "+++". Every step ends on
 * its result code or its timer, so a silent modem never holds the hang-up up; whatever
 * happens, the port itself sends ATH before it lets go of a modem left off hook.
 */
#include "telephony/ModemPort.h"

#include <QObject>
#include <QTimer>

class ModemHangUp : public QObject
{
    Q_OBJECT

public:
    /** How long each command but the answer may take to be answered. */
    static constexpr int CommandTimeoutMs = 2000;

    explicit ModemHangUp(ModemPort& port, QObject* parent = nullptr);

    /**
     * Answers the call now and hangs up pauseMs later; false when the modem cannot take a
     * command now (not prepared, or another command waits).
     */
    bool start(int pauseMs);
    bool isRunning() const { return m_step != Step::Idle; }
    /** Forgets a hang-up in progress without another word to the modem (the port closes). */
    void cancel();

Q_SIGNALS:
    /** The hang-up is over; onHook tells whether the modem confirmed ATH. */
    void finished(bool onHook);

private:
    enum class Step
    {
        Idle,
        Answering,
        Aborting,
        Escaping,
        HangingUp
    };

    void onPauseOver();
    void onCommandDone(ModemPort::Result result);
    void escape();
    void hangUp();
    void finish(bool onHook);

    ModemPort& m_port;
    Step m_step = Step::Idle;
    /** How the answer went, once it is done. */
    ModemPort::Result m_answer = ModemPort::Result::Timeout;
    bool m_answerDone = false;
    QTimer m_pause;
};
