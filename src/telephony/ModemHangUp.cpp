#include "telephony/ModemHangUp.h"

namespace {

/** The answer is never waited for past the pause; this only bounds a lost timer. */
constexpr int AnswerSlackMs = 5000;
/** Silence before "+++", a little over the usual guard time (S12 = 1 s). */
constexpr int EscapeGuardMs = 1200;
/** The modem answers "+++" only after another guard time; this leaves it room. */
constexpr int EscapeAnswerMs = 5000;

} // namespace

ModemHangUp::ModemHangUp(ModemPort& port, QObject* parent) : QObject(parent), m_port(port)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ModemHangUp::onPauseOver);
    connect(&m_port, &ModemPort::commandDone, this, &ModemHangUp::onCommandDone);
}

bool ModemHangUp::start(int pauseMs)
{
    if (isRunning())
        return false;
    pauseMs = qMax(0, pauseMs);
    if (!m_port.command("ATA", pauseMs + AnswerSlackMs))
        return false;
    m_step = Step::Answering;
    m_answerDone = false;
    m_pause.start(pauseMs);
    return true;
}

void ModemHangUp::cancel()
{
    m_pause.stop();
    m_step = Step::Idle;
}

void ModemHangUp::onPauseOver()
{
    switch (m_step) {
    case Step::Answering:
        if (!m_answerDone) {
            m_step = Step::Aborting;
            m_port.abortCommand(CommandTimeoutMs);
        } else if (m_answer == ModemPort::Result::Connect) {
            escape();
        } else {
            hangUp();
        }
        break;
    case Step::Escaping:
        if (!m_port.command("+++", EscapeAnswerMs, false))
            hangUp();
        break;
    case Step::Idle:
    case Step::Aborting:
    case Step::HangingUp:
        break;
    }
}

void ModemHangUp::onCommandDone(ModemPort::Result result)
{
    if (m_step == Step::Idle)
        return;
    if (result == ModemPort::Result::Closed) {
        // The port went (closed, or the device failed); its owner tells of that.
        cancel();
        return;
    }
    switch (m_step) {
    case Step::Answering:
        // Done before the pause is: the call stands answered (or never was) until then.
        m_answer = result;
        m_answerDone = true;
        break;
    case Step::Aborting:
        if (result == ModemPort::Result::Connect)
            escape();
        else
            hangUp();
        break;
    case Step::Escaping:
        hangUp();
        break;
    case Step::HangingUp:
        finish(result == ModemPort::Result::Ok || result == ModemPort::Result::NoCarrier);
        break;
    case Step::Idle:
        break;
    }
}

void ModemHangUp::escape()
{
    // The escape counts only after a second in which nothing was sent to the modem.
    m_step = Step::Escaping;
    m_pause.start(EscapeGuardMs);
}

void ModemHangUp::hangUp()
{
    m_step = Step::HangingUp;
    if (!m_port.command("ATH", CommandTimeoutMs))
        finish(false);
}

void ModemHangUp::finish(bool onHook)
{
    m_pause.stop();
    m_step = Step::Idle;
    Q_EMIT finished(onHook);
}
